// The P2P element decoder over a corpus of 210 realistic P2P elements, with
// logging off as in a product without the log switch, beside a reference walk
// of the same elements that steps over the same attributes with the same
// bounds checks but only copies the name bytes (no code page conversion).
//
// The corpus: Device Info attributes with 0 to 7 secondary device types and
// names of 0 to 32 bytes, ASCII and UTF-8 (cut at a character boundary), some
// behind a capability attribute, some with a Group Info attribute (client
// descriptors) or an Interface attribute, and group owners' beacon elements
// with capability and device ID only.
//
// Counters: elements decoded per second, and heap allocations of any kind
// per decoded element, which must stay 0. At the end the program prints the
// decoder's CPU time over the reference walk's (medians when the run has
// repetitions).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "P2PElement.h"
#include "core/Log.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kCorpusSize = 210;
constexpr std::uint8_t kCapabilityId = 2;
constexpr std::uint8_t kDeviceIdId = 3;
constexpr std::uint8_t kGroupInfoId = 14;

// Names as devices announce them, ASCII and UTF-8.
const char* const kNames[] = {
    "Living Room TV",
    "Office Printer",
    "Zo\xc3\xab\xe2\x80\x99s Pocket Phone",
    "DIRECT-xy-Conference Room Display 4K",
    "T\xc3\xa9l\xc3\xa9 du salon",
    "Wohnzimmer-Fernseher K\xc3\xbc" "che",
    "\xe3\x83\xaa\xe3\x83\x93\xe3\x83\xb3\xe3\x82\xb0\xe3\x81\xae\xe3\x83\x86\xe3\x83\xac\xe3\x83\x93",
    "Android_8f3a",
    "Laptop (Marta)",
    "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbd\xd1\x82\xd0\xb5\xd1\x80 \xd0\xbe\xd1\x84\xd0\xb8\xd1\x81",
    "Projector-2F",
    "Camera \xf0\x9f\x93\xb7 Kitchen",
};

// A deterministic pseudo-random sequence, so every run decodes the same corpus.
class Sequence {
 public:
  std::uint32_t Next(std::uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }

 private:
  std::uint32_t state_ = 12345;
};

// The first `maxBytes` bytes of `name` or fewer, never cutting a UTF-8 character.
std::string Cut(const std::string& name, std::size_t maxBytes) {
  if (name.size() <= maxBytes) return name;
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<std::uint8_t>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

void PutAttribute(Bytes* out, std::uint8_t id, const Bytes& body) {
  out->push_back(id);
  out->push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
  out->push_back(static_cast<std::uint8_t>(body.size() >> 8));
  out->insert(out->end(), body.begin(), body.end());
}

void PutAddress(Bytes* out, std::uint8_t last) {
  out->insert(out->end(), {0x02, 0x2a, 0x11, 0x00, 0x00, last});
}

void PutDeviceType(Bytes* out, std::uint8_t category) {
  out->insert(out->end(), {0x00, category, 0x00, 0x50, 0xf2, 0x04, 0x00, 0x01});
}

void PutName(Bytes* out, const std::string& name) {
  out->insert(out->end(), {0x10, 0x11, 0x00, static_cast<std::uint8_t>(name.size())});
  out->insert(out->end(), name.begin(), name.end());
}

// Device Info body: address, config methods, primary type, secondary types, name.
Bytes DeviceInfo(std::uint8_t device, unsigned secondaryTypes, const std::string& name) {
  Bytes body;
  PutAddress(&body, device);
  body.insert(body.end(), {0x01, 0x88});
  PutDeviceType(&body, 7);
  body.push_back(static_cast<std::uint8_t>(secondaryTypes));
  for (unsigned k = 0; k < secondaryTypes; ++k) PutDeviceType(&body, static_cast<std::uint8_t>(k + 1));
  PutName(&body, name);
  return body;
}

// Group Info body: one client descriptor per client.
Bytes GroupInfo(unsigned clients, const std::string& clientName) {
  Bytes body;
  for (unsigned c = 0; c < clients; ++c) {
    Bytes descriptor;
    PutAddress(&descriptor, static_cast<std::uint8_t>(0x40 + c));
    PutAddress(&descriptor, static_cast<std::uint8_t>(0x50 + c));
    descriptor.push_back(0x25);
    descriptor.insert(descriptor.end(), {0x01, 0x88});
    PutDeviceType(&descriptor, 10);
    descriptor.push_back(0);
    PutName(&descriptor, clientName);
    body.push_back(static_cast<std::uint8_t>(descriptor.size()));
    body.insert(body.end(), descriptor.begin(), descriptor.end());
  }
  return body;
}

Bytes Element(const Bytes& attributes) {
  Bytes element = {221, static_cast<std::uint8_t>(4 + attributes.size()), 0x50, 0x6f, 0x9a, 0x09};
  element.insert(element.end(), attributes.begin(), attributes.end());
  return element;
}

std::vector<Bytes> Corpus() {
  std::vector<Bytes> corpus;
  Sequence random;
  for (std::size_t n = 0; n < kCorpusSize; ++n) {
    const auto device = static_cast<std::uint8_t>(n);
    Bytes attributes;
    if (n % 10 == 9) {
      // A group owner's beacon element: capability and device ID only.
      PutAttribute(&attributes, kCapabilityId, {0x25, 0x09});
      Bytes id;
      PutAddress(&id, device);
      PutAttribute(&attributes, kDeviceIdId, id);
      corpus.push_back(Element(attributes));
      continue;
    }
    const unsigned secondaryTypes = random.Next(8);
    // Names of every length from 0 to 32 bytes.
    const std::size_t nameBytes = n % 33;
    const std::string name = Cut(kNames[random.Next(std::size(kNames))], nameBytes);
    if (random.Next(2) == 0) PutAttribute(&attributes, kCapabilityId, {0x25, 0x00});
    PutAttribute(&attributes, P2P_SEID_DEV_INFO, DeviceInfo(device, secondaryTypes, name));
    const std::uint32_t extra = random.Next(4);
    if (extra == 1) {
      const std::string clientName = Cut(kNames[random.Next(std::size(kNames))], 16);
      const Bytes group = GroupInfo(1 + random.Next(2), clientName);
      if (attributes.size() + group.size() + 3 + 4 <= 255) {
        PutAttribute(&attributes, kGroupInfoId, group);
      }
    } else if (extra == 2) {
      Bytes interface;
      PutAddress(&interface, device);
      interface.push_back(1);
      PutAddress(&interface, static_cast<std::uint8_t>(device ^ 0x80));
      PutAttribute(&attributes, P2P_SEID_P2P_IF, interface);
    }
    if (attributes.size() + 4 > 255) std::abort();
    corpus.push_back(Element(attributes));
  }
  return corpus;
}

// The reference: the decoder's walk over the attributes, with its bounds
// checks, taking the address and copying the name bytes without converting them.
[[gnu::noinline]] bool ReferenceWalk(const std::uint8_t* element, char* name, std::uint8_t* address) {
  const std::uint8_t elementLength = element[1];
  if (elementLength < 4) return false;
  std::size_t remaining = elementLength - 4u;
  const std::uint8_t* position = element + 6;
  bool found = false;
  while (remaining >= 3) {
    const std::uint8_t id = position[0];
    const std::size_t bodyLength = position[1] | (static_cast<std::size_t>(position[2]) << 8);
    remaining -= 1;
    if (bodyLength == 0) {
      position += 1;
      continue;
    }
    remaining -= 2;
    const std::uint8_t* body = position + 3;
    if (bodyLength > remaining) break;
    remaining -= bodyLength;
    if (bodyLength >= 6 && (id == P2P_SEID_DEV_INFO || id == P2P_SEID_P2P_IF)) {
      std::memcpy(address, body, 6);
      if (id == P2P_SEID_P2P_IF) {
        found = true;
      } else if (bodyLength > 16) {
        const std::size_t at = 17 + 8 * std::size_t{body[16]};
        if (at <= bodyLength && bodyLength - at >= 4 && body[at] == 0x10 && body[at + 1] == 0x11) {
          const std::size_t length = (std::size_t{body[at + 2]} << 8) | body[at + 3];
          if (length <= bodyLength - at - 4) {
            const std::size_t kept = length < kP2PDeviceNameChars - 1 ? length : kP2PDeviceNameChars - 1;
            std::memcpy(name, body + at + 4, kept);
            name[kept] = 0;
            found = true;
          }
        }
      }
    }
    position = body + bodyLength;
  }
  return found;
}

void SetCounters(benchmark::State& state, std::size_t corpusSize, double allocationsPerElement) {
  const auto elements = static_cast<double>(state.iterations()) * static_cast<double>(corpusSize);
  state.counters["elements_per_second"] = benchmark::Counter(elements, benchmark::Counter::kIsRate);
  state.counters["allocs_per_element"] = allocationsPerElement;
}

void BM_DecodeP2PIE(benchmark::State& state) {
  qel::wlanapi::log::SetEnabledForTesting(false);
  const auto corpus = Corpus();
  WCHAR name[kP2PDeviceNameChars];
  BYTE address[6];
  std::uint64_t found = 0;
  // Allocations are counted over a pass of their own: the benchmark's own
  // bookkeeping around the timed loop allocates too.
  constexpr int kCountedPasses = 100;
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
  SetCounters(state, corpus.size(),
              static_cast<double>(allocations) / (kCountedPasses * static_cast<double>(corpus.size())));
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_DecodeP2PIE);

void BM_ReferenceWalk(benchmark::State& state) {
  const auto corpus = Corpus();
  char name[kP2PDeviceNameChars];
  std::uint8_t address[6];
  std::uint64_t found = 0;
  for (auto _ : state) {
    for (const auto& element : corpus) {
      name[0] = 0;
      if (ReferenceWalk(element.data(), name, address)) ++found;
      benchmark::DoNotOptimize(name);
      benchmark::DoNotOptimize(address);
    }
  }
  SetCounters(state, corpus.size(), 0);
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_ReferenceWalk);

// The console output, and at the end the decoder's CPU time over the
// reference walk's: the medians when there are repetitions, else the runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedCPUTime();
      } else {
        singles_[name] = run.GetAdjustedCPUTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const bool median = medians_.count("BM_DecodeP2PIE") != 0 && medians_.count("BM_ReferenceWalk") != 0;
    const auto& times = median ? medians_ : singles_;
    const auto decoder = times.find("BM_DecodeP2PIE");
    const auto reference = times.find("BM_ReferenceWalk");
    if (decoder == times.end() || reference == times.end() || reference->second <= 0) return;
    std::printf("decoder / reference walk (CPU time%s): %.2f\n", median ? ", medians" : "",
                decoder->second / reference->second);
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> singles_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
