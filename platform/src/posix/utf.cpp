// Strict UTF-8 <-> UTF-16 conversion (no code page involved).
#include "platform/posix/utf.h"

#include <cstdint>

namespace qel::platform {

// Converts between UTF-8 and UTF-16 one code point at a time, and a single malformed sequence
// makes the whole result nullopt instead of being replaced. Decoding takes the payload bits and
// sequence length from the lead byte, adds six bits per continuation byte and checks the value
// before writing one or two units. The other direction joins surrogate pairs first and then picks
// the byte count by value.
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    std::uint32_t cp = 0;
    std::size_t extra = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0u) == 0xC0u) {
      cp = lead & 0x1Fu;
      extra = 1;
      min = 0x80;
    } else if ((lead & 0xF0u) == 0xE0u) {
      cp = lead & 0x0Fu;
      extra = 2;
      min = 0x800;
    } else if ((lead & 0xF8u) == 0xF0u) {
      cp = lead & 0x07u;
      extra = 3;
      min = 0x10000;
    } else {
      return std::nullopt;
    }
    // The lead byte exists, so the subtraction cannot wrap; a sequence cut off at the end is
    // refused before its bytes are read.
    if (utf8.size() - i - 1 < extra) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cont = static_cast<std::uint8_t>(utf8[i + k]);
      if ((cont & 0xC0u) != 0x80u) return std::nullopt;
      cp = (cp << 6) | (cont & 0x3Fu);
    }
    // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80. Surrogate values are not
    // characters and are refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800u + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00u + (cp & 0x3FFu)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

// An unpaired surrogate in either position gives nullopt, and an empty input gives an empty
// string.
std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    std::uint32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= utf16.size()) return std::nullopt;
      const std::uint32_t low = utf16[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // U+00E9 becomes C3 A9: the upper bits, 3, go into the lead byte and the lower six, 0x29,
      // into the continuation byte.
      out.push_back(static_cast<char>(0xC0u | (cp >> 6)));
      out.push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0u | (cp >> 12)));
      out.push_back(static_cast<char>(0x80u | ((cp >> 6) & 0x3Fu)));
      out.push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
    } else {
      out.push_back(static_cast<char>(0xF0u | (cp >> 18)));
      out.push_back(static_cast<char>(0x80u | ((cp >> 12) & 0x3Fu)));
      out.push_back(static_cast<char>(0x80u | ((cp >> 6) & 0x3Fu)));
      out.push_back(static_cast<char>(0x80u | (cp & 0x3Fu)));
    }
  }
  return out;
}

}  // namespace qel::platform
