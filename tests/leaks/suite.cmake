# cfgreader under valgrind memcheck: the shipped machines, the end-to-end
# cases and the refused descriptions leave nothing behind but what a run keeps
# on purpose (tests/leaks/kept.supp).  The g++ build only: valgrind cannot
# read the debug information clang writes, and the sanitizer build checks
# leaks itself.
if(MV_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  return()
endif()
find_program(VALGRIND_PROGRAM valgrind REQUIRED)
file(GLOB leak_machines CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/machines/*.json
     ${CMAKE_CURRENT_SOURCE_DIR}/e2e/cases/*.json ${CMAKE_CURRENT_SOURCE_DIR}/leaks/machines/*.json)
file(GLOB leak_bad CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/machines/bad/*.json)
add_test(NAME leaks.cfgreader
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/leaks/memcheck.sh ${VALGRIND_PROGRAM}
          $<TARGET_FILE:cfgreader> ${leak_machines})
add_test(NAME leaks.cfgreader_refused
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/leaks/memcheck.sh ${VALGRIND_PROGRAM}
          $<TARGET_FILE:cfgreader> ${leak_bad})
set_tests_properties(leaks.cfgreader leaks.cfgreader_refused PROPERTIES LABELS slow)
