// Driver events into the library: arbitrary bytes reach an open handle as IHV
// notifications of the simulated service while a discovery runs, so the
// notification callback, the event dispatcher and the discovery result
// handler (the list over the event's data, its enumeration, the dump into the
// log) parse them. The first input byte chooses the form: the rest as the
// data of a discovery event, as the data of an event of a given type, or as
// the whole notification (with the IHV source or a given one).
// Beyond "no crash" it checks, in the discovery callback, that the result's
// status is one a caller can get, that every device record reads in full
// (under the address sanitizer) and that everything the list hands out lies
// within a span no longer than the event's data.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "LibraryFuzzSupport.h"
#include "DiscoverDevices.h"
#include "core/DriverEvents.h"
#include "sim/adapter.h"

namespace {

using qel::fuzz::InputReader;
using qel::sim::World;

constexpr qel::sim::MacAddress kPeer = {0x02, 0x11, 0x22, 0x33, 0x44, 0x01};
constexpr std::uint32_t kMaxDevices = 4096;
constexpr std::size_t kSubtypeLength = 4;

qel::fuzz::LibraryUnderFuzz* g_lib = nullptr;
bool g_discoveryRunning = false;
bool g_resultSeen = false;
std::size_t g_eventDataLimit = 0;  // bytes of the event's data behind its subtype

void OnResult(void* /*context*/, QELWLAN_DISCOVERY_RESULT* result) {
  FUZZ_CHECK(result != nullptr);
  FUZZ_CHECK(result->Status == QELWLANERR_OK || result->Status == QELWLANERR_ABORT);
  g_resultSeen = true;
  if (result->DeviceList == nullptr) return;

  const std::uint8_t* lo = nullptr;
  const std::uint8_t* hi = nullptr;
  auto cover = [&](const std::uint8_t* p, std::size_t n) {
    qel::fuzz::TouchBytes(p, n);
    if (lo == nullptr || p < lo) lo = p;
    if (hi == nullptr || p + n > hi) hi = p + n;
  };
  std::uint32_t index = 0;
  for (; index < kMaxDevices; ++index) {
    QELWLAN_DISCOVERED_DEVICE device{};
    device.Size = sizeof(device);
    if (QelWlanDiscoveredDeviceListEnum(result->DeviceList, &device, index) != QELWLANERR_OK) break;
    cover(device.Entry, qel::wlanapi::discovery::kEntryFixedLength);
    cover(device.Address, 6);
    cover(device.BeaconIes, device.BeaconIesLength);
    cover(device.ProbeResponseIes, device.ProbeResponseIesLength);
  }
  FUZZ_CHECK(index < kMaxDevices);
  if (lo != nullptr) FUZZ_CHECK(static_cast<std::size_t>(hi - lo) <= g_eventDataLimit);
}

void StartDiscovery() {
  qel::sim::Adapter& adapter = g_lib->Adapter();
  // The driver still runs the discovery a fuzzed result ended in the library;
  // its own result then finds the library idle.
  if (adapter.DiscoveryRunning()) {
    adapter.CompleteDiscovery();
    World::Instance().Service().Flush();
  }
  QELWLAN_DISCOVER_PARAMS params{};
  params.Size = sizeof(params);
  params.Callback = OnResult;
  params.TimeoutMs = 1000;
  FUZZ_CHECK(QelWlanDiscoverDevices(g_lib->Handle(), &params) == QELWLANERR_OK);
  g_discoveryRunning = true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The log is on: the result's dump formats the peers' data into it.
  static qel::fuzz::LibraryUnderFuzz lib(qel::fuzz::FuzzLog::On);
  g_lib = &lib;
  // The driver's discovery runs until this target ends it.
  lib.Adapter().SetDiscoveryDuration(-1);
  World::Instance().GetTrace().SetCapacity(64);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_lib->TrimLog();
  if (!g_discoveryRunning) StartDiscovery();

  InputReader input(data, size);
  const std::uint8_t form = input.U8() & 3;
  DWORD source = WLAN_NOTIFICATION_SOURCE_IHV;
  std::vector<std::uint8_t> message;
  switch (form) {
    case 0:
      message = qel::sim::Adapter::BuildEventMessage(kEventDiscovery, input.Rest(), kPeer);
      break;
    case 1: {
      const std::uint32_t type = input.Le32();
      message = qel::sim::Adapter::BuildEventMessage(type, input.Rest(), kPeer);
      break;
    }
    case 2:
      message = qel::fuzz::ToVector(input.Rest());
      break;
    default:
      source = input.Le32();
      message = qel::fuzz::ToVector(input.Rest());
      break;
  }
  g_eventDataLimit = message.size() >= kEventHeaderLength + kSubtypeLength
                         ? message.size() - kEventHeaderLength - kSubtypeLength
                         : 0;
  g_resultSeen = false;
  g_lib->Adapter().RaiseNotification(source, 0, std::move(message));
  World::Instance().Service().Flush();
  if (g_resultSeen) g_discoveryRunning = false;
  return 0;
}
