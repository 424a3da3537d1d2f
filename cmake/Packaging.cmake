# Debian packages of the Linux build, made by CPack's DEB generator from the
# install components of cmake/Install.cmake (docs/packaging.md):
#   libqelwlanapi1     runtime      the library and its private libraries
#   libqelwlanapi-dev  development  header, .so link, pkg-config file, CMake package
#   qelwlan            tools        client, qelsimd, manual pages, completion,
#                                   scenarios, the service's systemd user units
# `cmake --workflow --preset package` configures, builds, packs and tests them.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsKit.cmake)
  return()
endif()
if(NOT TARGET qelwlanapi OR NOT TARGET qelwlan OR NOT TARGET qelsimd)
  return()
endif()

set(QEL_DEB_RUNTIME libqelwlanapi${PROJECT_VERSION_MAJOR})
set(QEL_DEB_DEV libqelwlanapi-dev)
set(QEL_DEB_TOOLS qelwlan)

# qelsimd as the user unit starts it (socket activation), in every build
# with tests, so that the sanitizer builds run it too.
if(QEL_BUILD_TESTS)
  find_program(QEL_SOCKET_ACTIVATE systemd-socket-activate REQUIRED)
  add_test(NAME service_socket_activation
    COMMAND ${PROJECT_SOURCE_DIR}/packaging/tests/socket_activation_test.sh
      $<TARGET_FILE:qelsimd> $<TARGET_FILE:qelwlan>
      ${CMAKE_BINARY_DIR}/packaging/socket_activation_run "")
  set_tests_properties(service_socket_activation PROPERTIES TIMEOUT 120)
endif()

# The changelog's latest entry is the version being packed: a version
# change without its changelog entry stops the configure step here.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog QEL_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT QEL_CHANGELOG_TOP MATCHES "^qelwlan \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line is not a changelog entry: ${QEL_CHANGELOG_TOP}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the latest entry is ${CMAKE_MATCH_1}, the project is "
    "${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION}")
endif()

# Each package's /usr/share/doc/<package>: the copyright file and the
# changelog, compressed as Debian keeps it (gzip -9n).
set(QEL_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${QEL_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${QEL_CHANGELOG_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(qel_package_changelog ALL DEPENDS ${QEL_CHANGELOG_GZ})
add_dependencies(qel_programs qel_package_changelog)
foreach(pair runtime:${QEL_DEB_RUNTIME} development:${QEL_DEB_DEV} tools:${QEL_DEB_TOOLS})
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${QEL_CHANGELOG_GZ}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  qel_install_input(${component} ${QEL_CHANGELOG_GZ})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qelwlan)
set(CPACK_PACKAGE_VENDOR "qelwlan developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "qelwlan maintainers <maintainers@users.noreply.c-seed-ac46fe18.example>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_COMPONENTS_GROUPING IGNORE)
# Shipped binaries carry no debugging information.
set(CPACK_STRIP_FILES ON)
# Dependencies from the binaries (dpkg-shlibdeps); the project's own
# libraries are looked up in the build's folder, and the packages of this
# build depend on each other at exactly this version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Directories in the archives: root's, mode 0755, as dpkg expects.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QEL_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The loader's cache is refreshed through dpkg's ldconfig trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${QEL_DEB_DEV})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${QEL_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)

include(CPack)
cpack_add_component(runtime DISPLAY_NAME "qelwlanapi library"
  DESCRIPTION "Wi-Fi Direct and Wi-Fi Display operations on a wireless adapter (library)
qelwlanapi gives applications a flat C interface to the Wi-Fi Direct and
Wi-Fi Display operations of a PCI wireless adapter: peer discovery,
received frames, information elements, vendor elements, peer link state,
frame retry limits and Wi-Fi Display channels.

On Linux the library runs against a simulated adapter, its driver and the
wireless service. This package holds the shared library and its private
libraries (the platform layer and the simulated world).")
cpack_add_component(development DISPLAY_NAME "qelwlanapi development files" DEPENDS runtime
  DESCRIPTION "Wi-Fi Direct and Wi-Fi Display operations on a wireless adapter (development)
qelwlanapi gives applications a flat C interface to the Wi-Fi Direct and
Wi-Fi Display operations of a PCI wireless adapter.

This package holds the C header, the link to the library, a pkg-config
file and a CMake package (find_package(qelwlanapi), target
qelwlan::qelwlanapi).")
cpack_add_component(tools DISPLAY_NAME "qelwlan client and simulated service" DEPENDS runtime
  DESCRIPTION "command-line client of the qelwlanapi wireless adapter library
qelwlan reaches every operation of the qelwlanapi library from the command
line: interfaces, peer discovery, device lists, information elements,
vendor elements, peer link state, retry limits and channels.

This package also holds qelsimd, the simulated adapter as one service that
all programs of a user share, with systemd user units that start it on
demand (socket activation), the shipped scenarios, the manual pages and the
bash completion.")

if(QEL_BUILD_PACKAGE_TESTS)
  enable_testing()
  add_subdirectory(${PROJECT_SOURCE_DIR}/packaging/tests ${CMAKE_BINARY_DIR}/packaging/tests)
endif()
