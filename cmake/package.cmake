# SPDX-License-Identifier: MIT
# What others build on.  find_package(cfgmorvantis) gives the exported
# targets cfgmorvantis::headers (the headers alone, for a host that loads the
# plug-in at run time) and cfgmorvantis::cfgmorvantis (the plug-in, with the
# headers); pkg-config gives the same through cfgmorvantis.pc.  Both find the
# prefix from where they lie, so a prefix given only to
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

# The .pc file's prefix is its own folder's, climbed back to the prefix.
mv_path_from(MV_PC_TO_PREFIX ${mv_pc_dir} "")
configure_file(${PROJECT_SOURCE_DIR}/cmake/cfgmorvantis.pc.in
  ${PROJECT_BINARY_DIR}/cfgmorvantis.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cfgmorvantis.pc DESTINATION ${mv_pc_dir})
