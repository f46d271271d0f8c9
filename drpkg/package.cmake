# drpkgtcl: the Tcl package dr, loaded by a stock tclsh through its
# pkgIndex.tcl from lib/dr1.0/, beside the stand-in libraries in lib/.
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
  # The stand-in libraries sit one folder up, in the build tree as installed.
  BUILD_RPATH "$ORIGIN/.."
  INSTALL_RPATH "$ORIGIN/..")

# The package has its own version, 1.0, the one Dr_Init provides; it does not
# follow the project's.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/pkgIndex.tcl.in ${dr_dir}/pkgIndex.tcl @ONLY)

install(TARGETS drpkgtcl LIBRARY DESTINATION lib/dr1.0)
install(FILES ${dr_dir}/pkgIndex.tcl DESTINATION lib/dr1.0)
