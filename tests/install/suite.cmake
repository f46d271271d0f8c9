# SPDX-License-Identifier: MIT
# The installed tree, used from where it lies (not under the sanitizers: a
# stock tclsh cannot load instrumented libraries, nor a stock compiler's
# program the instrumented plug-in):
#   install.layout   this build installed into a fresh prefix, with a second
#                    folder for the Tcl package
#   install.gnudirs  a packager's build for /usr with every GNU folder moved,
#                    Debian's multiarch library folder among them, without
#                    the tests, installed under DESTDIR
# Both check the files, sonames, run paths and export lists, run the
# installed cfgreader and `package require dr`, and build the host of
# tests/install against the CMake package and against pkg-config.
if(MV_SANITIZE)
  return()
endif()

set(export_list ${MV_EXPORT_LIST})
set(install_dir ${CMAKE_CURRENT_SOURCE_DIR}/install)
add_test(NAME install.layout
  COMMAND bash ${install_dir}/install_build.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}
          ${CMAKE_C_COMPILER} ${export_list} ${CMAKE_INSTALL_PREFIX} ${PROJECT_VERSION})
set_tests_properties(install.layout PROPERTIES
  ENVIRONMENT "BINDIR=${MV_BINDIR};LIBDIR=${MV_LIBDIR};INCLUDEDIR=${MV_INCLUDEDIR};DATADIR=${MV_DATADIR};MANDIR=${MV_MANDIR};DOCDIR=${MV_DOCDIR}"
  TIMEOUT 300)
add_test(NAME install.gnudirs
  COMMAND bash ${install_dir}/install_gnudirs.sh ${PROJECT_SOURCE_DIR} ${CMAKE_C_COMPILER}
          ${CMAKE_CXX_COMPILER} ${export_list} ${PROJECT_VERSION})
set_tests_properties(install.gnudirs PROPERTIES LABELS slow TIMEOUT 900)
