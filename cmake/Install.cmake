# What `cmake --install` puts in place: the library with its header, a CMake
# package (find_package(qelwlanapi) gives qelwlan::qelwlanapi), a pkg-config
# file, and the command-line client with the shared service. On POSIX the
# library runs on the platform layer and the simulated world: two libraries
# private to it, installed in a folder of its own (not the linker's search
# path) and found through a run path relative to the library ($ORIGIN).
#
# Every file belongs to one install component, and each component is one
# Debian package (cmake/Packaging.cmake):
#   runtime      libqelwlanapi1     the library and its private libraries
#   development  libqelwlanapi-dev  header, link, pkg-config file, CMake package
#   tools        qelwlan            client, service, manual pages, completion,
#                                   scenarios, the service's user units
include(CMakePackageConfigHelpers)

if(NOT TARGET qelwlanapi)
  return()
endif()

# qel_install_configured(<template> <name> <destination> <component>)
# Installs <template> as <destination>/<name>, configured when it is
# installed (not when the build is configured), so that it names the prefix
# the tree is installed under: the --prefix of `cmake --install`, /usr in
# the packages. @QEL_PREFIX@ is that prefix and @QEL_FULL_BINDIR@,
# @QEL_FULL_LIBDIR@, @QEL_FULL_INCLUDEDIR@, @QEL_FULL_DATADIR@ the install
# folders below it, all normalised; @QEL_PACKAGE_VERSION@ the version.
function(qel_install_configured template name destination component)
  set(out ${CMAKE_BINARY_DIR}/install-time/${name})
  install(CODE "
    set(QEL_TEMPLATE [[${template}]])
    set(QEL_OUTPUT [[${out}]])
    set(QEL_PACKAGE_VERSION [[${QEL_PACKAGE_VERSION}]])
    set(QEL_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
    set(QEL_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
    set(QEL_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
    set(QEL_DATADIR [[${CMAKE_INSTALL_DATADIR}]])
    include([[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ConfigureAtInstall.cmake]])
    " COMPONENT ${component})
  install(FILES ${out} DESTINATION ${destination} COMPONENT ${component})
endfunction()

# The private folder of the library's own libraries (libqelplatform.so,
# libqelsim.so), under the library folder.
set(QEL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/qelwlanapi)

if(NOT WIN32)
  # libqelwlanapi.so.1.0.0 with the SONAME libqelwlanapi.so.1 and the links
  # libqelwlanapi.so.1 (for programs) and libqelwlanapi.so (for linking).
  set_target_properties(qelwlanapi PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  # Run paths relative to the installed file, so that the tree works
  # wherever it is installed or unpacked: the library finds its private
  # folder, the private libraries each other, the programs both.
  file(RELATIVE_PATH QEL_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(qelwlanapi PROPERTIES INSTALL_RPATH "$ORIGIN/qelwlanapi")
  set_target_properties(qelplatform qelsim PROPERTIES INSTALL_RPATH "$ORIGIN")
  # The programs name the library folder too: under /usr the loader finds
  # the library there anyway, but a tree installed elsewhere or unpacked
  # from the packages runs without a library path as well.
  set(QEL_PROGRAM_RPATH "$ORIGIN/${QEL_BIN_TO_LIB};$ORIGIN/${QEL_BIN_TO_LIB}/qelwlanapi")
endif()

if(TARGET qelwlan)
  set_target_properties(qelwlan PROPERTIES INSTALL_RPATH "${QEL_PROGRAM_RPATH}")
  install(TARGETS qelwlan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  get_target_property(QEL_MAN_PAGE qelwlan QEL_MAN_PAGE)
  get_target_property(QEL_BASH_COMPLETION qelwlan QEL_BASH_COMPLETION)
  install(FILES ${QEL_BASH_COMPLETION} RENAME qelwlan
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
  # Manual pages go in compressed, as Debian installs them (gzip -9n: no
  # name or time stamp in the file, so the same page gives the same bytes).
  set(QEL_MAN_PAGES ${QEL_MAN_PAGE} ${PROJECT_SOURCE_DIR}/packaging/qelsimd.1)
  set(QEL_MAN_PAGES_GZ "")
  foreach(page ${QEL_MAN_PAGES})
    get_filename_component(name ${page} NAME)
    set(gz ${CMAKE_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND gzip -9nc ${page} > ${gz}
      DEPENDS ${page} VERBATIM)
    list(APPEND QEL_MAN_PAGES_GZ ${gz})
  endforeach()
  add_custom_target(qel_man_pages ALL DEPENDS ${QEL_MAN_PAGES_GZ})
  install(FILES ${QEL_MAN_PAGES_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  # The shipped scenarios (every scenarios/*.json of the checkout), where
  # the client and the service look a scenario name up.
  file(GLOB QEL_SHIPPED_SCENARIOS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scenarios/*.json)
  if(QEL_SHIPPED_SCENARIOS)
    install(FILES ${QEL_SHIPPED_SCENARIOS}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/qelwlan/scenarios COMPONENT tools)
  endif()
endif()
# The shared simulated service, beside the client that starts it, with its
# systemd user units (socket activation) and their settings file.
if(TARGET qelsimd)
  set_target_properties(qelsimd PROPERTIES INSTALL_RPATH "${QEL_PROGRAM_RPATH}")
  install(TARGETS qelsimd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # The unit names the program by its installed path.
  qel_install_configured(${PROJECT_SOURCE_DIR}/packaging/systemd/qelsimd.service.in
    qelsimd.service lib/systemd/user tools)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/qelsimd.socket
    DESTINATION lib/systemd/user COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/qelsimd.env
    DESTINATION ${CMAKE_INSTALL_DATADIR}/qelwlan COMPONENT tools)
endif()

install(TARGETS qelwlanapi
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
if(NOT WIN32)
  install(TARGETS qelplatform qelsim LIBRARY DESTINATION ${QEL_PRIVATE_LIBDIR} COMPONENT runtime)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/qelwlanapi.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The package names the installed files itself: the library is consumed
# through its header and exports only, so none of the build's own targets
# (platform layer, simulated world) becomes part of a consumer's build.
set(QEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qelwlanapi)
if(WIN32)
  set(QEL_LIBRARY_FILE ${CMAKE_INSTALL_BINDIR}/${CMAKE_SHARED_LIBRARY_PREFIX}qelwlanapi${CMAKE_SHARED_LIBRARY_SUFFIX})
  set(QEL_IMPORT_LIBRARY_FILE ${CMAKE_INSTALL_LIBDIR}/${CMAKE_IMPORT_LIBRARY_PREFIX}qelwlanapi${CMAKE_IMPORT_LIBRARY_SUFFIX})
else()
  set(QEL_LIBRARY_FILE ${CMAKE_INSTALL_LIBDIR}/${CMAKE_SHARED_LIBRARY_PREFIX}qelwlanapi${CMAKE_SHARED_LIBRARY_SUFFIX})
  set(QEL_IMPORT_LIBRARY_FILE "")
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qelwlanapiConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qelwlanapiConfig.cmake INSTALL_DESTINATION ${QEL_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR QEL_LIBRARY_FILE)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qelwlanapiConfigVersion.cmake
  VERSION ${QEL_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qelwlanapiConfig.cmake
  ${CMAKE_BINARY_DIR}/qelwlanapiConfigVersion.cmake DESTINATION ${QEL_CMAKE_DIR} COMPONENT development)

# The pkg-config file names the prefix it is installed under (the --prefix
# of `cmake --install`, /usr in the packages), written when it is installed:
# plain, normalised paths, and no run path (pkg-config users expect none; a
# library outside the linker's path is found through LD_LIBRARY_PATH or the
# program's own run path). For a staged or unpacked tree, pkg-config's
# PKG_CONFIG_SYSROOT_DIR puts the tree's folder in front of the paths.
qel_install_configured(${CMAKE_CURRENT_LIST_DIR}/qelwlanapi.pc.in qelwlanapi.pc
  ${CMAKE_INSTALL_LIBDIR}/pkgconfig development)
