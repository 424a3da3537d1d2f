#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; does nothing
# when all of them are present. Needs root (or sudo) only when it installs.
#   scripts/install-deps.sh            everything
#   scripts/install-deps.sh <preset>…  what the named presets need (the
#                                      windows preset adds the mingw-w64
#                                      cross compilers, wine64, a virtual
#                                      display and imagemagick, and the LLVM tools for
#                                      the developer kit; the package
#                                      preset adds the Debian packaging
#                                      tools and lintian)
set -euo pipefail
# libsystemd-dev: qelsimd takes the socket of the service manager through
# libsystemd; systemd: the tests start qelsimd as its user unit would
# (systemd-socket-activate) and check the units (systemd-analyze).
# make: the plain CMake build of scripts/test.sh (Unix Makefiles).
# util-linux: run as root, a service test runs qelsimd as another user
# (setpriv), whom a process limit binds.
packages=(cmake ninja-build make g++ gcc pkg-config libgtest-dev libgmock-dev
          libbenchmark-dev nlohmann-json3-dev libcli11-dev
          clang libclang-rt-14-dev pciutils valgrind ccache libunistring-dev
          tshark libsystemd-dev systemd man-db util-linux)
# No wine32: these machines run no 32-bit code; the 32-bit Run.exe is checked
# as an image only.
windows_packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
                  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
                  wine64 xvfb xauth imagemagick clang llvm-14 lld-14)
# The package preset: CPack's DEB generator (dpkg-shlibdeps of dpkg-dev,
# file), lintian, and git for the test of a fresh clone.
package_packages=(dpkg-dev file lintian git)
if [ $# -eq 0 ]; then
  packages+=("${windows_packages[@]}" "${package_packages[@]}")
else
  for preset in "$@"; do
    [ "$preset" = windows ] && packages+=("${windows_packages[@]}")
    [ "$preset" = package ] && packages+=("${package_packages[@]}")
  done
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
# tshark asks whether non-root users may capture; the answer is no.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $sudo debconf-set-selections 2>/dev/null || true
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
