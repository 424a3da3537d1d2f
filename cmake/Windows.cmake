# Settings of the Windows (mingw-w64) build.
enable_language(RC)
# Static checks of the images, and the Wine runs (tests/windows).
enable_testing()

# DLLs carry their plain names (qelwlanapi.dll, vyr.dll), as Windows programs
# import them; import libraries keep the lib prefix of the toolchain.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")

# The headers of header-only host libraries (nlohmann-json), without the rest
# of the host's include folder: a folder of links in the build tree.
function(qel_host_header_dir out)
  set(dir ${CMAKE_BINARY_DIR}/host-headers)
  foreach(name ${ARGN})
    find_path(found_${name} ${name} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT found_${name})
      message(FATAL_ERROR "host header folder ${name} not found in /usr/include")
    endif()
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${found_${name}}/${name} ${dir}/${name} SYMBOLIC)
  endforeach()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

if(QEL_BUILD_X86_LAUNCHER AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  # The shipped Run.exe is a 32-bit program: the same sources once more with
  # the i686 toolchain, launcher only.
  include(ExternalProject)
  set(QEL_X86_BINARY_DIR ${CMAKE_BINARY_DIR}/x86)
  set(x86_args
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/toolchains/mingw-w64-i686.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DQEL_LAUNCHER_ONLY=ON -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCHMARKS=OFF)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND x86_args -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
                         -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER})
  endif()
  ExternalProject_Add(run_x86
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${QEL_X86_BINARY_DIR}
    CMAKE_ARGS ${x86_args}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${QEL_X86_BINARY_DIR}/bin/Run.exe ${QEL_X86_BINARY_DIR}/bin/vyr.dll
    USES_TERMINAL_BUILD ON)
  set(QEL_X86_RUN ${QEL_X86_BINARY_DIR}/bin/Run.exe)
endif()
