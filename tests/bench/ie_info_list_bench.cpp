// Enumerating an element list: every element set of a list over N service
// records at rising indices, then the end. The walk goes on from its cursor,
// so a pass over N records costs O(N) (compare N = 100 and N = 1000), and it
// allocates nothing (the counters show heap and Native Wi-Fi blocks per pass).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ScratchFolder.h"
#include "core/Library.h"
#include "core/Log.h"
#include "sim/adapter.h"
#include "sim/ihv_service.h"
#include "sim/world.h"

namespace {

using qel::sim::World;

const qel::sim::MacAddress kPeer = {0x02, 0xbe, 0x4c, 0x00, 0x00, 0x01};

// The library attached and initialised, one handle open on the default
// adapter, the log going to the process's scratch folder.
QELWLAN_HANDLE DefaultHandle() {
  static const QELWLAN_HANDLE handle = [] {
    setenv("TMP", qel::test::ProcessScratchFolder("qelwlanapi-ielist-bench").c_str(), 1);
    if (Library().Attached == 0) DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    QelWlanInitialize(QELWLAN_VERSION_1, nullptr);
    WCHAR text[40] = {};
    StringFromGUID2(World::DefaultAdapterGuid(), text, 40);
    QELWLAN_HANDLE h = nullptr;
    QelWlanOpen(text, &h);
    World::Instance().GetTrace().SetCapacity(16);
    return h;
  }();
  return handle;
}

void BM_IeInfoListRisingPass(benchmark::State& state) {
  const QELWLAN_HANDLE handle = DefaultHandle();
  qel::wlanapi::log::SetEnabledForTesting(false);
  const auto records = static_cast<std::size_t>(state.range(0));
  qel::sim::IhvService& service = World::Instance().DefaultAdapter().Ihv();
  service.ClearRecords(kPeer);
  for (std::size_t i = 0; i < records; ++i) {
    // One flag each, cycling: 16 entries {1, 0xFFFF} take the first 256, the
    // walk steps over the rest.
    if (!service.AddRecord(kPeer, {1, static_cast<std::uint16_t>(1u << (i % 16)),
                              {0xDD, 0x02, static_cast<std::uint8_t>(i), 0x00}})) {
      state.SkipWithError("the service keeps fewer records");
      return;
    }
  }
  QELWLAN_IE_FILTER filters[16];
  for (auto& f : filters) f = {1, 0xFFFF};
  QELWLAN_IE_INFO_LIST_PARAMS params{sizeof(params), filters, 16, kPeer.data(), nullptr};
  QELWLAN_IE_INFO_LIST list = nullptr;
  if (QelWlanCreateIeInfoList(handle, &params, &list) != QELWLANERR_OK) {
    state.SkipWithError("no list");
    return;
  }

  const std::uint64_t heapBefore = qel::platform::heap::AllocationCount();
  const std::uint64_t wlanBefore = World::Instance().WlanAllocationCount();
  std::uint32_t sets = 0;
  for (auto _ : state) {
    QELWLAN_IE_INFO info{};
    info.Size = sizeof(info);
    sets = 0;
    while (QelWlanGetIeInfoListEnum(list, &info, sets) == QELWLANERR_OK) ++sets;
    benchmark::DoNotOptimize(info);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["sets"] = sets;
  state.counters["records"] = static_cast<double>(records);
  state.counters["heap_allocs_per_pass"] =
      static_cast<double>(qel::platform::heap::AllocationCount() - heapBefore) / n;
  state.counters["wlan_allocs_per_pass"] =
      static_cast<double>(World::Instance().WlanAllocationCount() - wlanBefore) / n;
  state.SetComplexityN(state.range(0));
  QelWlanDestroyIeInfoList(list);
  service.ClearRecords(kPeer);
}
BENCHMARK(BM_IeInfoListRisingPass)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
