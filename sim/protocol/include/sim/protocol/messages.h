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

namespace qel::sim::protocol {

// Sent by the client in its hello; the service refuses any other.
inline constexpr std::uint32_t kVersion = 1;

// The largest binary payload of one request or reply (a driver request's
// input or answer, a property value).
inline constexpr std::size_t kMaxPayload = 96 * 1024;
// Room for the fields around a payload.
inline constexpr std::size_t kEnvelope = 4 * 1024;
inline constexpr std::size_t kMaxRequest = kMaxPayload + kEnvelope;
inline constexpr std::size_t kMaxReply = kMaxPayload + kEnvelope;
// An event carries a notification's data, which the driver model keeps small.
inline constexpr std::size_t kMaxEventData = 16 * 1024;
inline constexpr std::size_t kMaxEvent = kMaxEventData + kEnvelope;
// A datagram of a Unix SOCK_SEQPACKET socket must fit the sender's socket
// buffer; Linux grants at least this much without privileges.
inline constexpr std::size_t kSocketBuffer = 200 * 1024;
static_assert(kMaxRequest <= kSocketBuffer && kMaxReply <= kSocketBuffer &&
              kMaxEvent <= kSocketBuffer);
static_assert(kMaxPayload <= 0xFFFFFFFFu, "payload sizes travel as DWORDs");

// Status of the service as a whole, answered to any client.
inline constexpr std::size_t kMaxStatusReply = 64 * 1024;
static_assert(kMaxStatusReply <= kMaxReply);

// Strings in requests (a SetupAPI enumerator) are short.
inline constexpr std::size_t kMaxText = 512;

enum class Op : std::uint8_t {
  Hello,
  WlanOpenHandle,
  WlanCloseHandle,
  WlanRegisterNotification,
  WlanIhvControl,
  WlanEnumInterfaces,
  GetAdaptersAddresses,
  SetupDiGetClassDevsW,
  SetupDiEnumDeviceInfo,
  SetupDiGetDevicePropertyW,
  SetupDiDestroyDeviceInfoList,
  // A close or unregistration made inside a notification callback: traced,
  // then the client stops (on Windows such a call never returns).
  NeverReturns,
  Status,
  Stop,
};

struct OpInfo {
  Op op;
  std::string_view name;      // the call name in the trace and in fault rules
  std::size_t minLength;      // the shortest encoding of a valid request
  std::size_t maxReply;       // the largest reply the client accepts
};

// Minimum lengths: the encoding of the request with every required field at
// its smallest value (a map header, the "op" key and value, each required
// key's text and one byte for its value).
inline constexpr std::array<OpInfo, 14> kOps = {{
    {Op::Hello, "Hello", 19, 256},
    {Op::WlanOpenHandle, "WlanOpenHandle", 44, 256},
    {Op::WlanCloseHandle, "WlanCloseHandle", 23, 256},
    {Op::WlanRegisterNotification, "WlanRegisterNotification", 69, 256},
    {Op::WlanIhvControl, "WlanIhvControl", 102, kMaxReply},
    {Op::WlanEnumInterfaces, "WlanEnumInterfaces", 33, kMaxReply},
    {Op::GetAdaptersAddresses, "GetAdaptersAddresses", 67, kMaxReply},
    {Op::SetupDiGetClassDevsW, "SetupDiGetClassDevsW", 39, 256},
    {Op::SetupDiEnumDeviceInfo, "SetupDiEnumDeviceInfo", 27, 256},
    {Op::SetupDiGetDevicePropertyW, "SetupDiGetDevicePropertyW", 85, kMaxReply},
    {Op::SetupDiDestroyDeviceInfoList, "SetupDiDestroyDeviceInfoList", 10, 256},
    {Op::NeverReturns, "NeverReturns", 25, 256},
    {Op::Status, "Status", 5, kMaxStatusReply},
    {Op::Stop, "Stop", 5, 256},
}};

constexpr bool OpsInOrder() {
  for (std::size_t i = 0; i < kOps.size(); ++i) {
    if (static_cast<std::size_t>(kOps[i].op) != i) return false;
    if (kOps[i].maxReply > kMaxReply || kOps[i].minLength > kMaxRequest) return false;
  }
  return true;
}
static_assert(OpsInOrder(), "kOps lists every Op once, in order, within the size caps");

constexpr const OpInfo& Info(Op op) { return kOps[static_cast<std::size_t>(op)]; }
// The call name as the trace and the fault rules write it.
inline std::string CallName(Op op) { return std::string(Info(op).name); }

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
