# SPDX-License-Identifier: MIT
# Install-time step: cfgmorvantis.pc, naming the prefix of this install (the
# configured one, or the one given to `cmake --install --prefix`) as it is,
# so that pkg-config gives plain folders (-I/usr/include) and can drop the
# system's own.  Set by the install code before: mv_pc_template, mv_pc_build,
# mv_pc_dir, MV_LIBDIR, MV_INCLUDEDIR, MV_SOVERSION, MV_MACHINE_DIR,
# PROJECT_VERSION.
get_filename_component(MV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
configure_file("${mv_pc_template}" "${mv_pc_build}/cfgmorvantis.pc" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${mv_pc_dir}" TYPE FILE
     FILES "${mv_pc_build}/cfgmorvantis.pc")
