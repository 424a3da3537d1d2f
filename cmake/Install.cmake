# What `cmake --install` puts in place: the library with its header, a CMake
# package (find_package(qelwlanapi) gives qelwlan::qelwlanapi), a pkg-config
# file, and the command-line client. On POSIX the library runs on the
# platform layer and the simulated world, which are installed beside it.
include(CMakePackageConfigHelpers)

if(NOT TARGET qelwlanapi)
  return()
endif()

# Installed programs and libraries find the project's libraries in the
# library folder, wherever the tree is installed.
file(RELATIVE_PATH QEL_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(QEL_RUNTIME_TARGETS qelwlanapi)
if(NOT WIN32)
  list(APPEND QEL_RUNTIME_TARGETS qelplatform qelsim)
  set_target_properties(${QEL_RUNTIME_TARGETS} PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
if(NOT WIN32)
  # libqelwlanapi.so.1.0.0 with the SONAME libqelwlanapi.so.1 and the links
  # libqelwlanapi.so.1 (for programs) and libqelwlanapi.so (for linking).
  set_target_properties(qelwlanapi PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
if(TARGET qelwlan)
  set_target_properties(qelwlan PROPERTIES INSTALL_RPATH "$ORIGIN/${QEL_BIN_TO_LIB}")
  install(TARGETS qelwlan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  get_target_property(QEL_MAN_PAGE qelwlan QEL_MAN_PAGE)
  get_target_property(QEL_BASH_COMPLETION qelwlan QEL_BASH_COMPLETION)
  install(FILES ${QEL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${QEL_BASH_COMPLETION} RENAME qelwlan
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
# The shared simulated service, beside the client that starts it.
if(TARGET qelsimd)
  set_target_properties(qelsimd PROPERTIES INSTALL_RPATH "$ORIGIN/${QEL_BIN_TO_LIB}")
  install(TARGETS qelsimd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(TARGETS qelwlanapi
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(NOT WIN32)
  install(TARGETS qelplatform qelsim LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/qelwlanapi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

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
  ${CMAKE_BINARY_DIR}/qelwlanapiConfigVersion.cmake DESTINATION ${QEL_CMAKE_DIR})

file(RELATIVE_PATH QEL_PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QEL_PC_PREFIX_FROM_PCDIR "${QEL_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/qelwlanapi.pc.in ${CMAKE_BINARY_DIR}/qelwlanapi.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/qelwlanapi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
