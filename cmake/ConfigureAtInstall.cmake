# Runs inside `cmake --install` (and CPack's install step) for
# qel_install_configured (cmake/Install.cmake): configures QEL_TEMPLATE into
# QEL_OUTPUT with the prefix the tree is being installed under.
# In: QEL_TEMPLATE, QEL_OUTPUT, QEL_PACKAGE_VERSION, and the install folders
# QEL_BINDIR, QEL_LIBDIR, QEL_INCLUDEDIR, QEL_DATADIR (relative to the
# prefix, or absolute).
cmake_path(SET QEL_PREFIX NORMALIZE "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/$" "\\1" QEL_PREFIX "${QEL_PREFIX}")
foreach(kind BINDIR LIBDIR INCLUDEDIR DATADIR)
  cmake_path(ABSOLUTE_PATH QEL_${kind} BASE_DIRECTORY "${QEL_PREFIX}" NORMALIZE
             OUTPUT_VARIABLE full)
  string(REGEX REPLACE "(.)/$" "\\1" QEL_FULL_${kind} "${full}")
endforeach()
configure_file("${QEL_TEMPLATE}" "${QEL_OUTPUT}" @ONLY)
