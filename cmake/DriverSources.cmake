# One set of firmware sources serves every build: the shipped image, the host
# module and the static library of the routine tests. The library layer is the
# only difference: the processor, port and MMIO back end (the X64 parts of the
# package's libraries, or the rig's host library).
set(DWDXE_ROOT ${CMAKE_SOURCE_DIR})
set(DWDXE_PKG ${DWDXE_ROOT}/DeviceWindowPkg)
set(DWDXE_RIG ${DWDXE_ROOT}/rig)

# Firmware code sees the package only: its one include folder and its modules.
set(DWDXE_FIRMWARE_INCLUDES ${DWDXE_PKG}/Include ${DWDXE_PKG})
# The rig (platform model, emulator, runner, tests) sees the package and itself.
set(DWDXE_RIG_INCLUDES ${DWDXE_RIG} ${DWDXE_FIRMWARE_INCLUDES} ${DWDXE_ROOT})

file(GLOB DWDXE_DRIVER_SOURCES CONFIGURE_DEPENDS
  ${DWDXE_PKG}/DeviceWindowDxe/*.cpp
  ${DWDXE_PKG}/Library/KelS3SaveLib/*.cpp
  ${DWDXE_PKG}/Library/HeapBufferListLib/*.cpp
  ${DWDXE_PKG}/Library/DiagnosticsLib/*.cpp)

# The EDK II-named libraries: portable parts, and the X64 instruction parts.
set(DWDXE_PORTABLE_LIBRARIES BaseLib BaseMemoryLib HobLib MemoryAllocationLib PcdLib
    UefiBootServicesTableLib UefiLib)
set(DWDXE_LIB_COMMON_SOURCES)
foreach(lib ${DWDXE_PORTABLE_LIBRARIES})
  file(GLOB sources CONFIGURE_DEPENDS ${DWDXE_PKG}/Library/${lib}/*.cpp)
  list(APPEND DWDXE_LIB_COMMON_SOURCES ${sources})
endforeach()
file(GLOB autogen CONFIGURE_DEPENDS ${DWDXE_PKG}/AutoGen/*.cpp)
list(APPEND DWDXE_LIB_COMMON_SOURCES ${autogen})
file(GLOB DWDXE_LIB_TARGET_SOURCES CONFIGURE_DEPENDS
  ${DWDXE_PKG}/Library/*/X64/*.cpp
  ${DWDXE_PKG}/Library/CompilerIntrinsicsLib/*.cpp)
file(GLOB DWDXE_LIB_HOST_SOURCES CONFIGURE_DEPENDS ${DWDXE_RIG}/hostlib/*.cpp)

# An image that carries only the S3 save library, as other drivers of the
# platform do: same library sources, its own entry.
file(GLOB DWDXE_S3LIB_IMAGE_SOURCES CONFIGURE_DEPENDS
  ${DWDXE_PKG}/Library/KelS3SaveLib/*.cpp
  ${DWDXE_PKG}/Library/DiagnosticsLib/*.cpp
  ${DWDXE_PKG}/KelS3SaveLibImage/*.cpp)

set(DWDXE_DRIVER_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics -Wall -Wextra -Werror=return-type)
