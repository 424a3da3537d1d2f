#!/usr/bin/env bash
# The Windows developer kit as a developer gets it:
#   kit_test.sh ZIP NAME WORK WLANAPI IPHLPAPI SETUPAPI
# unpacks ZIP (its top folder NAME) into WORK, checks its files and its two
# import libraries against the module definition file, builds the example
# with the cross compiler alone (only the kit's header and import library),
# and runs it under Wine beside the kit's qelwlanapi.dll and the stand-in
# DLLs of the simulated world (WLANAPI, IPHLPAPI, SETUPAPI).
# Environment: CC (x86_64-w64-mingw32-gcc), OBJDUMP (its objdump),
# LLVM_DLLTOOL, DEF (qelwlanapi.def), VERSION, QEL_WINE and the Wine
# prefix's settings (tests/windows/WineTests.cmake).
set -euo pipefail
zip=$1 name=$2 work=$3
: "${CC:?}" "${OBJDUMP:?}" "${DEF:?}" "${VERSION:?}" "${QEL_WINE:?}"
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"
cmake -E tar xf "$zip"
kit=$work/$name
[ -d "$kit" ] || fail "the archive has no top folder $name"

# Exactly these files.
expected="README.txt
bin/Run.exe
bin/qelwlanapi.dll
example/example.c
include/qelwlanapi.h
lib/libqelwlanapi.dll.a
lib/qelwlanapi.def
lib/qelwlanapi.lib"
got=$(cd "$kit" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$expected" ] || fail "kit files:
$got
expected:
$expected"
echo "kit files:"
(cd "$work" && find "$name" -type f -printf '%10s  %p\n' | LC_ALL=C sort -k2)
grep -q "qelwlanapi $VERSION for Windows" "$kit/README.txt" || fail "README names another version"

# The images: the 64-bit library, the 32-bit launcher as shipped.
"$OBJDUMP" -f "$kit/bin/qelwlanapi.dll" | grep -q "pei-x86-64" || fail "qelwlanapi.dll is not x86-64"
x86_64-w64-mingw32-objdump -f "$kit/bin/Run.exe" 2>/dev/null | grep -q "pei-i386" ||
  i686-w64-mingw32-objdump -f "$kit/bin/Run.exe" | grep -q "pei-i386" || fail "Run.exe is not the 32-bit launcher"

# Both import libraries name every export of the .def, from qelwlanapi.dll.
exports=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\) *@[0-9].*/\1/p' "$DEF" | LC_ALL=C sort)
[ -n "$exports" ] || fail "no exports read from $DEF"
for lib in libqelwlanapi.dll.a qelwlanapi.lib; do
  imported=$(nm "$kit/lib/$lib" 2>/dev/null | sed -n 's/.* [TI] __imp_\([A-Za-z_][A-Za-z0-9_]*\)$/\1/p' | LC_ALL=C sort -u)
  [ "$imported" = "$exports" ] || fail "$lib imports differ from the .def:
$(diff <(echo "$exports") <(echo "$imported"))"
  grep -aq "qelwlanapi.dll" "$kit/lib/$lib" || fail "$lib does not name qelwlanapi.dll"
done
# The Microsoft linker's library holds short import objects, as its own
# librarian writes them: every member starts with the signature 0000 ffff.
members=$(cd "$work" && mkdir members && cd members && ar x "$kit/lib/qelwlanapi.lib" && ls | wc -l)
short=0
for member in "$work"/members/*; do
  [ "$(head -c4 "$member" | od -An -tx1 | tr -d ' ')" = "0000ffff" ] && short=$((short + 1))
done
[ "$short" -eq "$(wc -l <<<"$exports")" ] ||
  fail "qelwlanapi.lib: $short short import objects among $members members, $(wc -l <<<"$exports") exports"

# The example, from the kit alone.
mkdir -p "$work/app"
"$CC" -std=c11 -Wall -Wextra -Werror "$kit/example/example.c" -I"$kit/include" -L"$kit/lib" \
  -lqelwlanapi -o "$work/app/example.exe"
"$OBJDUMP" -p "$work/app/example.exe" | grep -q "DLL Name: qelwlanapi.dll" ||
  fail "example.exe does not import qelwlanapi.dll"
# Beside it: the kit's library and the simulated world's stand-ins.
cp "$kit/bin/qelwlanapi.dll" "$4" "$5" "$6" "$work/app/"
out=$(cd "$work/app" && QEL_SCENARIO= "$QEL_WINE" example.exe 2>&1 | tr -d '\r') ||
  fail "example.exe under Wine: $out"
echo "example.exe under Wine:"
echo "$out"
grep -qx "negotiated version 1" <<<"$out" || fail "no version negotiated"
grep -q "^driver version .*, peer-to-peer yes$" <<<"$out" || fail "no driver information"
grep -qx "bsscfg index 0" <<<"$out" || fail "no bsscfg index"
rm -rf "$work"
