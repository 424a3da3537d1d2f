#!/usr/bin/env bash
# Tests of the Debian packages that `cpack` made (the package preset).
#   deb_test.sh contents    every file where it belongs, control fields,
#                           nothing of the build's paths, compressed pages
#   deb_test.sh lintian     lintian on the three packages: no error, and
#                           no warning beyond those docs/packaging.md explains
#   deb_test.sh unpacked    the packages unpacked (dpkg-deb -x): the client
#                           runs from there with no library path set, and a
#                           C program builds through pkg-config and runs
#   deb_test.sh activation  the unpacked qelsimd started by
#                           systemd-socket-activate on the first program's
#                           call; two programs share its adapter
#                           (socket_activation_test.sh)
#   deb_test.sh units       systemd-analyze verify of the user units
# Environment: PACKAGE_DIR (the .deb files), VERSION, LIBDIR (the library
# folder below /usr, e.g. lib/x86_64-linux-gnu), BUILD_DIR, SOURCE_DIR,
# WORK_DIR (the test's scratch folder), CC.
set -euo pipefail
: "${PACKAGE_DIR:?}" "${VERSION:?}" "${LIBDIR:?}" "${BUILD_DIR:?}" "${SOURCE_DIR:?}" "${WORK_DIR:?}"
CC=${CC:-cc}
arch=$(dpkg --print-architecture)
runtime=$PACKAGE_DIR/libqelwlanapi1_${VERSION}_${arch}.deb
dev=$PACKAGE_DIR/libqelwlanapi-dev_${VERSION}_${arch}.deb
tools=$PACKAGE_DIR/qelwlan_${VERSION}_${arch}.deb
guid=5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B

fail() { echo "FAIL: $*" >&2; exit 1; }
# Whether the output of a command (all of it read, so that no pipe closes
# early under pipefail) matches an extended regular expression:
#   says 'PATTERN' command args...
says() { local pattern=$1 out; shift; out=$("$@" 2>&1) || true; grep -Eq -- "$pattern" <<<"$out"; }
for deb in "$runtime" "$dev" "$tools"; do
  [ -f "$deb" ] || fail "no package $deb (run cpack first: cmake --workflow --preset package)"
done
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"

# The names of a package's files, without the leading "." and folders.
files_of() { dpkg-deb --contents "$1" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}'; }
# A control field of a package.
field() { dpkg-deb --field "$1" "$2"; }

unpack_all() {
  root=$WORK_DIR/root
  mkdir -p "$root"
  for deb in "$runtime" "$dev" "$tools"; do dpkg-deb -x "$deb" "$root"; done
}

check_contents() {
  local lib=/usr/$LIBDIR
  # Exactly these files in each package (links included).
  local -a want_runtime=(
    "$lib/libqelwlanapi.so.$VERSION" "$lib/libqelwlanapi.so.1"
    "$lib/qelwlanapi/libqelplatform.so" "$lib/qelwlanapi/libqelsim.so"
    /usr/share/doc/libqelwlanapi1/copyright /usr/share/doc/libqelwlanapi1/changelog.gz)
  local -a want_dev=(
    /usr/include/qelwlanapi.h "$lib/libqelwlanapi.so" "$lib/pkgconfig/qelwlanapi.pc"
    "$lib/cmake/qelwlanapi/qelwlanapiConfig.cmake" "$lib/cmake/qelwlanapi/qelwlanapiConfigVersion.cmake"
    /usr/share/doc/libqelwlanapi-dev/copyright /usr/share/doc/libqelwlanapi-dev/changelog.gz)
  local -a want_tools=(
    /usr/bin/qelwlan /usr/bin/qelsimd
    /usr/share/man/man1/qelwlan.1.gz /usr/share/man/man1/qelsimd.1.gz
    /usr/share/bash-completion/completions/qelwlan
    /usr/lib/systemd/user/qelsimd.socket /usr/lib/systemd/user/qelsimd.service
    /usr/share/qelwlan/qelsimd.env
    /usr/share/doc/qelwlan/copyright /usr/share/doc/qelwlan/changelog.gz)
  local scenario doc
  for scenario in "$SOURCE_DIR"/scenarios/*.json; do
    [ -e "$scenario" ] && want_tools+=("/usr/share/qelwlan/scenarios/$(basename "$scenario")")
  done
  # The project's documentation with its pictures, where the manual page
  # points.
  for doc in "$SOURCE_DIR"/docs/*.md "$SOURCE_DIR"/docs/images/*; do
    [ -f "$doc" ] && want_tools+=("/usr/share/doc/qelwlan/${doc#"$SOURCE_DIR"/docs/}")
  done
  compare() {
    local deb=$1; shift
    diff <(printf '%s\n' "$@" | sort) <(files_of "$deb" | sort) >"$WORK_DIR/diff" ||
      fail "$(basename "$deb"): files differ from the expected list (< expected, > packed):
$(cat "$WORK_DIR/diff")"
  }
  compare "$runtime" "${want_runtime[@]}"
  compare "$dev" "${want_dev[@]}"
  compare "$tools" "${want_tools[@]}"

  local deb all
  for deb in "$runtime" "$dev" "$tools"; do
    all=$(dpkg-deb --contents "$deb")
    # Owned by root, folders and programs 0755, other files 0644.
    awk '$2 != "root/root" {print; bad=1} END {exit bad}' <<<"$all" ||
      fail "$(basename "$deb"): files not owned by root"
    awk '$1 !~ /^(drwxr-xr-x|-rwxr-xr-x|-rw-r--r--|lrwxrwxrwx)$/ {print; bad=1} END {exit bad}' <<<"$all" ||
      fail "$(basename "$deb"): unexpected modes"
    [ "$(field "$deb" Version)" = "$VERSION" ] || fail "$(basename "$deb"): version $(field "$deb" Version)"
  done

  # The library's links: the SONAME for programs, the bare name for linking.
  local listing
  listing=$(dpkg-deb --contents "$runtime")
  grep -q "libqelwlanapi.so.1 -> libqelwlanapi.so.$VERSION" <<<"$listing" ||
    fail "libqelwlanapi.so.1 is not a link to libqelwlanapi.so.$VERSION"
  listing=$(dpkg-deb --contents "$dev")
  grep -q "libqelwlanapi.so -> libqelwlanapi.so.1" <<<"$listing" ||
    fail "libqelwlanapi.so is not a link to libqelwlanapi.so.1"

  # Dependencies computed from the binaries (the C library at least), and
  # on the library package at exactly this version.
  says "libc6 \(>=" field "$runtime" Depends || fail "libqelwlanapi1 Depends: $(field "$runtime" Depends)"
  says "libc6 \(>=" field "$tools" Depends || fail "qelwlan Depends: $(field "$tools" Depends)"
  says "libqelwlanapi1 \(= $VERSION\)" field "$tools" Depends || fail "qelwlan Depends: $(field "$tools" Depends)"
  says "libqelwlanapi1 \(= $VERSION\)" field "$dev" Depends || fail "libqelwlanapi-dev Depends: $(field "$dev" Depends)"
  # The library's shlibs entry, so that programs built against it depend on it.
  mkdir -p "$WORK_DIR/control"
  dpkg-deb -e "$runtime" "$WORK_DIR/control"
  grep -qx "libqelwlanapi 1 libqelwlanapi1 (>= $VERSION)" "$WORK_DIR/control/shlibs" ||
    fail "shlibs: $(cat "$WORK_DIR/control/shlibs" 2>/dev/null)"

  unpack_all
  # Man pages gzip-compressed (as Debian installs them), and readable.
  local page
  for page in qelwlan qelsimd; do
    says "gzip compressed" file -b "$root/usr/share/man/man1/$page.1.gz" || fail "$page.1.gz is not gzip"
    says '^\.TH ' zcat "$root/usr/share/man/man1/$page.1.gz" || fail "$page.1.gz is not a manual page"
  done
  # The manual page points to the documentation the package holds, and
  # every page it names is there.
  local man_text
  man_text=$(zcat "$root/usr/share/man/man1/qelwlan.1.gz" | sed 's/\\-/-/g')
  grep -q '/usr/share/doc/qelwlan/' <<<"$man_text" || fail "qelwlan.1 does not point to /usr/share/doc/qelwlan/"
  for doc in $(grep -oE '[a-z-]+\.md' <<<"$man_text" | sort -u); do
    [ -f "$root/usr/share/doc/qelwlan/$doc" ] || fail "qelwlan.1 names $doc, which the package lacks"
  done
  local first
  first=$(zcat "$root/usr/share/doc/qelwlan/changelog.gz" | sed -n 1p)
  [[ $first == "qelwlan ($VERSION) "* ]] || fail "changelog does not start with $VERSION: $first"

  # Nothing of the build: no path of the build or source folder in any
  # file, run paths relative ($ORIGIN) only, the binaries stripped.
  if grep -rlF -e "$BUILD_DIR" -e "$SOURCE_DIR" "$root" >"$WORK_DIR/leaks"; then
    fail "files name the build's folders: $(cat "$WORK_DIR/leaks")"
  fi
  local elf runpath elves=0
  while IFS= read -r elf; do
    [ "$(head -c4 "$elf" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    elves=$((elves + 1))
    runpath=$(readelf -d "$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    case "$runpath" in
      "" | '$ORIGIN'*) ;;
      *) fail "$elf: run path $runpath" ;;
    esac
    says '\.debug_info' readelf -S "$elf" && fail "$elf: not stripped"
    says '\(RPATH\)' readelf -d "$elf" && fail "$elf: RPATH instead of RUNPATH"
  done < <(find "$root" -type f)
  [ "$elves" -eq 5 ] || fail "$elves ELF files packed, expected 5 (two programs, three libraries)"

  # The pkg-config file: normalised paths under /usr, no run path.
  local pc=$root/usr/$LIBDIR/pkgconfig/qelwlanapi.pc
  grep -qx "libdir=/usr/$LIBDIR" "$pc" || fail "pkg-config libdir: $(grep libdir= "$pc")"
  grep -q -- "rpath" "$pc" && fail "pkg-config file names a run path: $(grep Libs "$pc")"
  grep -q '\.\.' "$pc" && fail "pkg-config file has an unnormalised path: $(cat "$pc")"
  echo "contents of the three packages as expected"
}

check_lintian() {
  # Tags docs/packaging.md explains (packaging/lintian-explained.txt);
  # every other warning or error fails.
  local explained=$SOURCE_DIR/packaging/lintian-explained.txt
  lintian --tag-display-limit 0 "$runtime" "$dev" "$tools" >"$WORK_DIR/lintian" 2>&1 || true
  cat "$WORK_DIR/lintian"
  grep -q '^E: ' "$WORK_DIR/lintian" && fail "lintian reports errors"
  local tag bad=0
  while read -r tag; do
    grep -qx "$tag" <(grep -v '^#' "$explained" | awk '{print $1}') || {
      echo "unexplained lintian warning: $tag" >&2
      bad=1
    }
  done < <(sed -n 's/^W: [^:]*: \([^ ]*\).*/\1/p' "$WORK_DIR/lintian" | sort -u)
  [ $bad -eq 0 ] || fail "lintian warnings not explained in docs/packaging.md"
  echo "lintian: no errors, every warning explained"
}

check_unpacked() {
  unpack_all
  # The client finds its libraries through its run path alone.
  local out
  out=$(env -u LD_LIBRARY_PATH QEL_SIM=embedded "$root/usr/bin/qelwlan" --version)
  [ "$out" = "qelwlan $VERSION" ] || fail "qelwlan --version: $out"
  out=$(env -u LD_LIBRARY_PATH QEL_SIM=embedded QEL_SCENARIO= "$root/usr/bin/qelwlan" discover)
  echo "$out"
  grep -q "02:2a:11:00:00:01" <<<"$out" || fail "discover found no peer: $out"
  # The ELF loader names no library outside the tree or the system.
  env -u LD_LIBRARY_PATH ldd "$root/usr/bin/qelwlan" "$root/usr/bin/qelsimd" >"$WORK_DIR/ldd"
  grep -q "not found" "$WORK_DIR/ldd" && fail "unresolved libraries: $(cat "$WORK_DIR/ldd")"
  grep "libqel" "$WORK_DIR/ldd" | grep -v -- "=> $root/" &&
    fail "project libraries found outside the unpacked tree"

  # A C program through pkg-config against the unpacked -dev package.
  local flags
  flags=$(PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$root/usr/$LIBDIR/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" \
          PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 \
          pkg-config --cflags --libs qelwlanapi)
  echo "pkg-config: $flags"
  [ "$(PKG_CONFIG_LIBDIR="$root/usr/$LIBDIR/pkgconfig" pkg-config --modversion qelwlanapi)" = "$VERSION" ] ||
    fail "pkg-config version"
  # shellcheck disable=SC2086
  "$CC" -std=c11 -Wall -Wextra -Werror "$SOURCE_DIR/packaging/example/example.c" $flags -o "$WORK_DIR/example"
  # The library is not installed on this machine: the program is told where
  # the unpacked one is (the library itself finds its private folder).
  out=$(LD_LIBRARY_PATH="$root/usr/$LIBDIR" QEL_SIM=embedded QEL_SCENARIO= "$WORK_DIR/example")
  echo "$out"
  grep -q "^negotiated version 1$" <<<"$out" || fail "example: $out"
  grep -q "^bsscfg index " <<<"$out" || fail "example: $out"
  # Every shipped scenario is found by its name from the unpacked tree
  # (beside the programs, ../share/qelwlan/scenarios) and loads.
  local scenario name socket_dir=$WORK_DIR/run/qelsim
  mkdir -p "$socket_dir"
  chmod 700 "$WORK_DIR/run" "$socket_dir"
  for scenario in "$root"/usr/share/qelwlan/scenarios/*.json; do
    [ -e "$scenario" ] || continue
    name=$(basename "$scenario" .json)
    out=$(QEL_SIM_SOCKET=$socket_dir/socket QEL_SIM= QEL_SCENARIO= "$root/usr/bin/qelwlan" sim start --scenario "$name" 2>&1) ||
      fail "sim start --scenario $name: $out"
    out=$(QEL_SIM_SOCKET=$socket_dir/socket QEL_SIM= "$root/usr/bin/qelwlan" sim status 2>&1)
    QEL_SIM_SOCKET=$socket_dir/socket QEL_SIM= "$root/usr/bin/qelwlan" sim stop >/dev/null ||
      fail "sim stop after $name"
    grep -q "^Scenario: .*usr/share/qelwlan/scenarios/$name.json" <<<"$out" || fail "scenario $name: $out"
    echo "shipped scenario $name: loaded from the unpacked tree"
  done
  echo "unpacked packages: client and pkg-config program run"
}

check_activation() {
  unpack_all
  unset LD_LIBRARY_PATH
  # The example program, built against the -dev package, is the second
  # program; it finds the unpacked library through LD_LIBRARY_PATH.
  local flags
  flags=$(PKG_CONFIG_LIBDIR="$root/usr/$LIBDIR/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" \
          PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 pkg-config --cflags --libs qelwlanapi)
  # shellcheck disable=SC2086
  "$CC" -std=c11 "$SOURCE_DIR/packaging/example/example.c" $flags -o "$WORK_DIR/example"
  # As the unit starts it: the scenario of the shipped settings file (empty:
  # the embedded default), always one argument.
  local scenario
  scenario=$(sed -n 's/^QELSIMD_SCENARIO=//p' "$root/usr/share/qelwlan/qelsimd.env")
  "$SOURCE_DIR/packaging/tests/socket_activation_test.sh" "$root/usr/bin/qelsimd" "$root/usr/bin/qelwlan" \
    "$WORK_DIR/activation" "$scenario" env LD_LIBRARY_PATH="$root/usr/$LIBDIR" "$WORK_DIR/example"
}

check_units() {
  # The units as an installed tree has them: ExecStart names that tree's
  # qelsimd, which verify checks is there.
  local prefix=$WORK_DIR/prefix
  cmake --install "$BUILD_DIR" --prefix "$prefix" --component tools >/dev/null
  local units=$prefix/lib/systemd/user
  grep -qx "ExecStart=$prefix/bin/qelsimd --scenario \${QELSIMD_SCENARIO}" "$units/qelsimd.service" ||
    fail "ExecStart: $(grep ExecStart "$units/qelsimd.service")"
  # The user manager's settings need a runtime folder, even offline.
  mkdir -p "$WORK_DIR/xdg-runtime"
  chmod 700 "$WORK_DIR/xdg-runtime"
  XDG_RUNTIME_DIR=$WORK_DIR/xdg-runtime SYSTEMD_LOG_LEVEL=warning systemd-analyze --user verify --man=no \
    "$units/qelsimd.socket" "$units/qelsimd.service" >"$WORK_DIR/verify" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$WORK_DIR/verify")"
  # Anything it says about our units is a finding too.
  grep -q "qelsimd" "$WORK_DIR/verify" && fail "systemd-analyze verify: $(cat "$WORK_DIR/verify")"
  grep -qx "ListenSequentialPacket=%t/qelsim/socket" "$units/qelsimd.socket" || fail "socket path"
  grep -qx "SocketMode=0600" "$units/qelsimd.socket" || fail "socket mode"
  grep -qx "DirectoryMode=0700" "$units/qelsimd.socket" || fail "folder mode"
  echo "systemd-analyze verify accepts the user units"
}

case "${1:-}" in
  contents) check_contents ;;
  lintian) check_lintian ;;
  unpacked) check_unpacked ;;
  activation) check_activation ;;
  units) check_units ;;
  *) echo "usage: $0 contents|lintian|unpacked|activation|units" >&2; exit 2 ;;
esac
rm -rf "$WORK_DIR"
