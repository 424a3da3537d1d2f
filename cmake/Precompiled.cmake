# Precompiled headers for targets whose many small sources spend much of
# their compile time parsing the same large headers: the tests (GoogleTest,
# GoogleMock, the standard library). Not for code that mostly instantiates
# templates: a header of CLI11 or nlohmann-json precompiled with debug
# information is over 100 MB, and loading it costs a small file more than
# parsing what it needs.
# Off by default: a cold build gains about 1 s of CPU per test file, but the
# precompiled header is not byte-for-byte the same from one build folder to
# the next, so ccache misses every test compile that uses it, and a build
# with a warm cache then recompiles all tests.
option(QEL_PRECOMPILED_HEADERS "Precompile the tests' shared headers" OFF)

# ccache caches compiles that use a precompiled header only when told that
# the header's macros and time stamps may be trusted; without this every
# such compile would miss the cache. The setting goes to ccache through the
# launcher itself, so that it holds however the build was started.
if(QEL_PRECOMPILED_HEADERS)
  foreach(lang C CXX)
    if(NOT DEFINED CMAKE_${lang}_COMPILER_LAUNCHER AND DEFINED ENV{CMAKE_${lang}_COMPILER_LAUNCHER})
      set(CMAKE_${lang}_COMPILER_LAUNCHER $ENV{CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
    if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
      set(sloppiness pch_defines,time_macros,include_file_mtime,include_file_ctime)
      if(DEFINED ENV{CCACHE_SLOPPINESS} AND NOT "$ENV{CCACHE_SLOPPINESS}" STREQUAL "")
        string(PREPEND sloppiness "$ENV{CCACHE_SLOPPINESS},")
      endif()
      find_program(QEL_ENV_PROGRAM env REQUIRED)
      set(CMAKE_${lang}_COMPILER_LAUNCHER
          ${QEL_ENV_PROGRAM} CCACHE_SLOPPINESS=${sloppiness} ${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()
endif()

# qel_precompile_headers(<target> <header>...)
# Precompiles the given headers (<...> names) for the target's C++ sources.
function(qel_precompile_headers target)
  if(QEL_PRECOMPILED_HEADERS)
    list(TRANSFORM ARGN REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# qel_reuse_precompiled_headers(<target> <from>)
# Uses the header precompiled for <from>: one precompile serves many
# targets compiled with the same flags.
function(qel_reuse_precompiled_headers target from)
  if(QEL_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
