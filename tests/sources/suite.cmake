# SPDX-License-Identifier: MIT
# The sources against the house's habits: every include keeps to the floors
# (and the check catches the includes planted to break them), and every C and
# C++ file is laid out as .clang-format says.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME floors.hold COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/floors-check)
add_test(NAME floors.planted
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/floors-check --planted)
add_test(NAME format.sources COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/format-check)
set_tests_properties(format.sources PROPERTIES SKIP_RETURN_CODE 77)
