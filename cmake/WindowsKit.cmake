# The kit for Windows developers (windows preset): a zip archive with
# qelwlanapi.dll, its header, an import library for MinGW (the linker's, made
# from the module definition file) and one for the Microsoft linker
# (llvm-dlltool from the same .def), the CD launcher Run.exe, a README and a
# C example that builds against the kit alone (docs/packaging.md).
#   build/windows/kit/qelwlanapi-<version>-win64.zip
if(NOT WIN32 OR NOT TARGET qelwlanapi OR NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  return()
endif()

find_program(QEL_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool PATHS /usr/lib/llvm-14/bin
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT QEL_LLVM_DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool not found (scripts/install-deps.sh windows installs llvm-14)")
endif()

set(QEL_KIT_NAME qelwlanapi-${PROJECT_VERSION}-win64)
set(QEL_KIT_DIR ${CMAKE_BINARY_DIR}/kit/${QEL_KIT_NAME})
set(QEL_KIT_ZIP ${CMAKE_BINARY_DIR}/kit/${QEL_KIT_NAME}.zip)
set(QEL_KIT_DEF ${PROJECT_SOURCE_DIR}/qelwlanapi/qelwlanapi.def)
# The CD's launcher as shipped (32-bit) when the sub-build makes it.
if(QEL_X86_RUN)
  set(QEL_KIT_RUN ${QEL_X86_RUN})
  set(QEL_KIT_RUN_DEPENDS run_x86)
else()
  set(QEL_KIT_RUN $<TARGET_FILE:Run>)
  set(QEL_KIT_RUN_DEPENDS Run)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows-kit/README.txt.in
  ${CMAKE_BINARY_DIR}/kit/README.txt @ONLY NEWLINE_STYLE CRLF)

add_custom_command(OUTPUT ${QEL_KIT_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QEL_KIT_DIR} ${QEL_KIT_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QEL_KIT_DIR}/bin ${QEL_KIT_DIR}/include
    ${QEL_KIT_DIR}/lib ${QEL_KIT_DIR}/example
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qelwlanapi> ${QEL_KIT_RUN} ${QEL_KIT_DIR}/bin/
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/include/qelwlanapi.h ${QEL_KIT_DIR}/include/
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:qelwlanapi> ${QEL_KIT_DEF} ${QEL_KIT_DIR}/lib/
  # The Microsoft linker's import library, in the short import format that
  # its own librarian writes.
  COMMAND ${QEL_LLVM_DLLTOOL} -m i386:x86-64 -d ${QEL_KIT_DEF} -D qelwlanapi.dll
    -l ${QEL_KIT_DIR}/lib/qelwlanapi.lib
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/example/example.c
    ${QEL_KIT_DIR}/example/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/kit/README.txt ${QEL_KIT_DIR}/
  # Stripped of the build's debugging information, as shipped.
  COMMAND ${CMAKE_STRIP} --strip-debug ${QEL_KIT_DIR}/bin/qelwlanapi.dll ${QEL_KIT_DIR}/bin/Run.exe
  COMMAND ${CMAKE_COMMAND} -E tar cf ${QEL_KIT_ZIP} --format=zip "--mtime=2026-01-01 00:00:00 UTC"
    ${QEL_KIT_NAME}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/kit
  DEPENDS qelwlanapi ${QEL_KIT_RUN_DEPENDS} ${QEL_KIT_DEF} ${PROJECT_SOURCE_DIR}/include/qelwlanapi.h
    ${PROJECT_SOURCE_DIR}/packaging/example/example.c ${CMAKE_BINARY_DIR}/kit/README.txt
  COMMENT "Packing the Windows developer kit ${QEL_KIT_NAME}.zip"
  VERBATIM)
add_custom_target(qelwlan_kit ALL DEPENDS ${QEL_KIT_ZIP})

if(QEL_BUILD_WINE_TESTS AND COMMAND qel_wine_test)
  # The Microsoft linker's import library is tried with LLVM's linker, which
  # reads it as the Microsoft one does.
  find_program(QEL_CLANG NAMES clang-14 clang NO_CMAKE_FIND_ROOT_PATH)
  find_program(QEL_LLD_LINK NAMES lld-link-14 lld-link PATHS /usr/lib/llvm-14/bin NO_CMAKE_FIND_ROOT_PATH)
  if(NOT QEL_CLANG OR NOT QEL_LLD_LINK)
    message(FATAL_ERROR "clang or lld-link not found (scripts/install-deps.sh windows installs them)")
  endif()
  # The kit as a developer gets it: unpacked, its example built with the
  # cross compiler alone (no file of the build), run under Wine against the
  # stand-in DLLs of the simulated world.
  add_test(NAME windows_kit
    COMMAND ${PROJECT_SOURCE_DIR}/packaging/windows-kit/kit_test.sh
      ${QEL_KIT_ZIP} ${QEL_KIT_NAME} ${CMAKE_BINARY_DIR}/kit/test
      $<TARGET_FILE:qelsim> $<TARGET_FILE:qelsim_iphlpapi> $<TARGET_FILE:qelsim_setupapi>)
  # The Wine tests' settings (prefix, loader, fixture) are those of
  # tests/windows, whose variables this folder reads.
  get_directory_property(QEL_WINE_ENV DIRECTORY ${PROJECT_SOURCE_DIR}/tests/windows
    DEFINITION QEL_WINE_ENV)
  qel_wine_test(windows_kit)
  set_property(TEST windows_kit APPEND PROPERTY ENVIRONMENT
    CC=${CMAKE_C_COMPILER} OBJDUMP=${QEL_OBJDUMP} LLVM_DLLTOOL=${QEL_LLVM_DLLTOOL}
    CLANG=${QEL_CLANG} LLD_LINK=${QEL_LLD_LINK}
    DEF=${QEL_KIT_DEF} VERSION=${PROJECT_VERSION})
endif()
