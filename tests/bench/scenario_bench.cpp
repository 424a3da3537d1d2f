// Reading scenario text: a valid scenario at the format's limits (1,024
// hosts, 1,024 timeline events), timelines far over the limit (refused as
// soon as the limit is passed), and one long list of objects read whole
// (the cost of each entry must not grow with the entries before it).
// Figures in docs/performance.md.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/scenario.h"

namespace {

using qel::sim::ParseScenario;
using qel::sim::ScenarioData;

std::string HostsText(int hosts) {
  std::string text = R"({"hosts": [)";
  for (int i = 0; i < hosts; ++i) {
    char host[256];
    std::snprintf(host, sizeof host,
                  R"(%s{"name": "h%d", "position": [%d, %d], "adapters": [{"guid": )"
                  R"("{5C0B%04X-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5d:00:%02x:%02x:01"}]})",
                  i == 0 ? "" : ", ", i, i % 40, i / 40, i, (i >> 8) & 0xFF, i & 0xFF);
    text += host;
  }
  return text + "]";
}

// `hosts` hosts and a timeline of `events` moves.
std::string TimelineText(int hosts, long events) {
  std::string text = HostsText(hosts) + R"(, "timeline": [)";
  for (long i = 0; i < events; ++i) {
    char event[128];
    std::snprintf(event, sizeof event, R"(%s{"at_ms": %ld, "move": {"host": "h%ld", "position": [1, 2]}})",
                  i == 0 ? "" : ", ", i % 86400000, i % hosts);
    text += event;
  }
  return text + "]}";
}

void Parse(benchmark::State& state, const std::string& text, bool valid) {
  for (auto _ : state) {
    ScenarioData data;
    std::string error;
    if (ParseScenario(text, &data, &error) != valid) {
      state.SkipWithError(("unexpected result: " + error).c_str());
      return;
    }
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// The largest valid scenario of hosts and timeline: 1,024 of each.
void BM_ValidHostsAndTimeline(benchmark::State& state) {
  const std::string text = TimelineText(1024, 1024);
  Parse(state, text, true);
}
BENCHMARK(BM_ValidHostsAndTimeline)->Unit(benchmark::kMillisecond);

// A timeline of N events (over the limit of 1,024): the time to refuse it.
void BM_RefuseLongTimeline(benchmark::State& state) {
  const std::string text = TimelineText(2, state.range(0));
  Parse(state, text, false);
}
BENCHMARK(BM_RefuseLongTimeline)->Arg(32500)->Arg(65000)->Arg(130000)->Arg(260000)
    ->Unit(benchmark::kMillisecond);

// A list of N objects under a key the format does not have, read whole (it
// is within the longest list the format allows) and then refused: the time
// per entry is the same for every N.
void BM_ReadListOfObjects(benchmark::State& state) {
  std::string text = R"({"adapters": [], "unknown": [)";
  for (long i = 0; i < state.range(0); ++i) text += i == 0 ? R"({"a": 1})" : R"(, {"a": 1})";
  text += "]}";
  Parse(state, text, false);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadListOfObjects)->Arg(1024)->Arg(4096)->Arg(16384)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
