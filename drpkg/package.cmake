# drpkgtcl: the Tcl package dr, loaded by a stock tclsh through its
# pkgIndex.tcl from lib/dr1.0/.  In the build tree the stand-in libraries sit
# one folder up; installed, in the private folder lib/cfgmorvantis/.
find_package(TclStub REQUIRED)

set(dr_dir ${CMAKE_BINARY_DIR}/lib/dr1.0)
add_library(drpkgtcl SHARED ${CMAKE_CURRENT_SOURCE_DIR}/drpkgtcl.cc)
target_include_directories(drpkgtcl PRIVATE ${TCL_INCLUDE_PATH})
target_compile_definitions(drpkgtcl PRIVATE USE_TCL_STUBS)
target_link_libraries(drpkgtcl PRIVATE mvplatform_headers varda mvagent mvsys ${TCL_STUB_LIBRARY})
target_link_options(drpkgtcl PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/drpkgtcl.map)
set_target_properties(drpkgtcl PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${dr_dir}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/drpkgtcl.map
  VERSION ${PROJECT_VERSION} SOVERSION ${MV_SOVERSION}
  INSTALL_RPATH "$ORIGIN/../cfgmorvantis;$ORIGIN/..")

# The package has its own version, 1.0, the one Dr_Init provides; it does not
# follow the project's.  Its index loads the libraries by their sonames.
set(mv_dr_lib libdrpkgtcl.so.${MV_SOVERSION})
set(mv_agent_lib libmvagent.so.${MV_SOVERSION})
set(mvagent_path "[file join $dir .. ${mv_agent_lib}]")
set(drpkgtcl_path "[file join $dir ${mv_dr_lib}]")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/pkgIndex.tcl.in ${dr_dir}/pkgIndex.tcl @ONLY)
set(mvagent_path "[file join $dir .. cfgmorvantis ${mv_agent_lib}]")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/pkgIndex.tcl.in
  ${CMAKE_CURRENT_BINARY_DIR}/installed/pkgIndex.tcl @ONLY)

install(TARGETS drpkgtcl LIBRARY DESTINATION lib/dr1.0 NAMELINK_SKIP)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/installed/pkgIndex.tcl DESTINATION lib/dr1.0)

# A second folder, typically one on tclsh's own auto_path, gets dr1.0/ with an
# index that loads the libraries of the prefix by absolute path, so that one
# copy of the package serves both.  Read at install time, so that
# `cmake -DMV_TCL_PACKAGE_DIR=... -P cmake_install.cmake` can name another.
install(CODE "
  set(mv_tcl_default_dir [[${MV_TCL_PACKAGE_DIR}]])
  set(mv_index_template [[${CMAKE_CURRENT_SOURCE_DIR}/pkgIndex.tcl.in]])
  set(mv_agent_file [[${MV_PRIVATE_LIBDIR}/${mv_agent_lib}]])
  set(mv_dr_file [[lib/dr1.0/${mv_dr_lib}]])")
install(SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/second_index.cmake)
