# SPDX-License-Identifier: MIT
# drpkgtcl: the Tcl package dr, loaded by a stock tclsh through its
# pkgIndex.tcl from <libdir>/dr1.0/; the stand-in libraries are in the private
# folder beside it, in the build tree as installed.
find_package(TclStub REQUIRED)

set(dr_dir ${MV_BUILD_LIBDIR}/dr1.0)
# The package's code, compiled once: the module below, and the fuzz target
# that drives the commands in an interpreter of its own (tests/fuzz/).
add_library(drpkgtcl_objects OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/drpkgtcl.cc)
target_include_directories(drpkgtcl_objects PRIVATE ${TCL_INCLUDE_PATH})
target_compile_definitions(drpkgtcl_objects PRIVATE USE_TCL_STUBS)
target_link_libraries(drpkgtcl_objects PUBLIC mvplatform_headers varda mvagent mvsys
                      ${TCL_STUB_LIBRARY})
set_target_properties(drpkgtcl_objects PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# Tcl loads the package with `load`, by its file name; nothing links against
# it, so it is a module: no soname, no versioned names, nothing for ldconfig.
add_library(drpkgtcl MODULE)
target_link_libraries(drpkgtcl PRIVATE drpkgtcl_objects)
mv_exports(drpkgtcl drpkgtcl.map)
set(mv_dr_lib libdrpkgtcl.so)
set_target_properties(drpkgtcl PROPERTIES
  PREFIX "" OUTPUT_NAME libdrpkgtcl SUFFIX .so
  LIBRARY_OUTPUT_DIRECTORY ${dr_dir}
  INSTALL_RPATH "$ORIGIN/../cfgmorvantis")

# The package has its own version, 1.0, the one Dr_Init provides; it does not
# follow the project's.  Its index loads the agent's library by its soname
# and the package by its file name.
set(mv_agent_lib libmvagent.so.${MV_SOVERSION})
set(mvagent_path "[file join $dir .. cfgmorvantis ${mv_agent_lib}]")
set(drpkgtcl_path "[file join $dir ${mv_dr_lib}]")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/pkgIndex.tcl.in ${dr_dir}/pkgIndex.tcl @ONLY)

install(TARGETS drpkgtcl LIBRARY DESTINATION ${MV_TCL_LIBDIR})
install(FILES ${dr_dir}/pkgIndex.tcl DESTINATION ${MV_TCL_LIBDIR})

# A second folder, typically one on tclsh's own auto_path, gets dr1.0/ with an
# index that loads the libraries of the prefix by absolute path, so that one
# copy of the package serves both.  Read at install time, so that
# `cmake -DMV_TCL_PACKAGE_DIR=... -P cmake_install.cmake` can name another.
install(CODE "
  set(mv_tcl_default_dir [[${MV_TCL_PACKAGE_DIR}]])
  set(mv_index_template [[${CMAKE_CURRENT_SOURCE_DIR}/pkgIndex.tcl.in]])
  set(mv_agent_file [[${MV_PRIVATE_LIBDIR}/${mv_agent_lib}]])
  set(mv_dr_file [[${MV_TCL_LIBDIR}/${mv_dr_lib}]])")
install(SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/second_index.cmake)
