# SPDX-License-Identifier: MIT
# The Tcl package dr in a stock tclsh, against the build tree: one test per
# tcltest file, the installed layout, the exports, and a leak check.
set(tcl_dir ${CMAKE_CURRENT_SOURCE_DIR}/tcl)
set(tcl_env TCLLIBPATH=${MV_BUILD_LIBDIR} MORVANTIS_MACHINE=${tcl_dir}/machines/dr.json)
set(preload "")
if(MV_SANITIZE)
  # tclsh is not instrumented: the sanitizer runtime must come first, and
  # the C++ runtime with it, so that exceptions thrown by the stand-ins are
  # seen by the runtime's interceptors.
  foreach(rt libasan.so libclang_rt.asan-x86_64.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${rt}
                    OUTPUT_VARIABLE asan_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${asan_rt}" AND EXISTS "${asan_rt}")
      break()
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                  OUTPUT_VARIABLE cxx_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(preload "${asan_rt}:${cxx_rt}")
  list(APPEND tcl_env LD_PRELOAD=${preload})
endif()

file(GLOB tcl_tests CONFIGURE_DEPENDS ${tcl_dir}/*.test)
foreach(file ${tcl_tests})
  get_filename_component(name ${file} NAME_WE)
  add_test(NAME tcl.${name} COMMAND ${TCL_TCLSH} ${file})
  set_tests_properties(tcl.${name} PROPERTIES ENVIRONMENT "${tcl_env}" TIMEOUT 120)
endforeach()

add_test(NAME tcl.install
  COMMAND bash ${tcl_dir}/install_check.sh ${CMAKE_BINARY_DIR} ${tcl_dir}/machines/dr.json
          ${MV_LIBDIR} ${PROJECT_VERSION})
set_tests_properties(tcl.install PROPERTIES ENVIRONMENT "TCL_PRELOAD=${preload}" TIMEOUT 120
                     LABELS install)

# The sanitizer build checks leaks itself; the g++ build has valgrind watch
# one pass (valgrind cannot read the debug information clang writes).
if(NOT MV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  find_program(VALGRIND_PROGRAM valgrind REQUIRED)
  add_test(NAME tcl.memcheck
    COMMAND ${VALGRIND_PROGRAM} -q --leak-check=full --errors-for-leak-kinds=definite
            --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/leaks/kept.supp
            --error-exitcode=1 ${TCL_TCLSH} ${tcl_dir}/memcheck.tcl)
  set_tests_properties(tcl.memcheck PROPERTIES ENVIRONMENT "${tcl_env}" TIMEOUT 300
                       LABELS "leaks;slow")
endif()
