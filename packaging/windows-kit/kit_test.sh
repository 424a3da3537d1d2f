#!/usr/bin/env bash
# The Windows developer kit as a developer gets it:
#   kit_test.sh ZIP NAME WORK WLANAPI IPHLPAPI SETUPAPI
# unpacks ZIP (its top folder NAME) into WORK, checks its files and its two
# import libraries against the module definition file, builds the example
# with the cross compiler alone (only the kit's header and import library),
# and runs it under Wine beside the kit's qelwlanapi.dll and the stand-in
# DLLs of the simulated world (WLANAPI, IPHLPAPI, SETUPAPI).
# Environment: CC (x86_64-w64-mingw32-gcc), OBJDUMP (its objdump),
# LLVM_DLLTOOL, CLANG, LLD_LINK, DEF (qelwlanapi.def), VERSION, QEL_WINE
# and the Wine
# prefix's settings (tests/windows/WineTests.cmake).
set -euo pipefail
zip=$1 name=$2 work=$3
: "${CC:?}" "${OBJDUMP:?}" "${DEF:?}" "${VERSION:?}" "${QEL_WINE:?}" "${LLVM_DLLTOOL:?}" "${CLANG:?}" "${LLD_LINK:?}"
fail() { echo "FAIL: $*" >&2; exit 1; }
# Whether the output of a command (all of it read, so that no pipe closes
# early under pipefail) matches an extended regular expression:
#   says 'PATTERN' command args...
says() { local pattern=$1 out; shift; out=$("$@" 2>&1) || true; grep -Eq -- "$pattern" <<<"$out"; }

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
says "pei-x86-64" "$OBJDUMP" -f "$kit/bin/qelwlanapi.dll" || fail "qelwlanapi.dll is not x86-64"
says "pei-i386" "$OBJDUMP" -f "$kit/bin/Run.exe" || fail "Run.exe is not the 32-bit launcher"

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
# librarian writes them: one per export, each starting with the signature
# 0000 ffff, version 0 and the x86-64 machine (8664).
short=$(ar p "$kit/lib/qelwlanapi.lib" | od -An -v -tx1 | tr -d ' \n' | grep -o "0000ffff00006486" | wc -l)
[ "$short" -eq "$(wc -l <<<"$exports")" ] ||
  fail "qelwlanapi.lib: $short short import objects, $(wc -l <<<"$exports") exports"

# The example, from the kit alone.
mkdir -p "$work/app"
"$CC" -std=c11 -Wall -Wextra -Werror "$kit/example/example.c" -I"$kit/include" -L"$kit/lib" \
  -lqelwlanapi -o "$work/app/example.exe"
says "DLL Name: qelwlanapi.dll" "$OBJDUMP" -p "$work/app/example.exe" ||
  fail "example.exe does not import qelwlanapi.dll"
# The README's MinGW line, as written, in this (Linux) shell from the kit's
# folder, with the cross compiler the test was given.
readme_line=$(tr -d '\r' <"$kit/README.txt" | sed -n 's/^  x86_64-w64-mingw32-gcc /x86_64-w64-mingw32-gcc /p')
[ -n "$readme_line" ] || fail "README.txt has no MinGW command line"
(cd "$kit" && CC_OF_TEST=$CC bash -c "set -e; x86_64-w64-mingw32-gcc() { \"\$CC_OF_TEST\" \"\$@\"; }; $readme_line") ||
  fail "the README's line fails in a Linux shell: $readme_line"
[ -f "$kit/example.exe" ] || fail "the README's line made no example.exe: $readme_line"
rm "$kit/example.exe"
# Beside it: the kit's library and the simulated world's stand-ins.
cp "$kit/bin/qelwlanapi.dll" "$4" "$5" "$6" "$work/app/"
out=$(cd "$work/app" && QEL_SCENARIO= "$QEL_WINE" example.exe 2>&1 | tr -d '\r') ||
  fail "example.exe under Wine: $out"
echo "example.exe under Wine:"
echo "$out"
grep -qx "negotiated version 1" <<<"$out" || fail "no version negotiated"
grep -q "^driver version .*, peer-to-peer yes$" <<<"$out" || fail "no driver information"
grep -qx "bsscfg index 0" <<<"$out" || fail "no bsscfg index"

# The Microsoft linker's import library, used by a linker that reads it as
# the Microsoft one does (lld-link): a program without any C runtime,
# compiled for the Microsoft ABI, linked against qelwlanapi.lib alone (and
# an import library of kernel32.dll for ExitProcess), run under Wine.
mkdir -p "$work/msvc/include"
printf '#include <stddef.h>\n' >"$work/msvc/include/wchar.h"  # wchar_t only
cat >"$work/msvc/linked.c" <<'PROGRAM'
#include "qelwlanapi.h"
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
void __stdcall entry(void) {
  uint32_t negotiated = 0;
  unsigned int code = 1;
  if (QelWlanInitialize(QELWLAN_VERSION_1, &negotiated) == QELWLANERR_OK) {
    code = negotiated == 1 ? 0 : 2;
    QelWlanDeinitialize();
  }
  ExitProcess(code);
}
PROGRAM
printf 'LIBRARY kernel32.dll\nEXPORTS\nExitProcess\n' >"$work/msvc/kernel32.def"
"$LLVM_DLLTOOL" -m i386:x86-64 -d "$work/msvc/kernel32.def" -l "$work/msvc/kernel32.lib"
"$CLANG" --target=x86_64-pc-windows-msvc -ffreestanding -std=c11 -Wall -Werror -c \
  -I"$work/msvc/include" -I"$kit/include" "$work/msvc/linked.c" -o "$work/msvc/linked.obj"
"$LLD_LINK" /nologo /nodefaultlib /entry:entry /subsystem:console "/out:$work/app/msvc_linked.exe" \
  "$work/msvc/linked.obj" "$kit/lib/qelwlanapi.lib" "$work/msvc/kernel32.lib"
(cd "$work/app" && QEL_SCENARIO= "$QEL_WINE" msvc_linked.exe) ||
  fail "the program linked against qelwlanapi.lib failed under Wine (exit $?)"
echo "a program linked by lld-link against qelwlanapi.lib ran under Wine: version 1 negotiated"
rm -rf "$work"
