// Explicit little- and big-endian access to byte buffers. Every layout the
// simulated driver reads or writes goes through these, never through structs
// laid over buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel::sim {

inline std::uint32_t ReadLe32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline void WriteLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  b[at + 2] = static_cast<std::uint8_t>(v >> 16);
  b[at + 3] = static_cast<std::uint8_t>(v >> 24);
}

inline void WriteBe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

inline void AppendLe16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void AppendBe16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

inline void AppendLe32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void AppendBytes(std::vector<std::uint8_t>& b, std::span<const std::uint8_t> more) {
  b.insert(b.end(), more.begin(), more.end());
}

inline void AppendText(std::vector<std::uint8_t>& b, std::string_view text) {
  for (char c : text) b.push_back(static_cast<std::uint8_t>(c));
}

// Lower-case hexadecimal without separators ("" for no bytes).
std::string ToHex(std::span<const std::uint8_t> bytes);

// Parses hexadecimal text; spaces, colons and hyphens between byte pairs are
// allowed. Returns false on an odd digit count or a non-hex character.
bool ParseHex(std::string_view text, std::vector<std::uint8_t>* out);

}  // namespace qel::sim
