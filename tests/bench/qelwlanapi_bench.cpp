// Costs of the API core's hot paths: a log line (off and on), one driver
// request through the simulated service, and one event from the notification
// callback to its handler. The counters show allocations per operation: every
// malloc of the process (allocs_per_op, AllocationCounter.h), process-heap
// blocks (HeapAlloc) and Native Wi-Fi blocks (WlanAllocateMemory).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "ScratchFolder.h"
#include "core/DriverEvents.h"
#include "core/Library.h"
#include "core/Log.h"
#include "core/Transport.h"
#include "sim/adapter.h"
#include "sim/world.h"

namespace {

using qel::sim::World;

// An initialised library with one open handle on the default adapter, and the
// log going to a private temporary folder.
struct Setup {
  Setup() {
    setenv("TMP", qel::test::ProcessScratchFolder("qelwlanapi-bench").c_str(), 1);
    if (Library().Attached == 0) DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    QelWlanInitialize(1, nullptr);
    WCHAR text[40] = {};
    StringFromGUID2(World::DefaultAdapterGuid(), text, 40);
    QelWlanOpen(text, &handle);
    World::Instance().GetTrace().SetCapacity(16);
  }
  QELWLAN_HANDLE handle = nullptr;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void ReportPerIteration(benchmark::State& state, std::uint64_t heapBefore, std::uint64_t wlanBefore,
                        std::uint64_t allocsBefore) {
  const auto n = static_cast<double>(state.iterations());
  state.counters["allocs_per_op"] =
      static_cast<double>(qel::bench::Allocations() - allocsBefore) / n;
  state.counters["heap_allocs_per_op"] =
      static_cast<double>(qel::platform::heap::AllocationCount() - heapBefore) / n;
  state.counters["wlan_allocs_per_op"] =
      static_cast<double>(World::Instance().WlanAllocationCount() - wlanBefore) / n;
}

void BM_LogMessageOff(benchmark::State& state) {
  TheSetup();
  qel::wlanapi::log::SetEnabledForTesting(false);
  for (auto _ : state) LogMessage(TEXT("QelWlanClose\n"));
}
BENCHMARK(BM_LogMessageOff);

void BM_LogMessageOn(benchmark::State& state) {
  TheSetup();
  if (state.thread_index() == 0) qel::wlanapi::log::SetEnabledForTesting(true);
  const auto heap = qel::platform::heap::AllocationCount();
  const auto wlan = World::Instance().WlanAllocationCount();
  const auto allocs = qel::bench::Allocations();
  for (auto _ : state) {
    LogMessage(TEXT("QelWlanOpen - %s\n"), TEXT("{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}"));
  }
  if (state.thread_index() == 0) {
    ReportPerIteration(state, heap, wlan, allocs);
    qel::wlanapi::log::SetEnabledForTesting(false);
  }
}
BENCHMARK(BM_LogMessageOn)->Threads(1)->Threads(4)->UseRealTime();

void BM_IovarGetRoundTrip(benchmark::State& state) {
  InterfaceEntry* entry = ToHandleContext(TheSetup().handle)->Entry;
  const auto heap = qel::platform::heap::AllocationCount();
  const auto wlan = World::Instance().WlanAllocationCount();
  const auto allocs = qel::bench::Allocations();
  std::uint32_t index = 0;
  for (auto _ : state) {
    if (IovarGet(entry, "p2p_dev", &index, sizeof(index)) != kTransportOk) {
      state.SkipWithError("IovarGet failed");
      break;
    }
    benchmark::DoNotOptimize(index);
  }
  ReportPerIteration(state, heap, wlan, allocs);
}
BENCHMARK(BM_IovarGetRoundTrip);

int g_frames = 0;
void WINAPI CountFrame(void*, QELWLAN_FRAME_RX_INFO* info) { g_frames += info->FrameLength > 0; }

// From the Native Wi-Fi notification callback through the dispatcher (API
// lock) to the frame handler and the caller's callback.
void BM_EventDelivery(benchmark::State& state) {
  HandleContext* context = ToHandleContext(TheSetup().handle);
  {
    ApiLockGuard lock;
    context->FrameCallback = CountFrame;
  }
  std::vector<std::uint8_t> data(100, 0x11);
  const qel::sim::MacAddress peer = {0x02, 1, 2, 3, 4, 5};
  std::vector<std::uint8_t> message = qel::sim::Adapter::BuildEventMessage(72, data, peer);
  WLAN_NOTIFICATION_DATA notification{};
  notification.NotificationSource = WLAN_NOTIFICATION_SOURCE_IHV;
  notification.InterfaceGuid = context->Entry->InterfaceGuid;
  notification.dwDataSize = static_cast<DWORD>(message.size());
  notification.pData = message.data();
  const auto heap = qel::platform::heap::AllocationCount();
  const auto wlan = World::Instance().WlanAllocationCount();
  const auto allocs = qel::bench::Allocations();
  for (auto _ : state) OnWlanNotification(&notification, context->Entry);
  ReportPerIteration(state, heap, wlan, allocs);
  benchmark::DoNotOptimize(g_frames);
  ApiLockGuard lock;
  context->FrameCallback = nullptr;
}
BENCHMARK(BM_EventDelivery);

}  // namespace

BENCHMARK_MAIN();
