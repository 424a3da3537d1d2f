// The messages between a program and the shared simulated service: the one
// declaration both ends include. Every request is named once here; the
// service's trace and fault rules take their call names from this table.
//
// A message is one MessagePack document (a map) sent as one datagram of a
// SOCK_SEQPACKET Unix socket, so message boundaries are the socket's. Binary
// payloads travel as MessagePack binary. Every message is bounded: a request
// by kMaxRequest, a reply by the limit the request names ("max"), an event by
// kMaxEvent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/protocol/calls.h"

namespace qel::sim::protocol {

// A message that breaks the protocol: the connection that sent it ends.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Message = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

Bytes Encode(const Message& message);
// Decodes one message of at most `limit` bytes: a map, or ProtocolError.
Message Decode(std::span<const std::uint8_t> bytes, std::size_t limit);
// Decodes a request: bounded by kMaxRequest, its op known and its length at
// least the op's minimum. Returns the op; `*message` the whole request.
Op DecodeRequest(std::span<const std::uint8_t> bytes, Message* message);

// Typed reads of a decoded message; each throws ProtocolError when the field
// is missing, has another type or lies outside its bounds.
std::uint64_t U64(const Message& m, const char* key);
std::uint32_t U32(const Message& m, const char* key);
bool Flag(const Message& m, const char* key);
Bytes Binary(const Message& m, const char* key, std::size_t maxSize);
std::string Text(const Message& m, const char* key, std::size_t maxSize);
// A 16-byte GUID in binary form.
std::array<std::uint8_t, 16> Guid16(const Message& m, const char* key);

// The message as binary for the wire.
inline nlohmann::json Bin(std::span<const std::uint8_t> bytes) {
  return nlohmann::json::binary(Bytes(bytes.begin(), bytes.end()));
}

}  // namespace qel::sim::protocol
