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
