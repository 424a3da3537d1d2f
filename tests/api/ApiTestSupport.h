// Shared helpers of the API tests: the simulated world and GUID texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "qelwlanapi.h"
#include "sim/world.h"

namespace qel::wlanapi::test {

// The braced text form is 38 characters and a terminator, so 40 is enough.
inline std::u16string GuidText(const GUID& guid) {
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return std::u16string(text);
}

inline const GUID kSecondGuid = {0x1F2E3D4C, 0x5B6A, 0x4798, {0x86, 0x75, 0x64, 0x53, 0x42, 0x31, 0x20, 0x0F}};

inline std::size_t OpenClients() { return qel::sim::World::Instance().Service().OpenClientCount(); }

// Counts exact matches of the call name, from whichever host they came.
inline std::size_t CountCalls(const std::string& call) {
  std::size_t n = 0;
  for (const auto& r : qel::sim::World::Instance().GetTrace().Records()) {
    if (r.call == call) ++n;
  }
  return n;
}

// The trace order is kept, so tests can compare sequences. DecodedRequests and ServiceExchanges
// build on this filter and read the request bytes from each record's `in`.
inline std::vector<qel::sim::TraceRecord> DriverRequests() {
  std::vector<qel::sim::TraceRecord> out;
  for (auto& r : qel::sim::World::Instance().GetTrace().Records()) {
    if (r.call == "WlanIhvControl") out.push_back(std::move(r));
  }
  return out;
}

}  // namespace qel::wlanapi::test
