// What a caller pays per exported call, logging off, against the simulated
// driver and service (which answer within the call).
//
// Export/<name> calls the exported functions. Service/<name> replays, against
// the same simulated service, exactly the service calls that one Export/<name>
// iteration makes (captured from the trace once): Native Wi-Fi block,
// WlanIhvControl with the same bytes, free; GetAdaptersAddresses into a
// buffer; the device information set walk (open, members, property reads,
// close). The difference between the two is the library's own cost.
//
// Counters per iteration: allocs (every malloc of the process, operator new
// included: AllocationCounter.h), heap (the platform's HeapAlloc: the
// library's handle contexts, entries and lists) and wlan (WlanAllocateMemory:
// the library's request blocks).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "ApiTestSupport.h"
#include "FrameRetry.h"
#include "ScratchFolder.h"
#include "core/DriverEvents.h"
#include "core/Library.h"
#include "core/Log.h"
#include "sim/adapter.h"
#include "sim/ihv_service.h"
#include "platform/wifidirect_devpkey.h"
#include "sim/world.h"

namespace {

using qel::sim::World;

qel::sim::Adapter& Adapter() { return World::Instance().DefaultAdapter(); }

// An initialised library with one open handle on the default adapter; the
// log off; the trace kept short.
struct Setup {
  Setup() {
    setenv("TMP", qel::test::ProcessScratchFolder("qelwlanapi-bench").c_str(), 1);
    if (Library().Attached == 0) DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    qel::wlanapi::log::SetEnabledForTesting(false);
    QelWlanInitialize(QELWLAN_VERSION_1, nullptr);
    guid = qel::wlanapi::test::GuidText(World::DefaultAdapterGuid());
    QelWlanOpen(guid.c_str(), &handle);
    for (char16_t c : guid) narrowGuid.push_back(static_cast<char>(c));
    World::Instance().GetTrace().SetCapacity(64);
  }
  QELWLAN_HANDLE handle = nullptr;
  std::u16string guid;
  std::string narrowGuid;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

class Counted {
 public:
  Counted()
      : allocs_(qel::bench::Allocations()),
        heap_(qel::platform::heap::AllocationCount()),
        wlan_(World::Instance().WlanAllocationCount()) {}
  void Report(benchmark::State& state) const {
    const auto n = static_cast<double>(state.iterations());
    if (n == 0) return;
    state.counters["allocs"] = static_cast<double>(qel::bench::Allocations() - allocs_) / n;
    state.counters["heap"] =
        static_cast<double>(qel::platform::heap::AllocationCount() - heap_) / n;
    state.counters["wlan"] = static_cast<double>(World::Instance().WlanAllocationCount() - wlan_) / n;
  }

 private:
  std::uint64_t allocs_, heap_, wlan_;
};

void RunExport(benchmark::State& state, const std::function<bool()>& call) {
  TheSetup();
  if (!call()) {
    state.SkipWithError("the export failed");
    return;
  }
  const Counted counted;
  for (auto _ : state) {
    if (!call()) {
      state.SkipWithError("the export failed");
      break;
    }
  }
  counted.Report(state);
}

// The service calls of one call of `call`, replayed.
struct Replay {
  struct Control {
    GUID guid;
    DWORD type;
    std::vector<std::uint8_t> in;
  };
  std::vector<Control> controls;
  std::size_t adapterQueries = 0;
  std::size_t clientOpens = 0;  // each: open, register, unregister, close
  // Device information set calls in order: open, member index, property
  // read (its key's pid and buffer size), close.
  struct DeviceCall {
    enum Kind { Open, Member, Property, Close } kind;
    DWORD value = 0;
    DWORD size = 0;
  };
  std::vector<DeviceCall> deviceCalls;
};

// The number behind "key=" in a trace note.
DWORD NoteValue(const std::string& note, const std::string& key) {
  const std::size_t at = note.find(key + "=");
  return at == std::string::npos ? 0 : static_cast<DWORD>(std::strtoul(note.c_str() + at + key.size() + 1, nullptr, 10));
}

void ReplayDeviceCalls(const std::vector<Replay::DeviceCall>& calls) {
  HDEVINFO set = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA node{};
  BYTE value[64];
  for (const Replay::DeviceCall& c : calls) {
    switch (c.kind) {
      case Replay::DeviceCall::Open:
        set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
        break;
      case Replay::DeviceCall::Member:
        node = SP_DEVINFO_DATA{};
        node.cbSize = sizeof(node);
        benchmark::DoNotOptimize(SetupDiEnumDeviceInfo(set, c.value, &node));
        break;
      case Replay::DeviceCall::Property: {
        DEVPROPKEY key = DEVPKEY_WiFiDirect_DeviceAddress;
        key.pid = c.value;
        DEVPROPTYPE type = 0;
        DWORD required = 0;
        benchmark::DoNotOptimize(SetupDiGetDevicePropertyW(
            set, &node, &key, &type, value, std::min<DWORD>(c.size, sizeof(value)), &required, 0));
        break;
      }
      case Replay::DeviceCall::Close:
        SetupDiDestroyDeviceInfoList(set);
        break;
    }
  }
}

void WINAPI IgnoreNotification(PWLAN_NOTIFICATION_DATA, PVOID) {}

Replay Capture(const std::function<bool()>& call) {
  // Room for every call of the iteration, then the short trace again.
  World::Instance().GetTrace().SetCapacity(4096);
  World::Instance().GetTrace().Clear();
  call();
  const auto records = World::Instance().GetTrace().Records();
  World::Instance().GetTrace().SetCapacity(64);
  Replay replay;
  for (const auto& r : records) {
    using Device = Replay::DeviceCall;
    if (r.call == "SetupDiGetClassDevsW") {
      replay.deviceCalls.push_back({Device::Open});
    } else if (r.call == "SetupDiEnumDeviceInfo") {
      replay.deviceCalls.push_back({Device::Member, NoteValue(r.note, "index")});
    } else if (r.call == "SetupDiGetDevicePropertyW") {
      replay.deviceCalls.push_back({Device::Property, NoteValue(r.note, "pid"), NoteValue(r.note, "size")});
    } else if (r.call == "SetupDiDestroyDeviceInfoList") {
      replay.deviceCalls.push_back({Device::Close});
    } else if (r.call == "WlanIhvControl") {
      replay.controls.push_back({r.interfaceGuid, r.controlType, r.in});
    } else if (r.call == "GetAdaptersAddresses") {
      replay.adapterQueries += 1;
    } else if (r.call == "WlanOpenHandle") {
      replay.clientOpens += 1;
    }
  }
  return replay;
}

void RunService(benchmark::State& state, const std::function<bool()>& call) {
  Setup& setup = TheSetup();
  const Replay replay = Capture(call);
  HANDLE client = ToHandleContext(setup.handle)->Entry->ClientHandle;
  std::vector<std::uint8_t> adapters(15360);
  const Counted counted;
  for (auto _ : state) {
    ReplayDeviceCalls(replay.deviceCalls);
    for (const Replay::Control& c : replay.controls) {
      const auto size = static_cast<DWORD>(c.in.size());
      auto* block = static_cast<std::uint8_t*>(WlanAllocateMemory(size));
      std::memcpy(block, c.in.data(), size);
      DWORD returned = 0;
      benchmark::DoNotOptimize(WlanIhvControl(client, &c.guid,
                                              static_cast<WLAN_IHV_CONTROL_TYPE>(c.type), size,
                                              block, size, block, &returned));
      WlanFreeMemory(block);
    }
    for (std::size_t i = 0; i < replay.clientOpens; ++i) {
      DWORD negotiated = 0;
      HANDLE opened = nullptr;
      WlanOpenHandle(WLAN_API_VERSION_2_0, nullptr, &negotiated, &opened);
      WlanRegisterNotification(opened, WLAN_NOTIFICATION_SOURCE_IHV, TRUE, IgnoreNotification,
                               nullptr, nullptr, nullptr);
      WlanRegisterNotification(opened, WLAN_NOTIFICATION_SOURCE_NONE, TRUE, nullptr, nullptr,
                               nullptr, nullptr);
      WlanCloseHandle(opened, nullptr);
    }
    for (std::size_t i = 0; i < replay.adapterQueries; ++i) {
      ULONG size = static_cast<ULONG>(adapters.size());
      benchmark::DoNotOptimize(GetAdaptersAddresses(
          AF_UNSPEC, GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                         GAA_FLAG_SKIP_DNS_SERVER,
          nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(adapters.data()), &size));
    }
  }
  counted.Report(state);
  state.counters["requests"] = static_cast<double>(replay.controls.size());
}

// The families, one call each.
bool OpenClose() {
  Setup& s = TheSetup();
  QELWLAN_HANDLE handle = nullptr;
  // A second interface: the set-up's handle holds the default one.
  static const std::u16string second = [] {
    World::Instance().AddAdapter(qel::wlanapi::test::kSecondGuid, {0x02, 0, 0, 0, 0, 2});
    return qel::wlanapi::test::GuidText(qel::wlanapi::test::kSecondGuid);
  }();
  static_cast<void>(s);
  if (QelWlanOpen(second.c_str(), &handle) != QELWLANERR_OK) return false;
  return QelWlanClose(handle) == QELWLANERR_OK;
}

bool HandleInfo() {
  QELWLAN_HANDLE_INFO info{};
  info.Size = sizeof(info);
  return QelWlanHandleInfo(TheSetup().handle, &info) == QELWLANERR_OK;
}

bool BsscfgIndex() {
  std::uint32_t index = 0;
  return QelWlanGetBsscfgIdxFromGuid(TheSetup().handle, TheSetup().narrowGuid.c_str(), &index) ==
         QELWLANERR_OK;
}

bool DeviceList() {
  QELWLAN_DISCOVERED_DEVICE_LIST list = nullptr;
  if (QelWlanCreateDiscoveredDeviceList(TheSetup().handle, nullptr, &list) != QELWLANERR_OK) {
    return false;
  }
  return QelWlanDestroyDiscoveredDeviceList(list) == QELWLANERR_OK;
}

bool ElementList() {
  static const qel::sim::MacAddress peer = Adapter().Peers().front().address;
  const QELWLAN_IE_FILTER filter = {1, 0x03};
  QELWLAN_IE_INFO_LIST_PARAMS params{};
  params.Size = sizeof(params);
  params.Filters = &filter;
  params.FilterCount = 1;
  params.PeerAddress = peer.data();
  QELWLAN_IE_INFO_LIST list = nullptr;
  if (QelWlanCreateIeInfoList(TheSetup().handle, &params, &list) != QELWLANERR_OK) return false;
  return QelWlanDestroyIeInfoList(list) == QELWLANERR_OK;
}

void QELWLAN_CALL IgnoreFrame(void*, QELWLAN_FRAME_RX_INFO*) {}

bool FrameRegistration() {
  QELWLAN_HANDLE handle = TheSetup().handle;
  return RegisterForFrameRxNotifications(handle, IgnoreFrame, nullptr) == QELWLANERR_OK &&
         RegisterForFrameRxNotifications(handle, nullptr, nullptr) == QELWLANERR_OK;
}

#define QEL_FAMILY(name)                                                           \
  void BM_Export_##name(benchmark::State& state) { RunExport(state, name); }       \
  BENCHMARK(BM_Export_##name);                                                     \
  void BM_Service_##name(benchmark::State& state) { RunService(state, name); }     \
  BENCHMARK(BM_Service_##name);

QEL_FAMILY(OpenClose)
QEL_FAMILY(HandleInfo)
QEL_FAMILY(BsscfgIndex)
QEL_FAMILY(DeviceList)
QEL_FAMILY(ElementList)
QEL_FAMILY(FrameRegistration)

// The retry settings of the video category on one retry variant: the blob
// saved, the limits set and read, the blob restored. The variant is chosen
// (and "ampdumac" read) before the measured calls, as in a process that has
// made its first retry call.
constexpr std::int32_t kVideo = 2;

bool FrameRetry() {
  QELWLAN_HANDLE handle = TheSetup().handle;
  std::uint8_t blob[16];
  std::uint32_t size = sizeof(blob);
  QELWLAN_FRAME_RETRY_INFO info{};
  info.Size = sizeof(info);
  info.FirstRetryLimit = 9;
  info.SecondRetryLimit = 9;
  return QelWlanApiGetFrameRetryRestoreBlob(handle, kVideo, blob, &size) == QELWLANERR_OK &&
         QelWlanApiSetFrameRetryInfo(handle, kVideo, &info) == QELWLANERR_OK &&
         QelWlanApiGetFrameRetryInfo(handle, kVideo, &info) == QELWLANERR_OK &&
         QelWlanApiSetFrameRetryRestoreBlob(handle, kVideo, blob, size) == QELWLANERR_OK;
}

void ChooseRetryVariant(std::uint32_t ampduMac) {
  TheSetup();
  qel::wlanapi::frame_retry::ResetVariantForTesting();
  Adapter().LinkParams().SetAmpduMac(ampduMac);
  FrameRetry();
}

void BM_Export_FrameRetryPerTid(benchmark::State& state) {
  ChooseRetryVariant(0);
  RunExport(state, FrameRetry);
}
BENCHMARK(BM_Export_FrameRetryPerTid);
void BM_Service_FrameRetryPerTid(benchmark::State& state) {
  ChooseRetryVariant(0);
  RunService(state, FrameRetry);
}
BENCHMARK(BM_Service_FrameRetryPerTid);
void BM_Export_FrameRetryPerAccessCategory(benchmark::State& state) {
  ChooseRetryVariant(qel::sim::link::kAmpduMacHardware);
  RunExport(state, FrameRetry);
}
BENCHMARK(BM_Export_FrameRetryPerAccessCategory);
void BM_Service_FrameRetryPerAccessCategory(benchmark::State& state) {
  ChooseRetryVariant(qel::sim::link::kAmpduMacHardware);
  RunService(state, FrameRetry);
}
BENCHMARK(BM_Service_FrameRetryPerAccessCategory);

// The Wi-Fi Display channels of bsscfg 1: each read, and each set to the
// other of two values, so that every set writes.
bool Channels() {
  static bool flip = false;
  flip = !flip;
  QELWLAN_HANDLE handle = TheSetup().handle;
  std::uint32_t listen = 0;
  std::uint32_t operating = 0;
  return QelWlanGetWfdListenChannel(handle, 1, &listen) == QELWLANERR_OK &&
         QelWlanSetWfdListenChannel(handle, 1, flip ? 11 : 6) == QELWLANERR_OK &&
         QelWlanGetWfdOperatingChannel(handle, 1, &operating) == QELWLANERR_OK &&
         QelWlanSetWfdOperatingChannel(handle, 1, flip ? 149 : 36) == QELWLANERR_OK;
}

// The peers of the default scenario, each connected another way: a station
// under its device address, a station under an interface address of its
// own (found through the authorized station list and its elements), and the
// owner of the group that bsscfg 2 joined.
constexpr std::uint8_t kPeers[3][6] = {{0x02, 0x2a, 0x11, 0x00, 0x00, 0x01},
                                       {0x02, 0x2a, 0x11, 0x00, 0x00, 0x02},
                                       {0x02, 0x2a, 0x11, 0x00, 0x00, 0x03}};

bool PeerConnected() {
  for (const auto& peer : kPeers) {
    std::uint8_t connected = 0;
    if (QelWlanIsPeerConnected(TheSetup().handle, peer, &connected) != QELWLANERR_OK || connected != 1) {
      return false;
    }
  }
  return true;
}

bool PeerRssi() {
  for (const auto& peer : kPeers) {
    std::int32_t rssi = 0;
    if (QelWlanGetRssi(TheSetup().handle, peer, &rssi) != QELWLANERR_OK) return false;
  }
  return true;
}

QEL_FAMILY(Channels)
QEL_FAMILY(PeerConnected)
QEL_FAMILY(PeerRssi)

// A discovery from the start request to the caller's callback: the driver
// ends it at once (duration 0) and the result event crosses the service's
// notification thread.
std::atomic<int> g_results{0};
void QELWLAN_CALL OnResult(void*, QELWLAN_DISCOVERY_RESULT*) { g_results.fetch_add(1); }

void BM_Export_DiscoveryToCallback(benchmark::State& state) {
  Setup& s = TheSetup();
  Adapter().SetDiscoveryDuration(0);
  QELWLAN_DISCOVER_PARAMS params{};
  params.Size = sizeof(params);
  params.Callback = OnResult;
  const Counted counted;
  for (auto _ : state) {
    const int before = g_results.load();
    if (QelWlanDiscoverDevices(s.handle, &params) != QELWLANERR_OK) {
      state.SkipWithError("discovery refused");
      break;
    }
    while (g_results.load() == before) std::this_thread::yield();
  }
  counted.Report(state);
  Adapter().SetDiscoveryDuration(std::nullopt);
}
BENCHMARK(BM_Export_DiscoveryToCallback)->UseRealTime();

// Peers with a few elements each, as a discovery reports them.
std::vector<qel::sim::Peer> ManyPeers(std::size_t n) {
  std::vector<qel::sim::Peer> peers(n);
  for (std::size_t i = 0; i < n; ++i) {
    peers[i].address = {0x02, 0x10, 0x20, static_cast<std::uint8_t>(i >> 16),
                        static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    peers[i].rssi = -40 - static_cast<std::int32_t>(i % 50);
    peers[i].beaconIes = {0x00, 0x04, 'p', 'e', 'e', 'r', 0x03, 0x01, 0x06};
    peers[i].probeResponseIes = {0xDD, 0x04, 0x50, 0x6F, 0x9A, 0x09};
  }
  return peers;
}

// The device list cursor: one enumeration step, for lists of N devices
// walked from index 0 to N-1. Flat per step: rising indices go on from the
// cursor.
void BM_Export_DeviceListEnumStep(benchmark::State& state) {
  Setup& s = TheSetup();
  const auto n = static_cast<std::uint32_t>(state.range(0));
  Adapter().SetPeers(ManyPeers(n));
  Adapter().SetDiscoveryDuration(0);
  QELWLAN_DISCOVER_PARAMS params{};
  params.Size = sizeof(params);
  params.Callback = OnResult;
  const int before = g_results.load();
  QelWlanDiscoverDevices(s.handle, &params);
  while (g_results.load() == before) std::this_thread::yield();
  QELWLAN_DISCOVERED_DEVICE_LIST list = nullptr;
  if (QelWlanCreateDiscoveredDeviceList(s.handle, nullptr, &list) != QELWLANERR_OK) {
    state.SkipWithError("no list");
    return;
  }
  QELWLAN_DISCOVERED_DEVICE device{};
  device.Size = sizeof(device);
  const Counted counted;
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (QelWlanDiscoveredDeviceListEnum(list, &device, i) != QELWLANERR_OK) {
        state.SkipWithError("short list");
        break;
      }
    }
  }
  counted.Report(state);
  state.SetItemsProcessed(state.iterations() * n);
  QelWlanDestroyDiscoveredDeviceList(list);
  World::Instance().Reset();
}
BENCHMARK(BM_Export_DeviceListEnumStep)->Arg(10)->Arg(100)->Arg(1000);

// The element list cursor: one enumeration step over a peer with N element
// records (the simulated service keeps up to 4096 per peer), one filter
// flag per record kind so that each step hands out one set.
void BM_Export_ElementListEnumStep(benchmark::State& state) {
  Setup& s = TheSetup();
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const qel::sim::MacAddress peer = {0x02, 0x77, 0, 0, 0, 1};
  auto& ihv = Adapter().Ihv();
  ihv.SetDiscoveredPeerRecords(false);
  std::vector<QELWLAN_IE_FILTER> filters;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Class 2 has nine flags; records cycle through them.
    const auto flag = static_cast<std::uint16_t>(1u << (i % 9));
    ihv.AddRecord(peer, {2, flag, {0xDD, 0x03, 0x00, 0x11, static_cast<std::uint8_t>(i)}});
  }
  const QELWLAN_IE_FILTER filter = {2, 0x1FF};
  QELWLAN_IE_INFO_LIST_PARAMS params{};
  params.Size = sizeof(params);
  params.Filters = &filter;
  params.FilterCount = 1;
  params.PeerAddress = peer.data();
  QELWLAN_IE_INFO_LIST list = nullptr;
  if (QelWlanCreateIeInfoList(s.handle, &params, &list) != QELWLANERR_OK) {
    state.SkipWithError("no list");
    return;
  }
  QELWLAN_IE_INFO info{};
  info.Size = sizeof(info);
  std::uint32_t sets = 0;
  while (QelWlanGetIeInfoListEnum(list, &info, sets) == QELWLANERR_OK) ++sets;
  const Counted counted;
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < sets; ++i) QelWlanGetIeInfoListEnum(list, &info, i);
  }
  counted.Report(state);
  state.counters["sets"] = sets;
  state.SetItemsProcessed(state.iterations() * sets);
  QelWlanDestroyIeInfoList(list);
  World::Instance().Reset();
}
BENCHMARK(BM_Export_ElementListEnumStep)->Arg(10)->Arg(100)->Arg(1000);

// A discovery result event with N peers from the Native Wi-Fi notification
// callback through the dispatcher and the result handler (list, dump with
// the log off, the caller's callback, destroy).
void BM_DiscoveryResultEvent(benchmark::State& state) {
  Setup& s = TheSetup();
  HandleContext* context = ToHandleContext(s.handle);
  const auto peers = ManyPeers(static_cast<std::size_t>(state.range(0)));
  const std::vector<std::uint8_t> data = qel::sim::BuildDiscoveryResult(0, peers);
  const std::vector<std::uint8_t> message =
      qel::sim::Adapter::BuildEventMessage(94, data, Adapter().Mac());
  WLAN_NOTIFICATION_DATA notification{};
  notification.NotificationSource = WLAN_NOTIFICATION_SOURCE_IHV;
  notification.InterfaceGuid = context->Entry->InterfaceGuid;
  notification.dwDataSize = static_cast<DWORD>(message.size());
  notification.pData = const_cast<std::uint8_t*>(message.data());
  const Counted counted;
  for (auto _ : state) {
    {
      ApiLockGuard lock;
      context->DiscoveryCallback = OnResult;
      context->DiscoveryState = DiscoveryRunning;
    }
    OnWlanNotification(&notification, context->Entry);
  }
  counted.Report(state);
  if (state.iterations() > 0 && g_results.load() == 0) state.SkipWithError("no callback");
}
BENCHMARK(BM_DiscoveryResultEvent)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
