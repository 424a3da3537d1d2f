// The medium between simulated machines: a discovery on a medium of 10, 100
// and 1,000 hosts in range (one adapter each), the memory of a host, and the
// frames of group formations per second. Figures in docs/performance.md.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <string>

#include "sim/medium_map.h"
#include "sim/peer.h"
#include "sim/world.h"

namespace {

using qel::sim::World;

// `hosts` hosts on a disc of 10 m around the first ("listener"), one
// adapter each, every one listening on a social channel.
std::string Scenario(int hosts) {
  std::string text = R"({"hosts": [)";
  for (int i = 0; i < hosts; ++i) {
    const double angle = i * 2.399963;  // spread over the disc
    const double radius = i == 0 ? 0.0 : 1.0 + 9.0 * (i % 97) / 97.0;
    char host[512];
    std::snprintf(host, sizeof host,
                  R"(%s{"name": "h%d", "position": [%.2f, %.2f], "device_name": "Host %d",)"
                  R"( "adapters": [{"guid": "{5C0B%04X-2C4D-4E8F-9A1B-%012X}", "mac": "02:5d:00:%02x:%02x:01"}]})",
                  i == 0 ? "" : ", ", i, radius * std::cos(angle), radius * std::sin(angle), i,
                  i & 0xFFFF, i, (i >> 8) & 0xFF, i & 0xFF);
    text += host;
  }
  text += "]}";
  return text;
}

void Load(int hosts) {
  std::string error;
  if (!World::Instance().LoadScenarioText(Scenario(hosts), &error)) std::abort();
}

// One discovery's work in the world: what the listener hears on the medium,
// with every other host's elements built from its state, and the result
// event the driver reports them in.
void BM_DiscoveryOnMedium(benchmark::State& state) {
  const int others = static_cast<int>(state.range(0));
  Load(others + 1);
  World::HostScope scope("h0");
  qel::sim::Adapter& adapter = World::Instance().DefaultAdapter();
  qel::sim::Medium& medium = World::Instance().GetMedium();
  std::size_t found = 0;
  for (auto _ : state) {
    const auto peers = medium.Discover(adapter, std::nullopt);
    const auto event = qel::sim::BuildDiscoveryResult(0, peers);
    found = peers.size();
    benchmark::DoNotOptimize(event.data());
  }
  if (found != static_cast<std::size_t>(others)) state.SkipWithError("not every host was found");
  // Seconds per discovered host (shown inverted: the time per host).
  state.counters["per_host"] = benchmark::Counter(
      static_cast<double>(others), benchmark::Counter::kIsIterationInvariantRate |
                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_DiscoveryOnMedium)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The heap in use by a world of 1,000 hosts less that of one host, per host.
void BM_HostMemory(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  double perHost = 0;
  for (auto _ : state) {
    Load(1);
    const std::size_t before = mallinfo2().uordblks;
    Load(hosts + 1);
    const std::size_t after = mallinfo2().uordblks;
    perHost = (static_cast<double>(after) - static_cast<double>(before)) / hosts;
  }
  state.counters["bytes_per_host"] = perHost;
}
BENCHMARK(BM_HostMemory)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A group formation (its five handshake frames) and the disconnect that
// undoes it, between two hosts 3 m apart.
void BM_GroupFormation(benchmark::State& state) {
  Load(2);
  qel::sim::Medium& medium = World::Instance().GetMedium();
  for (auto _ : state) {
    if (!medium.Connect({"h0", "h1", std::nullopt}).empty()) state.SkipWithError("no group");
    if (!medium.Disconnect("h0", "h1").empty()) state.SkipWithError("no disconnect");
  }
  state.counters["formations"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["frames"] = benchmark::Counter(5.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GroupFormation)->Unit(benchmark::kMicrosecond);

}  // namespace

// The map's layout (label places, bent lines) and its SVG for 30, 100 and
// 1,000 hosts on the 10 m disc, every tenth pair of hosts in a group.
void BM_MediumMap(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  Load(hosts);
  qel::sim::MediumSnapshot snapshot = World::Instance().GetMedium().Snapshot();
  for (int i = 0; i + 1 < hosts; i += 10) {
    snapshot.groups.push_back({snapshot.hosts[static_cast<std::size_t>(i)].name,
                               snapshot.hosts[static_cast<std::size_t>(i + 1)].name, -50, 6});
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string svg = qel::sim::MediumMapSvg(qel::sim::LayOutMediumMap(snapshot));
    bytes = svg.size();
    benchmark::DoNotOptimize(svg.data());
  }
  state.counters["svg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MediumMap)->Arg(30)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
