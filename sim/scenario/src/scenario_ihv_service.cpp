// The "ihv_service" section: strict keys, bounded numbers and sizes, errors
// that name their JSON path, like the rest of the scenario format.
#include "scenario_sections.h"

namespace qel::sim {

namespace {

using scenario_json::Array;
using scenario_json::CheckKeys;
using scenario_json::Code;
using scenario_json::Count;
using scenario_json::Fail;
using scenario_json::Hex;
using scenario_json::Json;
using scenario_json::Mac;
using scenario_json::Member;
using scenario_json::Unsigned;

// Reads the JSON object of the service into an IhvServiceSpec: element records tied to peer
// addresses, the overflow error, the growth setting and the fault rules. ParseIhvService hands an
// empty spec to ParseSection, which sends each record and fault through its own reader.
// ParseSection works on a local spec and assigns it to the output as its last step, so a throw on
// the way leaves the output untouched.
constexpr std::size_t kMaxRecords = 1024;
constexpr std::size_t kMaxFaults = 256;
// The error text for "growth.bytes" spells this number out, so the two have to change together.
constexpr std::uint32_t kMaxGrowthBytes = 253;

// Accepts just the two Windows codes for a buffer that is too small, ERROR_INSUFFICIENT_BUFFER
// (122) and ERROR_MORE_DATA (234). They may be written as text too: "0x7A" reads as 122.
DWORD OverflowError(const Json& j, const std::string& path) {
  const auto error = static_cast<DWORD>(Code(j, path, 0xFFFFFFFFu));
  if (error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_MORE_DATA)
    Fail(path, "expected 122 or 234");
  return error;
}

// All four keys are required. The peer is returned beside the record, not in it, and two entries
// for one peer both stay in the list, in file order.
std::pair<MacAddress, ElementRecord> ParseRecord(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"peer", "class", "flags", "elements"});
  ElementRecord r;
  const MacAddress peer = Mac(Member(j, path, "peer"), path + ".peer");
  r.frameClass = static_cast<std::uint8_t>(Code(Member(j, path, "class"), path + ".class", 0xFF));
  r.frameFlags = static_cast<std::uint16_t>(Code(Member(j, path, "flags"), path + ".flags", 0xFFFF));
  r.elements = Hex(Member(j, path, "elements"), path + ".elements", ielist::kMaxElementBytes);
  return {peer, std::move(r)};
}

IeQueryFault ParseIeQueryFault(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"peer", "skip", "times", "action", "error", "length"});
  IeQueryFault f;
  if (const auto it = j.find("peer"); it != j.end()) f.peer = Mac(*it, path + ".peer");
  if (const auto it = j.find("skip"); it != j.end()) {
    f.skip = Count(*it, path + ".skip");
    // Count lets -1 through as "no end", which makes sense for "times" but not for a number of
    // queries to skip.
    if (f.skip < 0) Fail(path + ".skip", "expected a number from 0");
  }
  if (const auto it = j.find("times"); it != j.end()) f.times = Count(*it, path + ".times");
  const Json& action = Member(j, path, "action");
  const std::string name = action.is_string() ? action.get<std::string>() : "";
  if (name == "refuse") {
    f.action = FaultAction::Refuse;
  } else if (name == "need_length") {
    f.action = FaultAction::NeedLength;
    // A default that the "error" key may replace below: without the key the rule keeps 122, with
    // 234 it takes that.
    f.error = ERROR_INSUFFICIENT_BUFFER;
  } else if (name == "truncate") {
    f.action = FaultAction::Truncate;
  } else if (name == "no_data") {
    f.action = FaultAction::NoData;
  } else {
    Fail(path + ".action", "expected \"refuse\", \"need_length\", \"truncate\" or \"no_data\"");
  }
  if (const auto it = j.find("error"); it != j.end()) {
    // The action has to be settled by now because it decides which errors are allowed: need_length
    // takes only 122 or 234, the others any non-zero 32-bit code.
    if (f.action == FaultAction::NeedLength) {
      f.error = OverflowError(*it, path + ".error");
    } else {
      f.error = static_cast<DWORD>(Code(*it, path + ".error", 0xFFFFFFFFu));
      if (f.error == ERROR_SUCCESS) Fail(path + ".error", "a refusal needs a non-zero error");
    }
  }
  // These two actions require a length. For the others a given length is an error, so that a
  // misplaced key is not silently ignored.
  if (f.action == FaultAction::NeedLength || f.action == FaultAction::Truncate) {
    f.length = static_cast<std::uint32_t>(Unsigned(Member(j, path, "length"), path + ".length", 0xFFFFFFFFu));
  } else if (j.contains("length")) {
    Fail(path + ".length", "only truncate and need_length take a length");
  }
  return f;
}

void ParseSection(const Json& j, const std::string& path, IhvServiceSpec* out) {
  CheckKeys(j, path, {"discovered_peers", "records", "overflow_error", "growth", "faults"});
  IhvServiceSpec spec;
  if (const auto it = j.find("discovered_peers"); it != j.end()) {
    if (!it->is_boolean()) Fail(path + ".discovered_peers", "expected true or false");
    spec.discoveredPeers = it->get<bool>();
  }
  if (const auto it = j.find("records"); it != j.end()) {
    // Called only for its type and size check; the loop below walks the same array.
    Array(*it, path + ".records", kMaxRecords, "records");
    std::size_t i = 0;
    for (const Json& record : *it)
      spec.records.push_back(ParseRecord(record, path + ".records[" + std::to_string(i++) + "]"));
  }
  if (const auto it = j.find("overflow_error"); it != j.end())
    spec.overflowError = OverflowError(*it, path + ".overflow_error");
  if (const auto it = j.find("growth"); it != j.end()) {
    const std::string g = path + ".growth";
    CheckKeys(*it, g, {"bytes", "times"});
    spec.growthBytes = static_cast<std::uint32_t>(Unsigned(Member(*it, g, "bytes"), g + ".bytes", kMaxGrowthBytes));
    // Unsigned starts at 0, so zero needs its own check: 254 already failed in the line above, 0
    // fails here, and 1 to 253 pass.
    if (spec.growthBytes == 0) Fail(g + ".bytes", "expected 1 to 253");
    spec.growthTimes = Count(Member(*it, g, "times"), g + ".times");
  }
  if (const auto it = j.find("faults"); it != j.end()) {
    Array(*it, path + ".faults", kMaxFaults, "fault rules");
    std::size_t i = 0;
    for (const Json& fault : *it)
      spec.faults.push_back(ParseIeQueryFault(fault, path + ".faults[" + std::to_string(i++) + "]"));
  }
  *out = std::move(spec);
}

}  // namespace

IhvServiceSpec ParseIhvService(const Json& j, const std::string& path) {
  IhvServiceSpec spec;
  ParseSection(j, path, &spec);
  return spec;
}

}  // namespace qel::sim
