# SPDX-License-Identifier: MIT
# The sources against the house's habits: every include keeps to the floors
# (and the check catches the includes planted to break them), every C and C++
# file is laid out as .clang-format says, and clang-tidy finds nothing.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME floors.hold COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/floors-check)
add_test(NAME floors.planted
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/floors-check --planted)
add_test(NAME format.sources COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/format-check)
set_tests_properties(format.sources PROPERTIES SKIP_RETURN_CODE 77)
# clang-tidy with .clang-tidy over the sources as this build compiles them
# (its compile_commands.json), in the g++ build without sanitizers, the one
# scripts/test.sh builds first.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT MV_SANITIZE)
  add_test(NAME tidy.sources
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/tidy-check ${CMAKE_BINARY_DIR})
  set_tests_properties(tidy.sources PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS slow)
endif()
