# SPDX-License-Identifier: MIT
# The machine-description schema against every description in the project and
# against the loader on the broken ones.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import jsonschema"
                RESULT_VARIABLE no_jsonschema OUTPUT_QUIET ERROR_QUIET)
if(no_jsonschema)
  message(FATAL_ERROR "${Python3_EXECUTABLE} cannot import jsonschema (Debian: python3-jsonschema)")
endif()

set(machines_dir ${CMAKE_CURRENT_SOURCE_DIR}/machines)
file(GLOB good_machines CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/machines/*.json
     ${CMAKE_CURRENT_SOURCE_DIR}/e2e/cases/*.json ${CMAKE_CURRENT_SOURCE_DIR}/tcl/machines/*.json
     ${machines_dir}/*.json)
# Tcl test domains named bad-* are broken on purpose.
list(FILTER good_machines EXCLUDE REGEX "/bad-[^/]*\\.json$")
file(GLOB broken_machines CONFIGURE_DEPENDS ${machines_dir}/bad/*.json
     ${CMAKE_CURRENT_SOURCE_DIR}/tcl/machines/bad-*.json)
add_test(NAME machines.schema
  COMMAND ${Python3_EXECUTABLE} ${machines_dir}/check_schema.py
          ${PROJECT_SOURCE_DIR}/docs/machine.schema.json $<TARGET_FILE:cfgreader>
          ${machines_dir}/bad/beyond-schema.txt --good ${good_machines} --bad ${broken_machines})
