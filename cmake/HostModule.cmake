# Host modules: the driver sources built as a Linux shared object that the
# simulated platform copies and opens anew for every load, so each load gets
# fresh module data. -Bsymbolic keeps every reference inside its own copy.
function(dwdxe_add_host_module NAME)
  add_library(${NAME} MODULE ${ARGN} ${DWDXE_LIB_COMMON_SOURCES} ${DWDXE_LIB_HOST_SOURCES})
  target_include_directories(${NAME} PRIVATE ${DWDXE_FIRMWARE_INCLUDES} ${DWDXE_RIG})
  # Debug information in every build type: a driver fault is named by the
  # source function the debug information gives, whatever the compiler inlined.
  target_compile_options(${NAME} PRIVATE ${DWDXE_DRIVER_FLAGS} -funwind-tables -g)
  set_target_properties(${NAME} PROPERTIES PREFIX "" CXX_STANDARD 17)
  target_link_options(${NAME} PRIVATE -Wl,-Bsymbolic)
  # Under the sanitizers the runtime comes from the executable that opens the
  # module, so only the plain build can insist on no undefined symbols.
  if(NOT DWDXE_SANITIZE)
    target_link_options(${NAME} PRIVATE -Wl,-z,defs)
  endif()
endfunction()

dwdxe_add_host_module(DeviceWindowDxe_host ${DWDXE_DRIVER_SOURCES})
dwdxe_add_host_module(KelS3SaveLibImage_host ${DWDXE_S3LIB_IMAGE_SOURCES})

# The same sources as a static library, linked into the runner, the tests, the
# fuzzers and the benchmarks for driver routines they call directly (the AML
# patcher, the HOB walk and heap buffer harvest, the diagnostics arithmetic,
# the window table parser); a routine that needs the boot services or the
# machine is bound to a platform through rig/hostlib/InProcessDriver.h. Its
# module data is one copy for the whole process.
add_library(dwdxe_driver_static STATIC ${DWDXE_DRIVER_SOURCES} ${DWDXE_LIB_COMMON_SOURCES} ${DWDXE_LIB_HOST_SOURCES})
target_include_directories(dwdxe_driver_static PUBLIC ${DWDXE_FIRMWARE_INCLUDES} ${DWDXE_RIG})
target_compile_options(dwdxe_driver_static PRIVATE ${DWDXE_DRIVER_FLAGS} ${DWDXE_FUZZ_COVERAGE})
set_target_properties(dwdxe_driver_static PROPERTIES CXX_STANDARD 17)
