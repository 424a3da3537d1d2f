// Builders for the driver's discovery data (device entries, the result event,
// the device list answer) and a reader of the driver requests in the trace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "sim/adapter.h"
#include "sim/bytes.h"
#include "sim/driver_request.h"
#include "sim/fault.h"

namespace qel::wlanapi::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kDiscoveryStart = 0x0E050105u;
inline constexpr std::uint32_t kListFetch = 0x0E050106u;
inline constexpr std::uint32_t kDiscoveryAbort = 0x0E050112u;
inline constexpr std::uint32_t kResultSubtype = 0x40030013u;

inline void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) { qel::sim::WriteLe32(b, at, v); }

struct Peer {
  qel::sim::MacAddress mac;
  std::int32_t rssi;
  Bytes beacon;
  Bytes probe;
};

// One driver device entry: 96 bytes, then the beacon's and the probe
// response's elements. The fields the library does not read carry a pattern.
inline Bytes DeviceEntry(const Peer& p) {
  Bytes e(96, 0);
  for (std::size_t i = 0; i < 16; ++i) e[i] = static_cast<std::uint8_t>(0xA0 + i);
  for (std::size_t i = 0; i < 6; ++i) e[16 + i] = p.mac[i];
  PutLe32(e, 36, static_cast<std::uint32_t>(p.rssi));
  PutLe32(e, 76, 96);
  PutLe32(e, 80, static_cast<std::uint32_t>(p.beacon.size()));
  PutLe32(e, 84, static_cast<std::uint32_t>(96 + p.beacon.size()));
  PutLe32(e, 88, static_cast<std::uint32_t>(p.probe.size()));
  e.insert(e.end(), p.beacon.begin(), p.beacon.end());
  e.insert(e.end(), p.probe.begin(), p.probe.end());
  return e;
}

inline Bytes Entries(const std::vector<Peer>& peers) {
  Bytes out;
  for (const Peer& p : peers) {
    const Bytes e = DeviceEntry(p);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

inline std::vector<Peer> ThreePeers() {
  return {
      {{0x02, 0x11, 0x22, 0x33, 0x44, 0x01}, -41, {0xDD, 0x03, 0x50, 0x6F, 0x9A}, {0x00, 0x02, 'a', 'b'}},
      {{0x02, 0x11, 0x22, 0x33, 0x44, 0x02}, -67, {}, {0xDD, 0x01, 0x09}},
      {{0x0a, 0xbc, 0xde, 0xf0, 0x12, 0x03}, -90, {0x01, 0x01, 0x82}, {}},
  };
}

// The data of a discovery result event: subtype, 24-byte header, entries.
// first/total default to the entries right behind the header.
struct ResultSpec {
  std::uint32_t status = 0;
  std::uint32_t count = 1;
  std::optional<std::uint32_t> first = std::nullopt;
  std::optional<std::uint32_t> total = std::nullopt;
  std::uint32_t subtype = kResultSubtype;
};

inline Bytes ResultEvent(const Bytes& entries, const ResultSpec& s = {}) {
  Bytes d(4 + 24, 0);
  PutLe32(d, 0, s.subtype);
  PutLe32(d, 4 + 4, s.status);
  PutLe32(d, 4 + 8, s.count);
  PutLe32(d, 4 + 16, s.first.value_or(24));
  PutLe32(d, 4 + 20, s.total.value_or(static_cast<std::uint32_t>(entries.size())));
  d.insert(d.end(), entries.begin(), entries.end());
  return d;
}

// The answer to the device list fetch: 12-byte header, entries.
inline Bytes ListAnswer(const Bytes& entries, std::optional<std::uint32_t> total = {}) {
  Bytes d(12, 0);
  PutLe32(d, 0, 0x5A5A5A5A);
  PutLe32(d, 4, total.value_or(static_cast<std::uint32_t>(entries.size())));
  d.insert(d.end(), entries.begin(), entries.end());
  return d;
}

// A fault on the requests for one driver variable, or (without a variable) on
// one command code: `action` with `error` and `length`, after `skip` matching
// requests have passed.
inline qel::sim::FaultRule DriverFault(std::optional<std::string> variable,
                                       std::optional<std::uint32_t> command,
                                       qel::sim::FaultAction action, DWORD error,
                                       std::uint32_t length = 0, long skip = 0) {
  qel::sim::FaultRule r;
  r.variable = std::move(variable);
  r.command = command;
  r.action = action;
  r.error = error;
  r.length = length;
  r.skip = skip;
  return r;
}

// The decoded driver requests of the trace since it was last cleared.
inline std::vector<qel::sim::DriverRequest> DecodedRequests() {
  std::vector<qel::sim::DriverRequest> out;
  for (const auto& r : DriverRequests()) {
    if (auto d = qel::sim::DecodeDriverRequest(r.in)) out.push_back(std::move(*d));
  }
  return out;
}

// "get:name", "set:name", "cmd:0x0e050105" ... of the decoded requests.
inline std::vector<std::string> RequestNames() {
  std::vector<std::string> out;
  for (const auto& r : DecodedRequests()) {
    switch (r.framing) {
      case qel::sim::Framing::Query: out.push_back("get:" + r.name); break;
      case qel::sim::Framing::Set: out.push_back("set:" + r.name); break;
      default: {
        char text[32];
        std::snprintf(text, sizeof(text), "%s:%08x",
                      r.framing == qel::sim::Framing::Command ? "cmd" : "cmdq", r.code);
        out.push_back(text);
      }
    }
  }
  return out;
}

inline std::size_t CountCommands(std::uint32_t code) {
  std::size_t n = 0;
  for (const auto& r : DecodedRequests()) {
    if (!r.IsVariable() && r.code == code) ++n;
  }
  return n;
}

}  // namespace qel::wlanapi::test
