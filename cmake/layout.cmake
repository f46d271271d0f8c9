# SPDX-License-Identifier: MIT
# Where everything goes, installed and in the build tree.
#
# The GNU folders are the user's (CMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu
# for Debian's multiarch, for example).  The build tree mirrors the install:
# programs in BUILD/<bindir>, libraries in BUILD/<libdir>, so that every run
# path, relative to the file that carries it, holds in both, and nothing is
# rewritten at install time.
#
#   <libdir>/libcfgmorvantis.so.1     the plug-in
#   <libdir>/cfgmorvantis/            the stand-in libraries, private to the
#                                     project: never on the loader's own path,
#                                     so that their generic names (libdevinfo,
#                                     libcfgadm) cannot shadow or be shadowed
#                                     by a system's
#   <libdir>/dr1.0/                   the Tcl package dr
include(GNUInstallDirs)

# A GNU folder as a path below the prefix.  An absolute one is taken relative
# to the prefix it lies in: the installed files find each other relative to
# themselves, so they must share one.
function(mv_prefix_relative var dir)
  if(IS_ABSOLUTE "${dir}")
    cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${dir}" NORMALIZE inside)
    if(NOT inside)
      message(FATAL_ERROR "${dir} is not below CMAKE_INSTALL_PREFIX (${CMAKE_INSTALL_PREFIX}): "
                          "the installed files find each other relative to the prefix")
    endif()
    cmake_path(RELATIVE_PATH dir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}")
  endif()
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()
foreach(dir BINDIR LIBDIR INCLUDEDIR DATADIR MANDIR DOCDIR)
  mv_prefix_relative(MV_${dir} "${CMAKE_INSTALL_${dir}}")
endforeach()
set(MV_PRIVATE_LIBDIR ${MV_LIBDIR}/cfgmorvantis)
set(MV_TCL_LIBDIR ${MV_LIBDIR}/dr1.0)
set(MV_PKG_DATADIR ${MV_DATADIR}/cfgmorvantis)

# FROM's path to TO, both below the prefix.
function(mv_path_from var from to)
  cmake_path(SET abs "/${to}")
  cmake_path(RELATIVE_PATH abs BASE_DIRECTORY "/${from}" OUTPUT_VARIABLE rel)
  set(${var} "${rel}" PARENT_SCOPE)
endfunction()

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${MV_BINDIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${MV_LIBDIR})
set(MV_BUILD_LIBDIR ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(MV_BUILD_PRIVATE_LIBDIR ${CMAKE_BINARY_DIR}/${MV_PRIVATE_LIBDIR})

# Every library has a versioned soname: libX.so -> libX.so.1 -> libX.so.1.0.0.
set(MV_SOVERSION ${PROJECT_VERSION_MAJOR})

# Run paths name only folders of the install.  A program finds the stand-ins
# in the private folder; a library beside the plug-in finds them below
# itself; the stand-ins find each other beside themselves.  The plug-in is
# opened by path, so no program's run path names the library folder.
mv_path_from(mv_bin_to_private ${MV_BINDIR} ${MV_PRIVATE_LIBDIR})
mv_path_from(mv_bin_to_lib ${MV_BINDIR} ${MV_LIBDIR})
set(MV_RUNPATH_PROGRAM "$ORIGIN/${mv_bin_to_private}")
set(MV_RUNPATH_LIBRARY "$ORIGIN/cfgmorvantis")
set(MV_RUNPATH_STANDIN "$ORIGIN")
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "${MV_RUNPATH_PROGRAM}")
# The plug-in as cfgreader loads it without --plugin: its soname, in the
# library folder, relative to the program's folder.
set(MV_PLUGIN_FROM_BIN "${mv_bin_to_lib}/libcfgmorvantis.so.${MV_SOVERSION}")

set(MV_TCL_PACKAGE_DIR "" CACHE STRING
  "A second folder (absolute, or relative to the prefix) for the Tcl package dr, e.g. one on tclsh's auto_path")

# A library that exports exactly the symbols of its version script MAP (a
# path relative to the calling folder); the test exports.TARGET compares the
# two (tests/exports/).
function(mv_exports target map)
  cmake_path(ABSOLUTE_PATH map BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  set_property(GLOBAL APPEND PROPERTY MV_EXPORT_MAPS "${target}=${map}")
endfunction()

# A stand-in library of the platform, in the private folder.  Nothing links
# against it from outside, so the install leaves out its libX.so name.
function(mv_standin target)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${MV_SOVERSION}
    LIBRARY_OUTPUT_DIRECTORY ${MV_BUILD_PRIVATE_LIBDIR}
    INSTALL_RPATH "${MV_RUNPATH_STANDIN}")
  install(TARGETS ${target} LIBRARY DESTINATION ${MV_PRIVATE_LIBDIR} NAMELINK_SKIP)
endfunction()
