# SPDX-License-Identifier: MIT
# drpkgtcl: the Tcl package dr, loaded by a stock tclsh through its
# pkgIndex.tcl from <libdir>/dr1.0/; the stand-in libraries are in the private
# folder beside it, in the build tree as installed.
find_package(TclStub REQUIRED)

set(dr_dir ${MV_BUILD_LIBDIR}/dr1.0)
add_library(drpkgtcl SHARED ${CMAKE_CURRENT_SOURCE_DIR}/drpkgtcl.cc)
target_include_directories(drpkgtcl PRIVATE ${TCL_INCLUDE_PATH})
target_compile_definitions(drpkgtcl PRIVATE USE_TCL_STUBS)
target_link_libraries(drpkgtcl PRIVATE mvplatform_headers varda mvagent mvsim ${TCL_STUB_LIBRARY})
mv_exports(drpkgtcl drpkgtcl.map)
set_target_properties(drpkgtcl PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${dr_dir}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  VERSION ${PROJECT_VERSION} SOVERSION ${MV_SOVERSION}
  INSTALL_RPATH "$ORIGIN/../cfgmorvantis")

# The package has its own version, 1.0, the one Dr_Init provides; it does not
# follow the project's.  Its index loads the libraries by their sonames; Tcl
# loads a library, not a link to one, so the install leaves out libdrpkgtcl.so.
set(mv_dr_lib libdrpkgtcl.so.${MV_SOVERSION})
set(mv_agent_lib libmvagent.so.${MV_SOVERSION})
set(mvagent_path "[file join $dir .. cfgmorvantis ${mv_agent_lib}]")
set(drpkgtcl_path "[file join $dir ${mv_dr_lib}]")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/pkgIndex.tcl.in ${dr_dir}/pkgIndex.tcl @ONLY)

install(TARGETS drpkgtcl LIBRARY DESTINATION ${MV_TCL_LIBDIR} NAMELINK_SKIP)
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
