// The four request framings that reach the adapter's driver through
// WlanIhvControl, decoded, and the driver's answer to one of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
#include "sim/framing.h"

namespace qel::sim {

namespace wire {
inline constexpr std::uint32_t kGetWord = 0xFFFEDA3F;       // query, command query
inline constexpr std::uint32_t kSetWord = 0xFFFEDA3E;       // set, command
inline constexpr std::uint32_t kQueryMark = 0xFFE41526;
inline constexpr std::uint32_t kSetMark = 0xFFE41527;
inline constexpr std::uint32_t kMagic = 0xABADCEDE;
inline constexpr std::uint32_t kCommandHeaderWord = 24;
inline constexpr std::size_t kQueryHeader = 16;
inline constexpr std::size_t kSetHeader = 12;
inline constexpr std::size_t kCommandHeader = 28;
inline constexpr char kBsscfgPrefix[] = "bsscfg:";
}  // namespace wire

std::size_t HeaderSize(Framing framing);

// Offset of the header word that carries the needed answer length when an
// answer does not fit (query: 12, command query: 8).
std::size_t NeededLengthOffset(Framing framing);

struct DriverRequest {
  Framing framing = Framing::Query;
  // Query and set: the variable's name, without a "bsscfg:" prefix.
  std::string name;
  // Query and set of a "bsscfg:" variable: the bsscfg index.
  std::optional<std::uint32_t> bsscfg;
  // Command and command query.
  std::uint32_t code = 0;
  std::uint32_t value = 0;
  // Query: the parameters behind the name (and index), zero fill included.
  // Set: the value. Commands: the payload behind the 28-byte header.
  std::vector<std::uint8_t> payload;
  // Bytes available for an answer in the output buffer.
  std::uint32_t room = 0;

  bool IsVariable() const { return framing == Framing::Query || framing == Framing::Set; }
};

// Decodes one request block. A block that breaks the framing (size, marks,
// magic word, header lengths, a variable name without its NUL, a "bsscfg:"
// name without its index) gives nullopt; the driver refuses it with
// ERROR_INVALID_PARAMETER.
std::optional<DriverRequest> DecodeDriverRequest(std::span<const std::uint8_t> block);

struct DriverAnswer {
  DWORD error = ERROR_SUCCESS;
  std::vector<std::uint8_t> data;
  // With an error: the answer length the driver needs, written into the
  // request's header word.
  std::optional<std::uint32_t> neededLength;
  // The error used when data does not fit the room: 122 or 234.
  DWORD overflowError = ERROR_INSUFFICIENT_BUFFER;

  static DriverAnswer Ok(std::vector<std::uint8_t> bytes = {}) {
    DriverAnswer a;
    a.data = std::move(bytes);
    return a;
  }
  static DriverAnswer Refuse(DWORD err) {
    DriverAnswer a;
    a.error = err;
    return a;
  }
  static DriverAnswer Need(DWORD err, std::uint32_t needed) {
    DriverAnswer a;
    a.error = err;
    a.neededLength = needed;
    return a;
  }
};

}  // namespace qel::sim
