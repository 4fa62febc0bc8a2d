# ACPI fixtures written in ASL, compiled with ACPICA's iasl at build time.
#
# dwdxe_add_asl(TARGET_NAME ASL_FILE [IASL_OPTIONS...])
#   Compiles ASL_FILE into ${DWDXE_AML_DIR}/<name>.aml when the target
#   TARGET_NAME is built. The .aml path is exposed as the target property
#   AML_FILE and as the variable ${TARGET_NAME}_AML in the caller's scope.
#   Named references are kept as written (-on), so root prefixes and dotted
#   paths in a fixture reach the AML unchanged.
#
# dwdxe_add_asl_directory(TARGET_NAME DIR)
#   One target that compiles every DIR/*.asl into ${DWDXE_AML_DIR}.
find_program(DWDXE_IASL NAMES iasl DOC "ACPICA ASL compiler and AML disassembler")
set(DWDXE_AML_DIR ${CMAKE_BINARY_DIR}/fixtures/aml)

function(dwdxe_asl_output_path ASL_FILE OUT_VAR)
  get_filename_component(name ${ASL_FILE} NAME_WE)
  set(${OUT_VAR} ${DWDXE_AML_DIR}/${name}.aml PARENT_SCOPE)
endfunction()

function(dwdxe_asl_command ASL_FILE)
  if(NOT DWDXE_IASL)
    message(FATAL_ERROR "iasl (ACPICA tools) is needed to compile ${ASL_FILE}")
  endif()
  get_filename_component(src ${ASL_FILE} ABSOLUTE)
  get_filename_component(name ${src} NAME_WE)
  dwdxe_asl_output_path(${src} out)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DWDXE_AML_DIR}
    COMMAND ${DWDXE_IASL} -vs -on ${ARGN} -p ${DWDXE_AML_DIR}/${name} ${src}
    DEPENDS ${src}
    COMMENT "iasl ${name}.asl"
    VERBATIM)
endfunction()

function(dwdxe_add_asl TARGET_NAME ASL_FILE)
  get_filename_component(src ${ASL_FILE} ABSOLUTE)
  dwdxe_asl_command(${src} ${ARGN})
  dwdxe_asl_output_path(${src} out)
  add_custom_target(${TARGET_NAME} ALL DEPENDS ${out})
  set_target_properties(${TARGET_NAME} PROPERTIES AML_FILE ${out})
  set(${TARGET_NAME}_AML ${out} PARENT_SCOPE)
endfunction()

function(dwdxe_add_asl_directory TARGET_NAME DIR)
  file(GLOB sources CONFIGURE_DEPENDS ${DIR}/*.asl)
  set(outputs)
  foreach(src ${sources})
    dwdxe_asl_command(${src})
    dwdxe_asl_output_path(${src} out)
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${TARGET_NAME} ALL DEPENDS ${outputs})
  set_target_properties(${TARGET_NAME} PROPERTIES AML_DIR ${DWDXE_AML_DIR})
endfunction()
