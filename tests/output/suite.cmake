# SPDX-License-Identifier: MIT
# Every JSON output of the suite against the published output schema.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB output_machines CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/machines/*.json
     ${CMAKE_CURRENT_SOURCE_DIR}/e2e/cases/*.json ${CMAKE_CURRENT_SOURCE_DIR}/tcl/machines/*.json
     ${CMAKE_CURRENT_SOURCE_DIR}/machines/*.json)
list(FILTER output_machines EXCLUDE REGEX "/bad-[^/]*\\.json$")
add_test(NAME output.schema
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/output/check_output.py
          ${PROJECT_SOURCE_DIR}/docs/output.schema.json $<TARGET_FILE:cfgreader>
          ${CMAKE_CURRENT_SOURCE_DIR}/e2e/cases --machines ${output_machines})

# The same schema, and that of descriptions, in ajv's strict mode, a second
# validator (npm installs it into the build; skipped without node and npm).
add_test(NAME output.schema_ajv
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/output/run_ajv.sh ${CMAKE_BINARY_DIR}/node
          ${PROJECT_SOURCE_DIR}/docs/output.schema.json $<TARGET_FILE:cfgreader>
          ${PROJECT_SOURCE_DIR}/machines ${PROJECT_SOURCE_DIR}/docs/machine.schema.json)
set_tests_properties(output.schema_ajv PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
