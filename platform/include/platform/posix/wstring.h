// UTF-16 string helpers under the C runtime's wide names, so that code written
// for a 16-bit wchar_t compiles unchanged with char16_t, and _vsnwprintf /
// _snwprintf with the wide printf conventions of that runtime:
//   %s %ls %ws wide string, %S %hs narrow string (ANSI code page),
//   %c wide char, %C %hc narrow char, %d %i %u %x %X %o 32-bit (also with l),
//   %lld %I64d %llx 64-bit, %zu %Iu size_t, %hd short, %hhd char,
//   %p pointer as 16 upper-case hex digits, %%; flags - + space # 0;
//   width and precision as numbers or *.
// Floating-point conversions and %n are not offered; like any unknown
// conversion they end formatting: the text before them is kept (terminated
// when there is room) and -1 is returned, since their argument cannot be
// skipped safely.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<size_t>(-1))
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif

size_t wcslen(const char16_t* s);
size_t wcsnlen(const char16_t* s, size_t maxChars);
char16_t* wcschr(char16_t* s, char16_t c);
const char16_t* wcschr(const char16_t* s, char16_t c);
char16_t* wcsrchr(char16_t* s, char16_t c);
const char16_t* wcsrchr(const char16_t* s, char16_t c);
int wcscmp(const char16_t* a, const char16_t* b);

// Bounded copies with errno_t results: 0 on success; on failure dst[0] is
// set to 0 (when dst can hold it) and EINVAL or ERANGE is returned. With
// count == _TRUNCATE, wcsncpy_s copies what fits and returns STRUNCATE when
// it had to cut.
int wcsncpy_s(char16_t* dst, size_t dstChars, const char16_t* src, size_t count);
int wcscpy_s(char16_t* dst, size_t dstChars, const char16_t* src);
int wcscat_s(char16_t* dst, size_t dstChars, const char16_t* src);

// White space as the system's character type table judges it (C1_SPACE).
int iswspace(char16_t c);

// Writes at most `count` characters. Returns the length when it is below
// `count` (terminated), `count` when it is exactly `count` (not terminated),
// and -1 when the text is longer (the first `count` characters are written,
// not terminated) or on an error. A null buffer with count 0 returns the
// length the text needs.
int _vsnwprintf(char16_t* buffer, size_t count, const char16_t* format, va_list args);
int _snwprintf(char16_t* buffer, size_t count, const char16_t* format, ...);
