/*
 * Turns bytes into lowercase hex text and parses such text back, accepting either case and
 * separators between byte pairs.
 */
#include "sim/bytes.h"

namespace qel::sim {

std::string ToHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Fills a local vector first, so a failed parse leaves *out untouched; empty text succeeds with no
// bytes.
bool ParseHex(std::string_view text, std::vector<std::uint8_t>* out) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-') {
      if (high >= 0) return false;  // a separator inside a byte pair
      continue;
    }
    const int v = HexValue(c);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      // For "a5", high is 10 and v is 5, giving 0xA5.
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // An odd digit count leaves half a byte pending.
  if (high >= 0) return false;
  *out = std::move(bytes);
  return true;
}

}  // namespace qel::sim
