// The P2P element decoder over a corpus of realistic elements (a display, a
// printer with secondary device types, a phone whose name is UTF-8 beyond
// ASCII and whose element names its interface, a bare capability element),
// with logging off as in a product without the log switch. Counters:
// elements decoded per second, and heap allocations of any kind per decoded
// element, which must stay 0.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "P2PElement.h"
#include "core/Log.h"
#include "sim/peer.h"

namespace {

std::vector<std::vector<std::uint8_t>> Corpus() {
  using qel::sim::ElementSpec;
  const qel::sim::MacAddress device = {0x02, 0x2a, 0x11, 0x00, 0x00, 0x01};
  std::vector<ElementSpec> specs(3);
  for (ElementSpec& s : specs) {
    s.p2p = true;
    s.deviceAddress = device;
    s.primaryDeviceType = {0x00, 0x07, 0x00, 0x50, 0xf2, 0x04, 0x00, 0x01};
  }
  specs[0].deviceName = "Living Room TV";
  specs[1].deviceName = "Office Printer";
  specs[1].secondaryDeviceTypes = {{0x00, 0x03, 0x00, 0x50, 0xf2, 0x04, 0x00, 0x02},
                                   {0x00, 0x03, 0x00, 0x50, 0xf2, 0x04, 0x00, 0x04}};
  specs[2].deviceName = "Zo\xc3\xab\xe2\x80\x99s Pocket Phone";
  specs[2].p2pInterface = true;
  specs[2].interfaceDeviceAddress = device;
  specs[2].interfaceAddresses = {device};
  std::vector<std::vector<std::uint8_t>> corpus;
  for (const ElementSpec& s : specs) {
    std::vector<std::uint8_t> element;
    std::string error;
    if (!qel::sim::BuildElements(s, &element, &error)) std::abort();
    corpus.push_back(std::move(element));
  }
  // A group owner's beacon element: capability and device ID only.
  corpus.push_back({221, 17, 0x50, 0x6f, 0x9a, 0x09, 2, 2, 0, 0x25, 0x09, 3, 6, 0, 0x02, 0x2a,
                    0x11, 0x00, 0x00, 0x03});
  return corpus;
}

void BM_DecodeP2PIE(benchmark::State& state) {
  qel::wlanapi::log::SetEnabledForTesting(false);
  const auto corpus = Corpus();
  WCHAR name[kP2PDeviceNameChars];
  BYTE address[6];
  std::uint64_t found = 0;
  // Allocations are counted over a pass of their own: the benchmark's own
  // bookkeeping around the timed loop allocates too.
  constexpr int kCountedPasses = 1000;
  const auto before = qel::bench::Allocations();
  for (int pass = 0; pass < kCountedPasses; ++pass) {
    for (const auto& element : corpus) {
      name[0] = 0;
      if (DecodeP2PIE(element.data(), name, address)) ++found;
    }
  }
  const auto allocations = qel::bench::Allocations() - before;
  for (auto _ : state) {
    for (const auto& element : corpus) {
      // The caller's zero fill belongs to every call.
      name[0] = 0;
      if (DecodeP2PIE(element.data(), name, address)) ++found;
      benchmark::DoNotOptimize(name);
      benchmark::DoNotOptimize(address);
    }
  }
  const auto elements =
      static_cast<double>(state.iterations()) * static_cast<double>(corpus.size());
  state.counters["elements_per_second"] =
      benchmark::Counter(elements, benchmark::Counter::kIsRate);
  state.counters["allocs_per_element"] =
      static_cast<double>(allocations) / (kCountedPasses * static_cast<double>(corpus.size()));
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_DecodeP2PIE);

}  // namespace

BENCHMARK_MAIN();
