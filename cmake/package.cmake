# What others build on: find_package(cfgmorvantis) gives cfgmorvantis::cfgmorvantis
# (the plug-in, with the host contract headers) and cfgmorvantis::headers (the
# headers alone, for a host that loads the plug-in at run time); pkg-config
# gives the same through cfgmorvantis.pc.  Both work out of any install prefix,
# also one given only to `cmake --install --prefix`.  The targets are written
# by hand: the plug-in links the stand-ins, which are no part of the package.
include(CMakePackageConfigHelpers)
set(mv_cmake_dir lib/cmake/cfgmorvantis)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/cfgmorvantisConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cfgmorvantisConfig.cmake INSTALL_DESTINATION ${mv_cmake_dir}
  PATH_VARS CMAKE_INSTALL_DATADIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cfgmorvantisConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cfgmorvantisConfig.cmake
              ${PROJECT_BINARY_DIR}/cfgmorvantisConfigVersion.cmake
        DESTINATION ${mv_cmake_dir})

configure_file(${PROJECT_SOURCE_DIR}/cmake/cfgmorvantis.pc.in
  ${PROJECT_BINARY_DIR}/cfgmorvantis.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cfgmorvantis.pc DESTINATION lib/pkgconfig)
