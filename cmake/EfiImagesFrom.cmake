# DWDXE_EFI_IMAGES_FROM: this build takes its EFI images from another build
# folder of the same source tree, compiled there with the same compiler and
# linker. Each image's target brings the image up to date in that folder
# (a build of its target there, one at a time) and copies it, with its link
# map, debug copy and PDB, to where this build would have linked it, so
# everything after it (the FFS files, the tests, the runner) is the same as
# in a build that links its own. The folder must not be building at the same
# time.
get_filename_component(DWDXE_EFI_IMAGES_FROM ${DWDXE_EFI_IMAGES_FROM} ABSOLUTE)
if(DWDXE_EFI_IMAGES_FROM STREQUAL CMAKE_BINARY_DIR)
  message(FATAL_ERROR "DWDXE_EFI_IMAGES_FROM names this build folder itself (${CMAKE_BINARY_DIR})")
endif()
if(NOT EXISTS ${DWDXE_EFI_IMAGES_FROM}/CMakeCache.txt)
  message(FATAL_ERROR "DWDXE_EFI_IMAGES_FROM: ${DWDXE_EFI_IMAGES_FROM} is not a configured build folder "
                      "(no CMakeCache.txt there)")
endif()
load_cache(${DWDXE_EFI_IMAGES_FROM} READ_WITH_PREFIX DWDXE_FROM_
           CMAKE_HOME_DIRECTORY DWDXE_BUILD_IMAGE DWDXE_CLANGXX DWDXE_LLD_LINK)
foreach(check "CMAKE_HOME_DIRECTORY;${CMAKE_SOURCE_DIR};source tree"
              "DWDXE_CLANGXX;${DWDXE_CLANGXX};compiler"
              "DWDXE_LLD_LINK;${DWDXE_LLD_LINK};linker")
  list(GET check 0 variable)
  list(GET check 1 ours)
  list(GET check 2 what)
  if(NOT DWDXE_FROM_${variable} STREQUAL ours)
    message(FATAL_ERROR "DWDXE_EFI_IMAGES_FROM: ${DWDXE_EFI_IMAGES_FROM} has another ${what} "
                        "(${variable} is \"${DWDXE_FROM_${variable}}\" there, \"${ours}\" here)")
  endif()
endforeach()
if(DEFINED DWDXE_FROM_DWDXE_BUILD_IMAGE AND NOT DWDXE_FROM_DWDXE_BUILD_IMAGE)
  message(FATAL_ERROR "DWDXE_EFI_IMAGES_FROM: ${DWDXE_EFI_IMAGES_FROM} builds no images (DWDXE_BUILD_IMAGE is OFF there)")
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS dwdxe_efi_images_from=1)

# The target NAME_efi: the image NAME, built in the other folder, at OUT.
function(dwdxe_take_efi_image NAME OUT)
  set(from ${DWDXE_EFI_IMAGES_FROM}/${NAME}.efi)
  add_custom_target(${NAME}_efi ALL
    COMMAND ${CMAKE_COMMAND} --build ${DWDXE_EFI_IMAGES_FROM} --target ${NAME}_efi
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${from} ${from}.map ${from}.debug ${from}.pdb ${CMAKE_BINARY_DIR}
    BYPRODUCTS ${OUT} ${OUT}.map ${OUT}.debug ${OUT}.pdb
    JOB_POOL dwdxe_efi_images_from
    COMMENT "EFI image ${NAME}.efi from ${DWDXE_EFI_IMAGES_FROM}"
    VERBATIM)
endfunction()
