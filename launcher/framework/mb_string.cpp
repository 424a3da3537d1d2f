/*
 * Appends to, searches and cuts a string by byte offsets, so a ReverseFind result can feed Left.
 */
#include "framework/mb_string.h"

namespace AppFramework {

MbString& MbString::operator+=(LPCSTR text) {
  if (text != nullptr) bytes_ += text;
  return *this;
}

MbString& MbString::operator+=(const MbString& other) {
  bytes_ += other.bytes_;
  return *this;
}

int MbString::ReverseFind(char ch) const {
  const char* const start = bytes_.c_str();
  const char* found = nullptr;
  // Scans forward to the end, since a trail byte cannot be told reliably from behind.
  for (const char* p = start; *p != '\0'; p = CharNextA(p)) {
    if (*p == ch) found = p;
  }
  return found == nullptr ? -1 : static_cast<int>(found - start);
}

MbString MbString::Left(int count) const {
  MbString left;
  // Without the check, a negative count would become a huge size and keep everything.
  if (count > 0) left.bytes_ = bytes_.substr(0, static_cast<std::size_t>(count));
  return left;
}

}  // namespace AppFramework
