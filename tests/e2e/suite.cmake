# SPDX-License-Identifier: MIT
# End-to-end: cfgreader on the shipped and the test machines.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(e2e_dir ${CMAKE_CURRENT_SOURCE_DIR}/e2e)

file(GLOB e2e_cases CONFIGURE_DEPENDS ${e2e_dir}/cases/*.json)
foreach(case ${e2e_cases})
  get_filename_component(name ${case} NAME_WE)
  add_test(NAME e2e.${name} COMMAND bash ${e2e_dir}/run_case.sh $<TARGET_FILE:cfgreader> ${case})
endforeach()

file(GLOB bad_machines CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/machines/bad/*.json)
foreach(bad ${bad_machines})
  get_filename_component(name ${bad} NAME_WE)
  add_test(NAME bad_machine.${name} COMMAND bash ${e2e_dir}/run_bad.sh $<TARGET_FILE:cfgreader> ${bad})
endforeach()

# The firmware tree of each shipped model through a blob (written by --dtb,
# and compiled by dtc from --dts) runs as the original in every mode.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(DTC dtc)
if(NOT DTC)
  message(FATAL_ERROR "the tests need dtc (Debian: device-tree-compiler)")
endif()
foreach(model 210 420 425 630)
  add_test(NAME dtb.roundtrip.tavo-kell-${model}
    COMMAND bash ${e2e_dir}/run_dtb.sh $<TARGET_FILE:cfgreader> ${Python3_EXECUTABLE}
            ${PROJECT_SOURCE_DIR}/machines/tavo-kell-${model}.json)
endforeach()

# A plug-in that aborts, for cfgreader's clean-up on signals.
add_library(mvtest_abort MODULE ${e2e_dir}/abort_plugin.cc)
target_link_libraries(mvtest_abort PRIVATE cfgmorvantis_headers)

# A plug-in whose finished tree fails its check for one platform name, for
# the runs that end with that failure.
add_library(mvtest_break MODULE ${e2e_dir}/break_plugin.cc)
target_link_libraries(mvtest_break PRIVATE cfgmorvantis_headers)

# A plug-in that waits in the firmware walk, for runs ended by signals.
add_library(mvtest_wait MODULE ${e2e_dir}/wait_plugin.cc)
target_link_libraries(mvtest_wait PRIVATE cfgmorvantis_headers)

# Plug-ins the host opens and refuses (an empty slot, no device folder's
# variable), and one it takes, for the tests that it closes what it refuses.
foreach(kind empty_slot no_device_dir complete)
  add_library(mvtest_${kind} MODULE ${e2e_dir}/refused_plugin.cc)
  string(TOUPPER ${kind} flag)
  target_compile_definitions(mvtest_${kind} PRIVATE MV_${flag})
  target_link_libraries(mvtest_${kind} PRIVATE cfgmorvantis_headers)
endforeach()

# The command line: options, exit statuses and messages, repeatable output.
foreach(case version help usage misuse stdin output stdout unwritable plugin firmware terminal repeat check)
  add_test(NAME cli.${case}
    COMMAND bash ${e2e_dir}/run_cli.sh $<TARGET_FILE:cfgreader> ${PROJECT_SOURCE_DIR}
            ${PROJECT_VERSION} ${MV_BUILD_PRIVATE_LIBDIR} ${case})
endforeach()

# The manual page, and the bash completion in an interactive bash.
add_test(NAME cli.docs COMMAND bash ${e2e_dir}/check_docs.sh ${MV_MAN_PAGE} $<TARGET_FILE:cfgreader>
                                 ${PROJECT_SOURCE_DIR}/docs/cfgreader.md)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME cli.completion
  COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/check_completion.py
          ${PROJECT_SOURCE_DIR}/share/bash-completion/completions/cfgreader
          $<TARGET_FILE:cfgreader> ${PROJECT_SOURCE_DIR}/machines)
set_tests_properties(cli.completion PROPERTIES TIMEOUT 120)

# --board and --class over the shipped models, in every mode.
add_test(NAME select.models
  COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/check_select.py $<TARGET_FILE:cfgreader>
          ${PROJECT_SOURCE_DIR}/machines)
