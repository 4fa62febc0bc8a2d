# Builds a one-source image whose entry returns a constant from a header,
# changes the constant and builds again: the image must be rebuilt and carry
# the new constant. Run as
#   cmake -DSOURCE_ROOT=<repository> -DWORK=<scratch dir> -P CheckImageRebuild.cmake
foreach(var SOURCE_ROOT WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckImageRebuild: ${var} not given")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed:\n${out}")
  endif()
endfunction()

function(write_constant value)
  file(WRITE ${WORK}/Constant.h "#pragma once\nconstexpr unsigned long long kConstant = ${value};\n")
endfunction()

function(build_and_hash out)
  run(${CMAKE_COMMAND} --build ${WORK})
  file(SHA256 ${WORK}/RebuildCheck.efi hash)
  set(${out} ${hash} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${CMAKE_CURRENT_LIST_DIR}/CMakeLists.txt DESTINATION ${WORK})
file(WRITE ${WORK}/Entry.cpp
  "#include \"Constant.h\"\nextern \"C\" unsigned long long RebuildCheckEntry(void *, void *) { return kConstant; }\n")
write_constant(0x1111)
run(${CMAKE_COMMAND} -S ${WORK} -B ${WORK} -G Ninja -DDWDXE_SOURCE_ROOT=${SOURCE_ROOT})
build_and_hash(first)
write_constant(0x2222)
build_and_hash(second)
if(first STREQUAL second)
  message(FATAL_ERROR "the image was not rebuilt after its header changed")
endif()
file(READ ${WORK}/RebuildCheck.efi bytes HEX)
if(NOT bytes MATCHES "2222" OR bytes MATCHES "1111")
  message(FATAL_ERROR "the rebuilt image does not carry the header's new constant")
endif()
