// The requests between programs and the shared simulated service, each
// named once: the trace and the fault rules take their call names from
// this table. Also the size limits of the messages. Plain C++ without the
// serialisation library, so that the world's call stand-ins can use the
// names on every platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel::sim::protocol {

// Sent by the client in its hello; the service refuses any other. Version 2
// carries a message larger than kMaxInline in a sealed memory file passed
// with a small datagram (socket.h), and a large notification's data in a
// sealed memory file shared by every program that gets it.
inline constexpr std::uint32_t kVersion = 2;

// The largest binary payload of one request or reply (a driver request's
// input or answer, a property value).
inline constexpr std::size_t kMaxPayload = 96 * 1024;
// Room for the fields around a payload.
inline constexpr std::size_t kEnvelope = 4 * 1024;
inline constexpr std::size_t kMaxRequest = kMaxPayload + kEnvelope;
// The reply of a call that carries at most one payload.
inline constexpr std::size_t kMaxCallReply = kMaxPayload + kEnvelope;

// A message goes in one datagram up to this size; a longer one goes in a
// sealed memory file (socket.h), so that no reply or notification the world
// can produce is cut or refused for its size. The datagram form keeps the
// common small messages at one copy and one system call each way.
inline constexpr std::size_t kMaxInline = 64 * 1024;
// A datagram of a Unix SOCK_SEQPACKET socket must fit the sender's socket
// buffer; Linux grants at least this much without privileges.
inline constexpr std::size_t kSocketBuffer = 200 * 1024;
static_assert(kMaxInline + kEnvelope <= kSocketBuffer);

// The largest notification data the world raises: a discovery result of
// every other host of the largest world (1,023 hosts, each with 64 vendor
// elements of 255 bytes in both its beacon and its probe response elements,
// 16.5 KB each, about 33 KB a peer: about 32 MiB), beside the peers a
// scenario paints (bounded by the scenario's 16 MiB of text). Under this
// bound; the receiver refuses more.
inline constexpr std::size_t kMaxEventData = 64 * 1024 * 1024;
// An event's message without its data, which travels apart when large.
inline constexpr std::size_t kMaxEvent = kMaxInline + kEnvelope;
// The largest reply: a status of the largest world (1,024 hosts of 16
// adapters: about 1.7 MiB of JSON text) or a map of it, with room to spare.
// The status says when it shows less than there is.
inline constexpr std::size_t kMaxReply = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxStatusReply = 16 * 1024 * 1024;
static_assert(kMaxStatusReply <= kMaxReply);
static_assert(kMaxPayload <= 0xFFFFFFFFu, "payload sizes travel as DWORDs");
// The hello's reply: a refusal names the world's hosts (1,024 names of at
// most 64 bytes).
inline constexpr std::size_t kMaxHelloReply = 128 * 1024;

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
  // Control of the medium between hosts (sim/medium/include/sim/medium_control.h):
  // "request" is the JSON text of a medium request; the reply's "reply" is its answer.
  Medium,
};

struct OpInfo {
  Op op;
  const char* name;           // the call name in the trace and in fault rules
  std::size_t minLength;      // the shortest encoding of a valid request
  std::size_t maxReply;       // the largest reply the client accepts
};

// Minimum lengths: the encoding of the request with every required field at
// its smallest value (a map header, the "op" key and value, each required
// key's text and one byte for its value).
inline constexpr std::array<OpInfo, 15> kOps = {{
    {Op::Hello, "Hello", 19, kMaxHelloReply},
    {Op::WlanOpenHandle, "WlanOpenHandle", 44, 256},
    {Op::WlanCloseHandle, "WlanCloseHandle", 23, 256},
    {Op::WlanRegisterNotification, "WlanRegisterNotification", 69, 256},
    {Op::WlanIhvControl, "WlanIhvControl", 102, kMaxCallReply},
    {Op::WlanEnumInterfaces, "WlanEnumInterfaces", 33, kMaxCallReply},
    {Op::GetAdaptersAddresses, "GetAdaptersAddresses", 67, kMaxCallReply},
    {Op::SetupDiGetClassDevsW, "SetupDiGetClassDevsW", 39, 256},
    {Op::SetupDiEnumDeviceInfo, "SetupDiEnumDeviceInfo", 27, 256},
    {Op::SetupDiGetDevicePropertyW, "SetupDiGetDevicePropertyW", 85, kMaxCallReply},
    {Op::SetupDiDestroyDeviceInfoList, "SetupDiDestroyDeviceInfoList", 10, 256},
    {Op::NeverReturns, "NeverReturns", 25, 256},
    {Op::Status, "Status", 5, kMaxStatusReply},
    {Op::Stop, "Stop", 5, 256},
    {Op::Medium, "Medium", 14, kMaxReply},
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
constexpr const char* CallName(Op op) { return Info(op).name; }

}  // namespace qel::sim::protocol
