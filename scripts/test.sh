#!/usr/bin/env bash
# Runs every test of the project from a clean or an existing checkout.
#   scripts/test.sh            default build, then the Debian packages (made
#                              from a clean build folder, then checked,
#                              unpacked and run), then the address+undefined
#                              and thread sanitizer builds, each with all
#                              tests, then the fuzz targets (clang) for a
#                              bounded run, then the Windows programs
#                              (mingw-w64), checked as images and run under
#                              Wine, with the developer kit
#   scripts/test.sh default    only the named presets (default, package,
#                              asan, tsan, fuzz, windows)
# Installs the Debian packages the presets need when any is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default package asan tsan fuzz windows)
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
  echo "== workflow preset: $preset"
  # The packages are made from a clean build folder (the compiler cache
  # keeps that quick).
  if [ "$preset" = package ]; then rm -rf build/package; fi
  cmake --workflow --preset "$preset"
done
