/*
 * Converts GUIDs between the braced 38-character text and the binary struct. Parsing accepts
 * hexadecimal digits of either case, while formatting writes upper case, so text that is parsed
 * and formatted again comes out normalised.
 */
#include "sim/guid_text.h"

#include <cstdio>

namespace qel::sim {

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller must have checked that `at + digits` lies within `text`, and may ask for at most 8
// digits, which fill the 32 bits. Each digit shifts the value by four bits: "8c" gives 8 * 16 + 12
// = 140. On a bad digit `*out` stays as it was.
bool ReadHex(std::string_view text, std::size_t at, std::size_t digits, std::uint32_t* out) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = HexValue(text[at + i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  *out = v;
  return true;
}
}  // namespace

std::optional<GUID> ParseGuidText(std::string_view text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
      text[14] != '-' || text[19] != '-' || text[24] != '-') {
    return std::nullopt;
  }
  GUID g{};
  std::uint32_t v = 0;
  if (!ReadHex(text, 1, 8, &v)) return std::nullopt;
  g.Data1 = v;
  if (!ReadHex(text, 10, 4, &v)) return std::nullopt;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!ReadHex(text, 15, 4, &v)) return std::nullopt;
  g.Data3 = static_cast<std::uint16_t>(v);
  // Text offsets of the last eight bytes, two digits each; the step from 22 to 25 passes over the
  // dash at 24.
  static constexpr std::size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (std::size_t i = 0; i < 8; ++i) {
    if (!ReadHex(text, kByteAt[i], 2, &v)) return std::nullopt;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  return g;
}

std::string FormatGuid(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                static_cast<unsigned>(g.Data3), static_cast<unsigned>(g.Data4[0]),
                static_cast<unsigned>(g.Data4[1]), static_cast<unsigned>(g.Data4[2]),
                static_cast<unsigned>(g.Data4[3]), static_cast<unsigned>(g.Data4[4]),
                static_cast<unsigned>(g.Data4[5]), static_cast<unsigned>(g.Data4[6]),
                static_cast<unsigned>(g.Data4[7]));
  return text;
}

}  // namespace qel::sim
