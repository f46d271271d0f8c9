# SPDX-License-Identifier: MIT
# Every JSON output of the suite against the published output schema.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB output_machines CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/machines/*.json
     ${CMAKE_CURRENT_SOURCE_DIR}/e2e/cases/*.json ${CMAKE_CURRENT_SOURCE_DIR}/tcl/machines/*.json)
list(FILTER output_machines EXCLUDE REGEX "/bad-[^/]*\\.json$")
add_test(NAME output.schema
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/output/check_output.py
          ${PROJECT_SOURCE_DIR}/docs/output.schema.json $<TARGET_FILE:cfgreader>
          ${CMAKE_CURRENT_SOURCE_DIR}/e2e/cases --machines ${output_machines})
