# SPDX-License-Identifier: MIT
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

# Fifty refreshes alternating the 630 before and after its board 5 was
# hot-plugged, in one process: no block is lost, and none is left at exit
# beyond what a run keeps on purpose.
set(before ${PROJECT_SOURCE_DIR}/machines/tavo-kell-630-without-sb5.json)
set(after ${PROJECT_SOURCE_DIR}/machines/tavo-kell-630.json)
set(refreshes --machine ${before})
foreach(i RANGE 1 25)
  list(APPEND refreshes --then ${after} --then ${before})
endforeach()
foreach(mode text json)
  set(mode_arg "")
  if(mode STREQUAL "json")
    set(mode_arg --json)
  endif()
  add_test(NAME leaks.refresh_${mode}
    COMMAND ${VALGRIND_PROGRAM} -q --leak-check=full --show-leak-kinds=all
            --errors-for-leak-kinds=all --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/leaks/kept.supp
            --error-exitcode=99 $<TARGET_FILE:cfgreader> ${refreshes} ${mode_arg} -o /dev/null)
endforeach()
set_tests_properties(leaks.refresh_text leaks.refresh_json PROPERTIES LABELS slow)
