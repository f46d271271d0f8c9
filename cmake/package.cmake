# SPDX-License-Identifier: MIT
# What others build on.  find_package(cfgmorvantis) gives the exported
# targets cfgmorvantis::headers (the headers alone, for a host that loads the
# plug-in at run time) and cfgmorvantis::cfgmorvantis (the plug-in, with the
# headers); pkg-config gives the same through cfgmorvantis.pc.  The CMake
# package finds the prefix from where it lies; the .pc file names the prefix
# of the install that wrote it.  Either way a prefix given only to
# `cmake --install --prefix` works.  The stand-ins the plug-in links are no
# part of the package: they are private, found through the plug-in's run path.
include(CMakePackageConfigHelpers)
set(mv_cmake_dir ${MV_LIBDIR}/cmake/cfgmorvantis)
set(mv_pc_dir ${MV_LIBDIR}/pkgconfig)

install(EXPORT cfgmorvantisTargets NAMESPACE cfgmorvantis:: DESTINATION ${mv_cmake_dir})
set(MV_PLUGIN_FILE ${MV_LIBDIR}/libcfgmorvantis.so.${MV_SOVERSION})
set(MV_MACHINE_DIR ${MV_PKG_DATADIR}/machines)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/cfgmorvantisConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cfgmorvantisConfig.cmake INSTALL_DESTINATION ${mv_cmake_dir}
  PATH_VARS MV_PLUGIN_FILE MV_MACHINE_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cfgmorvantisConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cfgmorvantisConfig.cmake
              ${PROJECT_BINARY_DIR}/cfgmorvantisConfigVersion.cmake
        DESTINATION ${mv_cmake_dir})

# The .pc file names the install prefix itself, written when the install
# runs (cmake/pc_file.cmake), so that a prefix given only then is the one
# it names.
install(CODE "
  set(mv_pc_template [[${PROJECT_SOURCE_DIR}/cmake/cfgmorvantis.pc.in]])
  set(mv_pc_build [[${PROJECT_BINARY_DIR}/pkgconfig]])
  set(mv_pc_dir [[${mv_pc_dir}]])
  set(MV_LIBDIR [[${MV_LIBDIR}]])
  set(MV_INCLUDEDIR [[${MV_INCLUDEDIR}]])
  set(MV_SOVERSION [[${MV_SOVERSION}]])
  set(MV_MACHINE_DIR [[${MV_MACHINE_DIR}]])
  set(PROJECT_VERSION [[${PROJECT_VERSION}]])")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/pc_file.cmake)
