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

# `cmake --install` copies what the build made. Were one of those files
# missing (the build not run, or only some of its targets built), the copy
# would stop half-way and leave a half-filled prefix; so the first rule
# checks every such file of the components being installed and stops before
# anything is copied, naming what is missing and the target that builds it
# all (qel_programs, which scripts/qelwlan builds). Each rule that installs
# a built file names it with qel_install_input(<component> <file>...);
# the check's script is written once the whole project is configured.
set(QEL_INSTALL_INPUTS ${CMAKE_BINARY_DIR}/install-time/inputs.cmake)
install(CODE "
  include([[${QEL_INSTALL_INPUTS}]])
  include([[${CMAKE_CURRENT_LIST_DIR}/CheckInstallInputs.cmake]])
  " ALL_COMPONENTS)
function(qel_install_input component)
  set_property(GLOBAL APPEND PROPERTY QEL_INSTALL_COMPONENTS ${component})
  set_property(GLOBAL APPEND PROPERTY QEL_INSTALL_INPUTS_${component} ${ARGN})
endfunction()
function(qel_write_install_inputs)
  get_property(components GLOBAL PROPERTY QEL_INSTALL_COMPONENTS)
  list(REMOVE_DUPLICATES components)
  set(text "# What the install rules copy from the build, by component (cmake/Install.cmake).\n")
  string(APPEND text "set(QEL_BUILD_DIR [[${CMAKE_BINARY_DIR}]])\n")
  string(APPEND text "set(QEL_INPUT_COMPONENTS ${components})\n")
  foreach(component ${components})
    get_property(inputs GLOBAL PROPERTY QEL_INSTALL_INPUTS_${component})
    string(APPEND text "set(QEL_INPUTS_${component}")
    foreach(input ${inputs})
      string(APPEND text "\n  [[${input}]]")
    endforeach()
    string(APPEND text ")\n")
  endforeach()
  file(GENERATE OUTPUT ${QEL_INSTALL_INPUTS} CONTENT "${text}")
endfunction()
# Once the top folder's list is read (cmake/Packaging.cmake adds inputs too).
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qel_write_install_inputs)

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
  get_target_property(QEL_MAN_PAGE_GZ qelwlan QEL_MAN_PAGE_GZ)
  get_target_property(QEL_BASH_COMPLETION qelwlan QEL_BASH_COMPLETION)
  install(FILES ${QEL_BASH_COMPLETION} RENAME qelwlan
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
  # Manual pages go in compressed, as Debian installs them (gzip -9n: no
  # name or time stamp in the file, so the same page gives the same bytes).
  # The client's page is made beside the client (tools/qelwlan), the
  # service's from its source here.
  set(QEL_SIMD_MAN_PAGE_GZ ${CMAKE_BINARY_DIR}/man/qelsimd.1.gz)
  add_custom_command(OUTPUT ${QEL_SIMD_MAN_PAGE_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/qelsimd.1 > ${QEL_SIMD_MAN_PAGE_GZ}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/qelsimd.1 VERBATIM)
  add_custom_target(qel_man_pages ALL DEPENDS ${QEL_SIMD_MAN_PAGE_GZ})
  install(FILES ${QEL_MAN_PAGE_GZ} ${QEL_SIMD_MAN_PAGE_GZ}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  qel_install_input(tools $<TARGET_FILE:qelwlan> ${QEL_MAN_PAGE_GZ} ${QEL_SIMD_MAN_PAGE_GZ}
    ${QEL_BASH_COMPLETION})
  # The project's documentation (docs/*.md with their pictures), where the
  # manual page points: /usr/share/doc/qelwlan in the package.
  file(GLOB QEL_DOC_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
  install(FILES ${QEL_DOC_PAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/images DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT tools)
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
  qel_install_input(tools $<TARGET_FILE:qelsimd>)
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
qel_install_input(runtime $<TARGET_FILE:qelwlanapi>)
qel_install_input(development $<TARGET_FILE:qelwlanapi>)
if(NOT WIN32)
  install(TARGETS qelplatform qelsim LIBRARY DESTINATION ${QEL_PRIVATE_LIBDIR} COMPONENT runtime)
  qel_install_input(runtime $<TARGET_FILE:qelplatform> $<TARGET_FILE:qelsim>)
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

# What a user of the checkout runs and installs, without the tests and
# benchmarks: the library, the client and the service with their manual
# pages and completion, and the C demo programs the README and docs name
# (built with the tests); defined last, once every one of them is.
# scripts/qelwlan builds this target, so that every command of the README
# and `cmake --install` work on a fresh clone.
add_custom_target(qel_programs)
foreach(target qelwlanapi qelwlan qelsimd qelwlan_docs qel_man_pages
        peer_link_demo discovery_demo elements_demo frames_demo link_params_demo)
  if(TARGET ${target})
    add_dependencies(qel_programs ${target})
  endif()
endforeach()
