// The discovered-device list over an arbitrary driver answer: the simulated
// driver answers the fuzz input (after a few bytes that pick an enumeration
// order) to the device list fetch, QelWlanCreateDiscoveredDeviceList builds
// the list, and it is enumerated in order and then in the picked order.
// Beyond "no crash" it checks that every pointer handed out, with the length
// it comes with, lies inside the driver's answer as the list holds it, and
// that an index gives the same device whatever was enumerated before it.
#include <cstdint>
#include <vector>

#include "DiscoverDevices.h"
#include "LibraryFuzzSupport.h"
#include "sim/adapter.h"
#include "sim/driver_request.h"

namespace {

using qel::fuzz::InputReader;
using qel::wlanapi::discovery::kEntryFixedLength;
using qel::wlanapi::discovery::kListFetchCommand;
using qel::wlanapi::discovery::kListHeaderLength;

constexpr std::uint32_t kMaxDevices = 4096;
constexpr std::size_t kMaxPicks = 16;

qel::fuzz::LibraryUnderFuzz* g_lib = nullptr;
std::vector<std::uint8_t> g_answer;

struct Record {
  const std::uint8_t* entry;
  const std::uint8_t* address;
  std::int32_t rssi;
  const std::uint8_t* beacon;
  std::uint32_t beaconLength;
  const std::uint8_t* probe;
  std::uint32_t probeLength;
  friend bool operator==(const Record&, const Record&) = default;
};

// The device at `index`, checked to lie inside [begin, end).
std::optional<Record> Enumerate(QELWLAN_DISCOVERED_DEVICE_LIST list, std::uint32_t index,
                                const std::uint8_t* begin, const std::uint8_t* end) {
  QELWLAN_DISCOVERED_DEVICE device{};
  device.Size = sizeof(device);
  if (QelWlanDiscoveredDeviceListEnum(list, &device, index) != QELWLANERR_OK) return std::nullopt;
  auto inside = [&](const std::uint8_t* p, std::size_t n) {
    FUZZ_CHECK(p >= begin && p <= end && n <= static_cast<std::size_t>(end - p));
    qel::fuzz::TouchBytes(p, n);
  };
  inside(device.Entry, kEntryFixedLength);
  inside(device.Address, 6);
  inside(device.BeaconIes, device.BeaconIesLength);
  inside(device.ProbeResponseIes, device.ProbeResponseIesLength);
  return Record{device.Entry,     device.Address,         device.Rssi,
                device.BeaconIes, device.BeaconIesLength, device.ProbeResponseIes,
                device.ProbeResponseIesLength};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qel::fuzz::LibraryUnderFuzz lib;
  g_lib = &lib;
  qel::sim::World::Instance().GetTrace().SetCapacity(64);
  lib.Adapter().SetCommandHandler(kListFetchCommand, [](const qel::sim::DriverRequest&) {
    return qel::sim::DriverAnswer::Ok(g_answer);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_lib->TrimLog();
  InputReader input(data, size);
  std::vector<std::uint32_t> picks(input.U8() % (kMaxPicks + 1));
  for (auto& pick : picks) pick = input.U8() % 9;
  g_answer = qel::fuzz::ToVector(input.Rest());

  QELWLAN_DISCOVERED_DEVICE_LIST list = nullptr;
  if (QelWlanCreateDiscoveredDeviceList(g_lib->Handle(), nullptr, &list) != QELWLANERR_OK) return 0;
  FUZZ_CHECK(list != nullptr);
  // The list owns a copy of the answer; entries start behind its header.
  const std::uint8_t* begin = ToDeviceListContext(list)->OwnedBuffer;
  FUZZ_CHECK(begin != nullptr);
  const std::uint8_t* end = begin + g_answer.size();
  if (g_answer.size() >= kListHeaderLength) begin += kListHeaderLength;

  std::vector<Record> inOrder;
  for (std::uint32_t index = 0; index < kMaxDevices; ++index) {
    auto record = Enumerate(list, index, begin, end);
    if (!record) break;
    inOrder.push_back(*record);
  }
  FUZZ_CHECK(inOrder.size() < kMaxDevices);
  for (const std::uint32_t pick : picks) {
    const auto record = Enumerate(list, pick, begin, end);
    FUZZ_CHECK(record.has_value() == (pick < inOrder.size()));
    if (record) FUZZ_CHECK(*record == inOrder[pick]);
  }
  FUZZ_CHECK(QelWlanDestroyDiscoveredDeviceList(list) == QELWLANERR_OK);
  return 0;
}
