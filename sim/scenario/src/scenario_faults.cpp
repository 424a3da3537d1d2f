// "faults" of an adapter (rules on driver requests) and "service_faults"
// (rules on calls into the service).
#include <set>

#include "scenario_sections.h"
#include "sim/protocol/calls.h"

namespace qel::sim {

using namespace scenario_json;

namespace {

// "any" does not get here: ParseFault handles it by leaving the framing at its default. The
// message still lists it because a scenario may use it.
Framing ParseFraming(const std::string& s, const std::string& path) {
  if (s == "query") return Framing::Query;
  if (s == "set") return Framing::Set;
  if (s == "command") return Framing::Command;
  if (s == "command_query") return Framing::CommandQuery;
  Fail(path, "expected \"query\", \"set\", \"command\", \"command_query\" or \"any\"");
}

// Reads one rule on driver requests. Checks that involve two keys come after both are read, so the
// order of the keys in the file does not matter.
FaultRule ParseFault(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"framing", "variable", "command", "skip", "times", "action", "error", "length"});
  FaultRule r;
  if (const auto it = j.find("framing"); it != j.end()) {
    const std::string s = Text(*it, path + ".framing");
    if (s != "any") r.framing = ParseFraming(s, path + ".framing");
  }
  if (const auto it = j.find("variable"); it != j.end())
    r.variable = VariableName(Text(*it, path + ".variable"), path + ".variable");
  if (const auto it = j.find("command"); it != j.end()) r.command = Code32(*it, path + ".command");
  // A rule with neither is accepted; it then names no particular request.
  if (r.variable && r.command) Fail(path, "a rule names a variable or a command, not both");
  if (const auto it = j.find("skip"); it != j.end()) {
    r.skip = Count(*it, path + ".skip");
    // Count lets negative numbers through, which "times" may use, so "skip" has to refuse them
    // itself.
    if (r.skip < 0) Fail(path + ".skip", "expected a number from 0");
  }
  if (const auto it = j.find("times"); it != j.end()) r.times = Count(*it, path + ".times");
  const std::string action = Text(Member(j, path, "action"), path + ".action");
  if (action == "refuse") {
    r.action = FaultAction::Refuse;
  } else if (action == "no_data") {
    r.action = FaultAction::NoData;
  } else if (action == "truncate") {
    r.action = FaultAction::Truncate;
  } else if (action == "need_length") {
    r.action = FaultAction::NeedLength;
    // Set before "error" is read, so that key can replace it. Without the key the rule refuses
    // with ERROR_INSUFFICIENT_BUFFER.
    r.error = ERROR_INSUFFICIENT_BUFFER;
  } else {
    Fail(path + ".action", "expected \"refuse\", \"no_data\", \"truncate\" or \"need_length\"");
  }
  if (const auto it = j.find("error"); it != j.end()) {
    r.error = Code32(*it, path + ".error");
    if (r.error == ERROR_SUCCESS) Fail(path + ".error", "a refusal needs a non-zero error");
  }
  // Only these two codes, 122 and 234, tell a caller that its buffer is too small. A need_length
  // rule with error 234 and length 100 passes; the same rule with error 5 fails here.
  if (r.action == FaultAction::NeedLength && r.error != ERROR_INSUFFICIENT_BUFFER &&
      r.error != ERROR_MORE_DATA) {
    Fail(path + ".error", "need_length refuses with 122 or 234");
  }
  // These two actions cannot work without a length, so it is required for them. For the others it
  // is an error, so that a length without effect does not go unnoticed.
  if (r.action == FaultAction::Truncate || r.action == FaultAction::NeedLength) {
    r.length = static_cast<std::uint32_t>(
        Unsigned(Member(j, path, "length"), path + ".length", limits::kMaxValueBytes));
  } else if (j.contains("length")) {
    Fail(path + ".length", "only truncate and need_length take a length");
  }
  return r;
}

// Unlike a driver fault, a service fault has no choice of action: it refuses the call, so "error"
// is required.
ServiceFaultRule ParseServiceFault(const Json& j, const std::string& path) {
  CheckKeys(j, path, {"call", "error", "skip", "times"});
  ServiceFaultRule r;
  r.call = Text(Member(j, path, "call"), path + ".call");
  // The calls a rule can refuse, named as the trace names them.
  static constexpr protocol::Op kRefusable[] = {
      protocol::Op::WlanOpenHandle,       protocol::Op::WlanCloseHandle,
      protocol::Op::WlanRegisterNotification, protocol::Op::WlanIhvControl,
      protocol::Op::GetAdaptersAddresses, protocol::Op::WlanEnumInterfaces,
      protocol::Op::SetupDiGetClassDevsW, protocol::Op::SetupDiEnumDeviceInfo,
      protocol::Op::SetupDiGetDevicePropertyW};
  // Built once, on the first rule parsed. The names come from CallName, so a call becomes usable
  // in a scenario by adding its Op to kRefusable.
  static const std::set<std::string> kCalls = [] {
    std::set<std::string> names;
    for (const protocol::Op op : kRefusable) names.insert(protocol::CallName(op));
    return names;
  }();
  // A misspelled name would otherwise give a rule that matches no call.
  if (kCalls.count(r.call) == 0) Fail(path + ".call", "not a call of the simulated service");
  r.error = Code32(Member(j, path, "error"), path + ".error");
  if (r.error == ERROR_SUCCESS) Fail(path + ".error", "a refusal needs a non-zero error");
  if (const auto it = j.find("skip"); it != j.end()) {
    r.skip = Count(*it, path + ".skip");
    if (r.skip < 0) Fail(path + ".skip", "expected a number from 0");
  }
  if (const auto it = j.find("times"); it != j.end()) r.times = Count(*it, path + ".times");
  return r;
}

}  // namespace

// Rules keep their file order. The limit of kMaxFaults holds for each list separately, so each
// adapter has its own.
std::vector<FaultRule> ParseFaults(const Json& j, const std::string& path) {
  Array(j, path, limits::kMaxFaults, "fault rules");
  std::vector<FaultRule> rules;
  for (std::size_t i = 0; i < j.size(); ++i) rules.push_back(ParseFault(j[i], Item(path, i)));
  return rules;
}

// Same shape as ParseFaults, for the rules that belong to a host and not to one adapter.
std::vector<ServiceFaultRule> ParseServiceFaults(const Json& j, const std::string& path) {
  Array(j, path, limits::kMaxFaults, "fault rules");
  std::vector<ServiceFaultRule> rules;
  for (std::size_t i = 0; i < j.size(); ++i) rules.push_back(ParseServiceFault(j[i], Item(path, i)));
  return rules;
}

}  // namespace qel::sim
