#!/usr/bin/env bash
# Runs every test of the project from a clean or an existing checkout.
#   scripts/test.sh            default build, then a plain CMake build of the
#                              programs (CMake's default generator, Unix
#                              Makefiles, no preset: build/plain, built, not
#                              tested), then the Debian packages (made
#                              from a clean build folder, then checked,
#                              unpacked and run), then the address+undefined
#                              and thread sanitizer builds, each with all
#                              tests, then the fuzz targets (clang) for a
#                              bounded run, then the Windows programs
#                              (mingw-w64), checked as images and run under
#                              Wine, with the developer kit
#   scripts/test.sh default    only the named presets (default, plain,
#                              package, asan, tsan, fuzz, windows)
# Installs the Debian packages the presets need when any is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default plain package asan tsan fuzz windows)
scripts/install-deps.sh "${presets[@]}"

# Compiles go through ccache: a second run, or a run from another checkout of
# the project, recompiles only what changed. Paths are taken relative to the
# checkout and the build folder is left out of the hash so that checkouts in
# different places share the cache.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi

for preset in "${presets[@]}"; do
  if [ "$preset" = plain ]; then
    # What `cmake -S . -B build && cmake --build build` does, with the
    # Makefiles generator, which (unlike Ninja) cannot build a file that
    # another folder generates unless a target dependency orders it: this
    # keeps every such dependency a target one. The programs and libraries
    # only (no tests, no benchmarks), with the default preset's build type so
    # that its compiles come from the cache: a few seconds once it is warm.
    echo "== plain CMake build (Unix Makefiles, no preset): build/plain"
    cmake -S . -B build/plain -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build build/plain -j "$(nproc)" >build/plain/build.log 2>&1 || {
      tail -40 build/plain/build.log
      echo "the plain CMake build failed (build/plain/build.log)" >&2
      exit 1
    }
    continue
  fi
  echo "== workflow preset: $preset"
  # The packages are made from a clean build folder (the compiler cache
  # keeps that quick).
  if [ "$preset" = package ]; then rm -rf build/package; fi
  cmake --workflow --preset "$preset"
done
