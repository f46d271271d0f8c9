# SPDX-License-Identifier: MIT
# Fuzz targets (libFuzzer, clang, under the sanitizers): each runs from its
# seed corpus for a bounded time as one test; scripts/fuzz.sh SECONDS runs
# every target longer and keeps what it finds (docs/fuzzing.md).
if(NOT MV_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "MV_FUZZ needs clang (libFuzzer)")
endif()

set(fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
set(MV_FUZZ_SECONDS 15 CACHE STRING "Seconds each fuzz target runs as a test")
add_custom_target(fuzz_targets)

foreach(name pti props machine parsers dr dtb saved)
  add_executable(fuzz_${name} ${fuzz_dir}/fuzz_${name}.cc)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE mvtest_support)
  add_dependencies(fuzz_targets fuzz_${name})
  # New inputs go to a corpus folder of the build; the committed seeds stay
  # as they are.
  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME fuzz.${name}
    COMMAND fuzz_${name} -max_total_time=${MV_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 ${work} ${fuzz_dir}/corpus/${name})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS slow
                       TIMEOUT 120 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()

target_link_libraries(fuzz_dtb PRIVATE cfgprint)
# The reader builds its trees with the host's services.
target_link_libraries(fuzz_saved PRIVATE cfgprint cfghost)
# The package's code is part of the target, so that its commands call the
# target's own sleep(), which does not wait.
target_link_libraries(fuzz_dr PRIVATE drpkgtcl_objects mvagent varda ${TCL_LIBRARY})
target_include_directories(fuzz_dr PRIVATE ${TCL_INCLUDE_PATH})
