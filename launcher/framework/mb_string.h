// A multibyte string in the ANSI code page: bytes, terminated, with the
// few operations the launcher needs. Searches step character by character
// (CharNextA), so a trail byte of a double-byte character is never mistaken
// for the character searched for.
#pragma once

#include <string>

#include "platform/win32.h"

namespace AppFramework {

class MbString {
 public:
  MbString() = default;
  explicit MbString(LPCSTR text) : bytes_(text != nullptr ? text : "") {}

  MbString& operator+=(LPCSTR text);
  MbString& operator+=(const MbString& other);

  int GetLength() const { return static_cast<int>(bytes_.size()); }
  bool IsEmpty() const { return bytes_.empty(); }
  operator LPCSTR() const { return bytes_.c_str(); }

  // Byte offset of the last character equal to the single-byte `ch`, or -1.
  int ReverseFind(char ch) const;

  // The first `count` bytes (all of them when count is larger).
  MbString Left(int count) const;

 private:
  std::string bytes_;
};

}  // namespace AppFramework
