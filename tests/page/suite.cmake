# SPDX-License-Identifier: MIT
# cfgreader --html: the page as written (its policy's hashes, its data, the
# same bytes from run to run) without a browser; the page in headless
# Chromium driven through Selenium; and axe-core's accessibility rules over
# it (npm installs axe-core into the build).  The browser tests are skipped
# where Chromium, ChromeDriver or Selenium is missing, the accessibility
# test also where npm cannot install axe-core.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME page.writer
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/page/check_page.py
          $<TARGET_FILE:cfgreader> ${PROJECT_SOURCE_DIR})
add_test(NAME page.browser
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/page/run_browser.sh $<TARGET_FILE:cfgreader>
          ${CMAKE_CURRENT_BINARY_DIR}/page ${PROJECT_SOURCE_DIR})
add_test(NAME page.axe
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/page/run_browser.sh --axe ${CMAKE_BINARY_DIR}/node-page
          $<TARGET_FILE:cfgreader> ${CMAKE_CURRENT_BINARY_DIR}/page-axe ${PROJECT_SOURCE_DIR})
set_tests_properties(page.browser page.axe PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
