# SPDX-License-Identifier: MIT
# Every library exports exactly the list of its version script, the product's
# two need only stand-ins of the platform's libraries, and the reader host
# exports every service of its contract.  MV_EXPORT_LIST gets a line
# "FILE_NAME MAP" a library, for the installed copies (tests/install/).
get_property(export_maps GLOBAL PROPERTY MV_EXPORT_MAPS)
set(lines "")
foreach(entry ${export_maps})
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 target)
  list(GET entry 1 map)
  add_test(NAME exports.${target}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/exports/check_exports.sh $<TARGET_FILE:${target}> ${map})
  string(APPEND lines "$<TARGET_FILE_NAME:${target}> ${map}\n")
endforeach()
file(GENERATE OUTPUT ${MV_EXPORT_LIST} CONTENT "${lines}")

# The product's two libraries are linked against stand-ins of the platform's
# libraries and nothing else of the project: each needs exactly these, besides
# the system's run-time libraries.
set(needed_cfgmorvantis cfgadm devinfo kstat mvsys)
set(needed_drpkgtcl varda mvagent mvsys)
foreach(deliverable cfgmorvantis drpkgtcl)
  if(NOT TARGET ${deliverable})
    continue()
  endif()
  set(sonames "")
  foreach(standin ${needed_${deliverable}})
    list(APPEND sonames $<TARGET_SONAME_FILE_NAME:${standin}>)
  endforeach()
  add_test(NAME exports.needed_${deliverable}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/exports/check_needed.sh
            $<TARGET_FILE:${deliverable}> ${sonames})
endforeach()

# The interconnect library and its variants, each without the entry points
# of its mask.
add_test(NAME exports.klrsmconf
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/exports/check_klrsmconf.sh ${MV_BUILD_PRIVATE_LIBDIR})

# cfgreader's dynamic list follows the contract header.
add_test(NAME exports.cfgreader
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/exports/check_host_exports.sh
          $<TARGET_FILE:cfgreader> ${PROJECT_SOURCE_DIR}/plugin/host/cfghost.h)

# With every symbol bound when the plug-in is loaded (LD_BIND_NOW=1, as a
# host built with -z now binds it), cfgreader still runs: it exports every
# service the plug-in calls, not only those a lazy run reaches.
add_test(NAME exports.cfgreader_bind_now
  COMMAND bash -c "out=$(LD_BIND_NOW=1 \"$1\" --short) && [ \"$out\" = \"$(\"$1\" --short)\" ]"
          _ $<TARGET_FILE:cfgreader>)
