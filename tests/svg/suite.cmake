# SPDX-License-Identifier: MIT
# The physical view laid out and rendered by headless Chromium, and rendered
# by cfgreader --png; a skip where Chromium is missing.
file(GLOB svg_machines ${PROJECT_SOURCE_DIR}/machines/tavo-kell-*.json)
list(SORT svg_machines)
add_test(NAME svg.browser
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/svg/check_svg.py $<TARGET_FILE:cfgreader>
          ${CMAKE_CURRENT_BINARY_DIR} ${svg_machines})
set_tests_properties(svg.browser PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
