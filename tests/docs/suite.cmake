# SPDX-License-Identifier: MIT
# The documents against the sources they describe.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME docs.packages
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/docs/check_packages.sh ${PROJECT_SOURCE_DIR}/docs/building.md
          ${PROJECT_SOURCE_DIR}/scripts/deps.sh)
# The links between the documents, to files and to sections.
add_test(NAME docs.links
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/docs/check_links.py ${PROJECT_SOURCE_DIR})

# The examples of the README and of docs/, run in a copy of the source tree
# beside this build's programs laid out as scripts/run.sh builds them.  Not
# in the sanitizer builds: the documents' tclsh is not instrumented, and the
# package would need the sanitizer's runtime loaded first.
if(NOT MV_SANITIZE)
  add_test(NAME docs.examples
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/docs/run_examples.py ${PROJECT_SOURCE_DIR}
            $<TARGET_FILE:cfgreader> ${MV_BUILD_LIBDIR} ${MV_MAN_PAGE})
  set_tests_properties(docs.examples PROPERTIES TIMEOUT 900)
endif()
