// UTF-16 string helpers with the C runtime's wide names.
#include "platform/posix/wstring.h"

#include <cerrno>
#include <cstring>

size_t wcslen(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

size_t wcsnlen(const char16_t* s, size_t maxChars) {
  size_t n = 0;
  while (n < maxChars && s[n] != 0) ++n;
  return n;
}

const char16_t* wcschr(const char16_t* s, char16_t c) {
  for (;; ++s) {
    if (*s == c) return s;
    if (*s == 0) return nullptr;
  }
}

char16_t* wcschr(char16_t* s, char16_t c) {
  return const_cast<char16_t*>(wcschr(static_cast<const char16_t*>(s), c));
}

const char16_t* wcsrchr(const char16_t* s, char16_t c) {
  const char16_t* last = nullptr;
  for (;; ++s) {
    if (*s == c) last = s;
    if (*s == 0) return last;
  }
}

char16_t* wcsrchr(char16_t* s, char16_t c) {
  return const_cast<char16_t*>(wcsrchr(static_cast<const char16_t*>(s), c));
}

int wcscmp(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  if (*a == *b) return 0;
  return *a < *b ? -1 : 1;
}

int wcsncpy_s(char16_t* dst, size_t dstChars, const char16_t* src, size_t count) {
  if (dst == nullptr || dstChars == 0) return EINVAL;
  if (src == nullptr) {
    dst[0] = 0;
    return count == 0 ? 0 : EINVAL;
  }
  if (count == _TRUNCATE) {
    const size_t n = wcsnlen(src, dstChars);
    if (n < dstChars) {
      std::memcpy(dst, src, n * sizeof(char16_t));
      dst[n] = 0;
      return 0;
    }
    std::memcpy(dst, src, (dstChars - 1) * sizeof(char16_t));
    dst[dstChars - 1] = 0;
    return STRUNCATE;
  }
  const size_t n = wcsnlen(src, count);
  if (n >= dstChars) {
    dst[0] = 0;
    return ERANGE;
  }
  std::memcpy(dst, src, n * sizeof(char16_t));
  dst[n] = 0;
  return 0;
}

int wcscpy_s(char16_t* dst, size_t dstChars, const char16_t* src) {
  if (dst == nullptr || dstChars == 0) return EINVAL;
  if (src == nullptr) {
    dst[0] = 0;
    return EINVAL;
  }
  const size_t n = wcsnlen(src, dstChars);
  if (n >= dstChars) {
    dst[0] = 0;
    return ERANGE;
  }
  std::memcpy(dst, src, (n + 1) * sizeof(char16_t));
  return 0;
}

int wcscat_s(char16_t* dst, size_t dstChars, const char16_t* src) {
  if (dst == nullptr || dstChars == 0) return EINVAL;
  if (src == nullptr) {
    dst[0] = 0;
    return EINVAL;
  }
  const size_t used = wcsnlen(dst, dstChars);
  if (used == dstChars) {  // destination not terminated within its size
    dst[0] = 0;
    return EINVAL;
  }
  const size_t n = wcsnlen(src, dstChars - used);
  if (n >= dstChars - used) {
    dst[0] = 0;
    return ERANGE;
  }
  std::memcpy(dst + used, src, n * sizeof(char16_t));
  dst[used + n] = 0;
  return 0;
}

// The system's table marks the Unicode space separators, the line and
// paragraph separators and the C0/C1 format controls below. U+180E
// (Mongolian vowel separator) is still a space there, as it was a space
// separator when the table was last revised; U+200B (zero width space) and
// U+FEFF (byte order mark) are format characters, not spaces.
int iswspace(char16_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0) return 1;
  if (c == 0x1680 || c == 0x180E) return 1;
  if (c >= 0x2000 && c <= 0x200A) return 1;
  if (c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000) return 1;
  return 0;
}
