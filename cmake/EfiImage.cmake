# The shipped image: clang++ for x86-64 UEFI (freestanding, MS ABI) and lld-link.
find_program(DWDXE_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(DWDXE_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(DWDXE_EFI_CFLAGS
  --target=x86_64-unknown-windows -std=c++17 -Os
  -ffreestanding -fno-builtin -nostdlib -nostdinc++ -ffunction-sections -fdata-sections
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables
  -mno-red-zone -fno-stack-protector -mno-stack-arg-probe -fno-stack-check
  -mno-sse -mno-mmx -msoft-float
  -Wall -Wextra -Werror=return-type -g -gcodeview
  -I${DWDXE_PKG}/Include)

# The images do not depend on the host code's configuration (their flags are
# the ones above, whatever the build type or sanitizers): a build can take
# them from another build folder of the same source tree instead of compiling
# its own (scripts/test.sh gives the sanitizer build the normal build's).
set(DWDXE_EFI_IMAGES_FROM "" CACHE PATH
    "A build folder of this source tree whose EFI images this build takes instead of compiling its own")
if(DWDXE_EFI_IMAGES_FROM)
  include(${CMAKE_CURRENT_LIST_DIR}/EfiImagesFrom.cmake)
endif()

# dwdxe_add_efi_image(NAME ENTRY SOURCES... [SUBSYSTEM efi_application]
# [INCLUDES dirs...]): SOURCES are a module's or library's lists (headers among
# them are not compiled) and files relative to the caller's folder; the
# subsystem is efi_boot_service_driver unless given; INCLUDES adds include
# directories to the package's own.
function(dwdxe_add_efi_image NAME ENTRY)
  cmake_parse_arguments(PARSE_ARGV 2 EFI "" "SUBSYSTEM" "INCLUDES")
  if(NOT EFI_SUBSYSTEM)
    set(EFI_SUBSYSTEM efi_boot_service_driver)
  endif()
  set(out ${CMAKE_BINARY_DIR}/${NAME}.efi)
  set_property(GLOBAL PROPERTY ${NAME}_EFI_PATH ${out})
  dwdxe_efi_image_inputs(${NAME} ${ENTRY} ${EFI_UNPARSED_ARGUMENTS})
  if(DWDXE_EFI_IMAGES_FROM)
    dwdxe_take_efi_image(${NAME} ${out})
    return()
  endif()
  list(TRANSFORM EFI_INCLUDES PREPEND -I)
  set(objs)
  foreach(src ${EFI_UNPARSED_ARGUMENTS})
    get_filename_component(src ${src} ABSOLUTE)
    if(NOT src MATCHES "\\.(c|cpp)$")
      continue()  # a header of a module's or library's list
    endif()
    file(RELATIVE_PATH rel ${DWDXE_ROOT} ${src})
    string(REPLACE "/" "_" objname ${rel})
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/efi/${NAME}/${objname}.obj)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/efi/${NAME}
      COMMAND ${DWDXE_CLANGXX} ${DWDXE_EFI_CFLAGS} ${EFI_INCLUDES} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "EFI compile ${rel}"
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  # /Brepro: no link time stamp in the headers, so the same sources give the
  # same image bytes wherever they are built. The debug information stays out
  # of the image (it would name the build's paths); a second link of the same
  # objects writes it into ${out}.debug and its PDB, the same code at the same
  # addresses with a debug directory after it, for naming a fault's source.
  set(link ${DWDXE_LLD_LINK} /nologo /Brepro /machine:x64 /subsystem:${EFI_SUBSYSTEM}
      /entry:${ENTRY} /nodefaultlib /dynamicbase /opt:ref /opt:icf /merge:.rdata=.text)
  add_custom_command(OUTPUT ${out}
    COMMAND ${link} /debug:none /out:${out} /map:${out}.map ${objs}
    COMMAND ${link} /debug /pdb:${out}.pdb /pdbaltpath:%_PDB% /out:${out}.debug ${objs}
    DEPENDS ${objs}
    BYPRODUCTS ${out}.map ${out}.debug ${out}.pdb
    COMMENT "EFI link ${NAME}.efi"
    VERBATIM)
  add_custom_target(${NAME}_efi ALL DEPENDS ${out})
endfunction()

# What the image NAME is built from, for the test that holds it against the INF.
function(dwdxe_efi_image_inputs NAME ENTRY)
  set(inputs "entry ${ENTRY}\n")
  foreach(src ${ARGN})
    get_filename_component(src ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${DWDXE_ROOT} ${src})
    string(APPEND inputs "source ${rel}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/${NAME}.efi.inputs CONTENT "${inputs}")
endfunction()

# dwdxe_add_ffs(NAME [IMAGE image] INF module.inf)
# dwdxe_add_ffs(NAME [IMAGE image] GUID guid UI name [VERSION text] [DEPEX expression])
#   Writes ${NAME}.ffs in the current binary folder: an FFS file of type DRIVER
#   holding the .efi of the image (dwdxe_add_efi_image's NAME; NAME unless
#   IMAGE is given) in a PE32 section, with DXE_DEPEX, UI and VERSION sections.
#   With INF the file GUID, the UI name, the version and the depex are the
#   INF's. The depex's opcodes go to ${NAME}.depex beside it. The path is the
#   global property ${NAME}_FFS_PATH; the target is ${NAME}_ffs.
function(dwdxe_add_ffs NAME)
  cmake_parse_arguments(PARSE_ARGV 1 FFS "" "IMAGE;INF;GUID;UI;VERSION;DEPEX" "")
  if(NOT FFS_IMAGE)
    set(FFS_IMAGE ${NAME})
  endif()
  get_property(efi GLOBAL PROPERTY ${FFS_IMAGE}_EFI_PATH)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.ffs)
  if(FFS_INF)
    set(args --inf ${FFS_INF})
  else()
    set(args --guid ${FFS_GUID} --ui ${FFS_UI} --version "${FFS_VERSION}" --depex "${FFS_DEPEX}")
  endif()
  add_custom_command(OUTPUT ${out} ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.depex
    COMMAND dwdxe_ffs ${args} --pe32 ${efi} -o ${out} --depex-out ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.depex
    DEPENDS dwdxe_ffs ${efi} ${FFS_INF}
    COMMENT "FFS file ${NAME}.ffs"
    VERBATIM)
  add_custom_target(${NAME}_ffs ALL DEPENDS ${out})
  add_dependencies(${NAME}_ffs ${FFS_IMAGE}_efi)
  set_property(GLOBAL PROPERTY ${NAME}_FFS_PATH ${out})
endfunction()

# The rebuild check includes the rules alone, for an image of its own.
if(DWDXE_EFI_RULES_ONLY)
  return()
endif()

dwdxe_add_efi_image(DeviceWindowDxe DeviceWindowEntryPoint
  ${DWDXE_DRIVER_SOURCES} ${DWDXE_LIB_COMMON_SOURCES} ${DWDXE_LIB_TARGET_SOURCES})
dwdxe_add_efi_image(KelS3SaveLibImage KelS3SaveLibImageEntry
  ${DWDXE_S3LIB_IMAGE_SOURCES} ${DWDXE_S3LIB_IMAGE_LIBRARIES} ${DWDXE_LIB_TARGET_SOURCES})
# The FFS files platform teams put into their DXE volume.
dwdxe_add_ffs(DeviceWindowDxe INF ${DWDXE_PKG}/DeviceWindowDxe/DeviceWindowDxe.inf)
dwdxe_add_ffs(KelS3SaveLibImage INF ${DWDXE_PKG}/KelS3SaveLibImage/KelS3SaveLibImage.inf)
