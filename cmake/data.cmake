# SPDX-License-Identifier: MIT
# The installed data and documentation, under the GNU folders:
#   <datadir>/cfgmorvantis/             machines/, pictures.json, the JSON
#                                       Schemas (machine.schema.json,
#                                       output.schema.json), the generator of
#                                       descriptions in tools/
#   <docdir>/                           README, NEWS, LICENSE; in docs/ the
#                                       documents of docs/ (the README's
#                                       links hold there too)
#   <mandir>/man1/cfgreader.1           the manual page (it names all of them)
#   <datadir>/bash-completion/completions/cfgreader

install(DIRECTORY ${PROJECT_SOURCE_DIR}/machines/ DESTINATION ${MV_PKG_DATADIR}/machines
        FILES_MATCHING PATTERN "*.json" PATTERN "*.txt" PATTERN "*.path_to_inst")

# The JSON Schemas of the project's formats, beside the data: a new one is
# one more line here.
set(MV_SCHEMAS
  ${PROJECT_SOURCE_DIR}/docs/machine.schema.json
  ${PROJECT_SOURCE_DIR}/docs/output.schema.json)
install(FILES ${MV_SCHEMAS} DESTINATION ${MV_PKG_DATADIR})

# The generator finds the shipped 420 in ../machines/, in the source tree as
# installed.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/gen-domain DESTINATION ${MV_PKG_DATADIR}/tools)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${MV_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${MV_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# The manual page names the installed folders and the version; it lands in
# the build tree where the install puts it (man -l BUILD/share/man/man1/cfgreader.1).
foreach(dir BINDIR LIBDIR DATADIR DOCDIR MANDIR)
  set(MV_FULL_${dir} ${CMAKE_INSTALL_PREFIX}/${MV_${dir}})
endforeach()
# Its date is the version's, from NEWS ("1.0.0 (2026-12-22)"), so that the
# page is the same whenever it is built.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS)
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS mv_news_version REGEX "^${PROJECT_VERSION} \\(")
string(REGEX MATCH "[0-9]+-[0-9]+-[0-9]+" MV_MAN_DATE "${mv_news_version}")
if(NOT MV_MAN_DATE)
  message(FATAL_ERROR "NEWS has no line \"${PROJECT_VERSION} (YYYY-MM-DD)\" for the manual page's date")
endif()
set(MV_MAN_PAGE ${CMAKE_BINARY_DIR}/${MV_MANDIR}/man1/cfgreader.1)
configure_file(${PROJECT_SOURCE_DIR}/docs/cfgreader.1.in ${MV_MAN_PAGE} @ONLY)
install(FILES ${MV_MAN_PAGE} DESTINATION ${MV_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/share/bash-completion/completions/cfgreader
        DESTINATION ${MV_DATADIR}/bash-completion/completions)
