# SPDX-License-Identifier: MIT
# Install-time step: the index of the Tcl package dr in the second folder,
# MV_TCL_PACKAGE_DIR (given to this install, else the configured one; empty:
# none).  A relative folder is taken from the install prefix.  The index names
# the libraries in the prefix by absolute path, braced for Tcl.
if(NOT DEFINED MV_TCL_PACKAGE_DIR)
  set(MV_TCL_PACKAGE_DIR "${mv_tcl_default_dir}")
endif()
if(NOT MV_TCL_PACKAGE_DIR STREQUAL "")
  cmake_path(ABSOLUTE_PATH MV_TCL_PACKAGE_DIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}")
  set(mvagent_path "{${CMAKE_INSTALL_PREFIX}/${mv_agent_file}}")
  set(drpkgtcl_path "{${CMAKE_INSTALL_PREFIX}/${mv_dr_file}}")
  set(index "$ENV{DESTDIR}${MV_TCL_PACKAGE_DIR}/dr1.0/pkgIndex.tcl")
  message(STATUS "Installing: ${index}")
  configure_file("${mv_index_template}" "${index}" @ONLY)
endif()
