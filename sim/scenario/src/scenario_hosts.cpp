// The machines of a scenario and the medium between them: "hosts",
// "medium", "groups" and "timeline" (docs/scenario.md).
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "scenario_sections.h"

namespace qel::sim {

using namespace scenario_json;

namespace {

// Turns the host, medium, group and timeline JSON of a scenario into specs, checking type, range
// and allowed keys as each value is read. ParseHosts has to run first, because the other three
// entry points take its result and refuse a host name that is not in it; each builds a HostIndex
// for that lookup. The helpers extend the JSON path as they go down, so an error points at the
// exact value. The first problem throws through Fail, so a caller gets a complete result or none.
double Number(const Json& j, const std::string& path, double min, double max, const char* unit) {
  if (!j.is_number()) Fail(path, std::string("expected a number (") + unit + ")");
  const double v = j.get<double>();
  // NaN compares false with both bounds, so only the isfinite test catches it. The bounds
  // themselves are accepted: with 0 to 1, both 0 and 1 pass.
  if (!std::isfinite(v) || v < min || v > max) {
    char text[128];
    std::snprintf(text, sizeof text, "%s from %g to %g", unit, min, max);
    Fail(path, text);
  }
  return v;
}

// An empty result means the key is absent, which callers can tell apart from a given 0. A key that
// is present with null is not absent: Number refuses it.
std::optional<double> OptionalNumber(const Json& j, const char* key, const std::string& path,
                                     double min, double max, const char* unit) {
  const auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  return Number(*it, path + "." + key, min, max, unit);
}

// Both coordinates share one symmetric range, from -kMaxCoordinate to kMaxCoordinate, so negative
// positions are valid.
Position ParsePosition(const Json& j, const std::string& path) {
  if (!j.is_array() || j.size() != 2) Fail(path, "a position is [x, y] in metres");
  const double m = medium_limits::kMaxCoordinate;
  return {Number(j[0], path + "[0]", -m, m, "metres"), Number(j[1], path + "[1]", -m, m, "metres")};
}

std::string HostName(const Json& j, const std::string& path) {
  const std::string name = Text(j, path);
  // The size counts bytes, which equals characters here because the loop below accepts only ASCII.
  if (name.empty() || name.size() > medium_limits::kMaxNameLength)
    Fail(path, "a host name has 1 to 32 characters");
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) Fail(path, "a host name has only letters, digits, '-', '_' and '.'");
  }
  return name;
}

// The hosts' names, looked up once per name a section uses.
struct HostIndex {
  // The index borrows from the caller: `hosts` refers to the vector and the views in `names` point
  // into its strings. The vector must outlive the index and stay unchanged while it is in use, or
  // the views dangle.
  explicit HostIndex(const std::vector<HostSpec>& all) : hosts(all) {
    for (const HostSpec& h : all) names.insert(h.name);
  }
  const std::vector<HostSpec>& hosts;
  std::unordered_set<std::string_view> names;
};

// A name that the hosts have.
std::string KnownHost(const Json& j, const std::string& path, const HostIndex& index) {
  std::string name = Text(j, path);
  if (index.names.count(name) != 0) return name;
  // The list of names is built only on the way to the error, in the order of the scenario.
  std::string list;
  for (const HostSpec& h : index.hosts) list += (list.empty() ? "" : ", ") + h.name;
  Fail(path, "unknown host \"" + name + "\" (hosts: " + list + ")");
}

// Reads the four radio keys, which sit directly in the host or medium object rather than in an
// object of their own. An absent key empties its field, so the caller decides what to fall back
// on.
void ParseRadio(const Json& j, const std::string& path, PropagationOverride* radio) {
  using namespace medium_limits;
  radio->txPowerDbm = OptionalNumber(j, "tx_power_dbm", path, kMinTxPower, kMaxTxPower, "dBm");
  radio->lossAt1mDb = OptionalNumber(j, "loss_at_1m_db", path, kMinLossAt1m, kMaxLossAt1m, "dB");
  radio->exponent = OptionalNumber(j, "exponent", path, kMinExponent, kMaxExponent, "an exponent");
  radio->sensitivityDbm =
      OptionalNumber(j, "sensitivity_dbm", path, kMinSensitivity, kMaxSensitivity, "dBm");
}

HostSpec ParseHost(const Json& j, const std::string& path) {
  // The list also holds the keys that ParseHostContent reads from this same object, such as
  // "adapters". A new key has to be added here too, or it is refused before its reader sees it.
  CheckKeys(j, path, {"name", "position", "device_name", "primary_device_type", "config_methods",
                      "wfd", "tx_power_dbm", "loss_at_1m_db", "exponent", "sensitivity_dbm",
                      "adapters", "service_faults", "network_adapters", "adapter_list_growth",
                      "device_nodes"});
  HostSpec h;
  h.name = HostName(Member(j, path, "name"), path + ".name");
  if (const auto it = j.find("position"); it != j.end())
    h.position = ParsePosition(*it, path + ".position");
  // The host name is the default device name, set before the optional key is looked at so that the
  // key can replace it.
  h.identity.deviceName = h.name;
  if (const auto it = j.find("device_name"); it != j.end()) {
    h.identity.deviceName = Text(*it, path + ".device_name");
    // The limit is in bytes, not characters: unlike a host name this text may hold UTF-8, so 11
    // characters of 3 bytes each (33 bytes) are too long.
    if (h.identity.deviceName.empty() || h.identity.deviceName.size() > 32)
      Fail(path + ".device_name", "a P2P device name has 1 to 32 bytes");
  }
  if (const auto it = j.find("primary_device_type"); it != j.end()) {
    const std::vector<std::uint8_t> type = Hex(*it, path + ".primary_device_type", 8);
    // Hex has already refused more than 8 bytes, so this catches shorter values. The exact size
    // matters for the copy below, which writes as many bytes as it was given.
    if (type.size() != 8) Fail(path + ".primary_device_type", "a device type has 8 bytes");
    std::copy(type.begin(), type.end(), h.identity.primaryDeviceType.begin());
  }
  if (const auto it = j.find("config_methods"); it != j.end())
    h.identity.configMethods =
        static_cast<std::uint16_t>(Code(*it, path + ".config_methods", 0xFFFF));
  if (const auto it = j.find("wfd"); it != j.end()) {
    const std::string p = path + ".wfd";
    CheckKeys(*it, p, {"device_info", "control_port", "max_throughput"});
    // The three keys are optional and keep the defaults of WfdInfo when absent. An empty "wfd"
    // object therefore still sets identity.wfd, which leaving the key out does not.
    WfdInfo wfd;
    if (const auto f = it->find("device_info"); f != it->end())
      wfd.deviceInfo = static_cast<std::uint16_t>(Code(*f, p + ".device_info", 0xFFFF));
    if (const auto f = it->find("control_port"); f != it->end())
      wfd.controlPort = static_cast<std::uint16_t>(Unsigned(*f, p + ".control_port", 0xFFFF));
    if (const auto f = it->find("max_throughput"); f != it->end())
      wfd.maxThroughput = static_cast<std::uint16_t>(Unsigned(*f, p + ".max_throughput", 0xFFFF));
    h.identity.wfd = wfd;
  }
  ParseRadio(j, path, &h.radio);
  h.content = ParseHostContent(j, path);
  return h;
}

// Used for the groups at the start and for the timeline's connect and disconnect events, so a
// change to the accepted keys affects all three. Without "owner" the field stays as GroupSpec sets
// it.
GroupSpec ParseGroup(const Json& j, const std::string& path, const HostIndex& hosts) {
  CheckKeys(j, path, {"hosts", "owner"});
  const Json& pair = Member(j, path, "hosts");
  if (!pair.is_array() || pair.size() != 2) Fail(path + ".hosts", "a group has two hosts");
  GroupSpec g;
  g.a = KnownHost(pair[0], path + ".hosts[0]", hosts);
  g.b = KnownHost(pair[1], path + ".hosts[1]", hosts);
  if (g.a == g.b) Fail(path + ".hosts", "a group of host \"" + g.a + "\" with itself");
  if (const auto it = j.find("owner"); it != j.end()) {
    g.owner = KnownHost(*it, path + ".owner", hosts);
    // Being a known host is not enough: with hosts A and B, an owner C that exists in the scenario
    // is still refused.
    if (*g.owner != g.a && *g.owner != g.b) Fail(path + ".owner", "the owner is one of the two hosts");
  }
  return g;
}

}  // namespace

std::vector<HostSpec> ParseHosts(const Json& j, const std::string& path) {
  const Json& list = Array(j, path, limits::kMaxHosts, "hosts");
  if (list.empty()) Fail(path, "at least one host");
  std::vector<HostSpec> hosts;
  // These sets live across the whole loop, so names, addresses and GUIDs are compared between
  // hosts and not just within one.
  std::set<std::string> names;
  std::set<MacAddress> macs;
  std::set<std::string> guids;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string p = Item(path, i);
    HostSpec h = ParseHost(list[i], p);
    if (!names.insert(h.name).second) Fail(p + ".name", "two hosts named \"" + h.name + "\"");
    for (std::size_t a = 0; a < h.content.adapters.size(); ++a) {
      const AdapterSpec& spec = h.content.adapters[a];
      if (!macs.insert(spec.mac).second)
        Fail(Item(p + ".adapters", a) + ".mac", "an adapter of another host has this address");
      // The GUID's raw bytes serve as the key because std::set needs an ordering, which
      // std::string has. The explicit length keeps zero bytes in the key.
      std::string key(reinterpret_cast<const char*>(&spec.guid), sizeof spec.guid);
      if (!guids.insert(key).second)
        Fail(Item(p + ".adapters", a) + ".guid", "an adapter of another host has this GUID");
    }
    // The move comes last because the checks above still read h; the sets hold copies and are not
    // affected by it.
    hosts.push_back(std::move(h));
  }
  return hosts;
}

// Absent radio keys keep the defaults that MediumSettings starts with, while absent "shadowing_db"
// and "loss_rate" become 0. The hosts are needed only to check the names in "pair_loss".
MediumSettings ParseMediumSettings(const Json& j, const std::string& path,
                                   const std::vector<HostSpec>& all) {
  using namespace medium_limits;
  const HostIndex hosts(all);
  CheckKeys(j, path, {"tx_power_dbm", "loss_at_1m_db", "exponent", "sensitivity_dbm",
                      "shadowing_db", "seed", "loss_rate", "pair_loss"});
  MediumSettings m;
  PropagationOverride radio;
  ParseRadio(j, path, &radio);
  m.propagation.txPowerDbm = radio.txPowerDbm.value_or(m.propagation.txPowerDbm);
  m.propagation.lossAt1mDb = radio.lossAt1mDb.value_or(m.propagation.lossAt1mDb);
  m.propagation.exponent = radio.exponent.value_or(m.propagation.exponent);
  m.propagation.sensitivityDbm = radio.sensitivityDbm.value_or(m.propagation.sensitivityDbm);
  m.shadowingDb = OptionalNumber(j, "shadowing_db", path, 0, kMaxShadowing, "dB").value_or(0);
  if (const auto it = j.find("seed"); it != j.end())
    m.seed = Unsigned(*it, path + ".seed", 0xFFFFFFFFFFFFFFFFull);
  m.lossRate = OptionalNumber(j, "loss_rate", path, 0, 1, "a rate").value_or(0);
  if (const auto it = j.find("pair_loss"); it != j.end()) {
    const std::string p = path + ".pair_loss";
    const Json& rules = Array(*it, p, limits::kMaxGroups, "pair loss rules");
    // Maps each pair, smaller name first, to the index of its rule, so that the error for a second
    // rule can name the first one.
    std::map<std::pair<std::string, std::string>, std::size_t> rulesOfPairs;
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const std::string rp = Item(p, i);
      CheckKeys(rules[i], rp, {"hosts", "loss_rate"});
      const Json& pair = Member(rules[i], rp, "hosts");
      if (!pair.is_array() || pair.size() != 2) Fail(rp + ".hosts", "a pair has two hosts");
      LossRule rule;
      rule.a = KnownHost(pair[0], rp + ".hosts[0]", hosts);
      rule.b = KnownHost(pair[1], rp + ".hosts[1]", hosts);
      if (rule.a == rule.b) Fail(rp + ".hosts", "a pair of host \"" + rule.a + "\" with itself");
      // A pair has no direction: [A, B] and [B, A] are one pair, and of two
      // rules for it only one could apply.
      const auto key = std::minmax(rule.a, rule.b);
      // For rules [A, B] and then [B, A], both keys are (A, B): the second emplace adds nothing
      // and the error names entries 1 and 0. The key holds references into `rule`, and emplace
      // copies the strings, so this has to come before the rule is moved away.
      if (const auto [at, added] = rulesOfPairs.emplace(key, i); !added) {
        Fail(rp + ".hosts", "a second rule for the pair " + rule.a + " and " + rule.b + " (the first is " +
                                Item(p, at->second) + ")");
      }
      rule.rate = Number(Member(rules[i], rp, "loss_rate"), rp + ".loss_rate", 0, 1, "a rate");
      m.pairLoss.push_back(std::move(rule));
    }
  }
  return m;
}

std::vector<GroupSpec> ParseGroups(const Json& j, const std::string& path,
                                   const std::vector<HostSpec>& all) {
  const HostIndex hosts(all);
  const Json& list = Array(j, path, limits::kMaxGroups, "groups");
  std::vector<GroupSpec> groups;
  // A host is in at most one group at a time (docs/medium.md): a second
  // group at start could never form.
  std::map<std::string, std::size_t> groupOfHost;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string p = Item(path, i);
    GroupSpec g = ParseGroup(list[i], p, hosts);
    // The side number goes into the error path. With groups [A, B] and [C, A], the second A is
    // reported at hosts[1] of entry 1, and entry 0 is named as the group it is in.
    for (const auto& [host, side] : {std::pair{&g.a, 0}, std::pair{&g.b, 1}}) {
      if (const auto [at, added] = groupOfHost.emplace(*host, i); !added) {
        Fail(p + ".hosts[" + std::to_string(side) + "]",
             "host \"" + *host + "\" is in a group already (" + Item(path, at->second) +
                 "); a host is in at most one group at a time");
      }
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

// The events keep the order of the file; at_ms is limited in range but not compared between
// entries.
std::vector<TimelineEvent> ParseTimeline(const Json& j, const std::string& path,
                                         const std::vector<HostSpec>& all) {
  const HostIndex hosts(all);
  const Json& list = Array(j, path, medium_limits::kMaxTimelineEvents, "timeline events");
  std::vector<TimelineEvent> events;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string p = Item(path, i);
    const Json& e = list[i];
    CheckKeys(e, p, {"at_ms", "move", "connect", "disconnect"});
    TimelineEvent ev;
    ev.atMs = static_cast<long>(Unsigned(Member(e, p, "at_ms"), p + ".at_ms",
                                         static_cast<std::uint64_t>(medium_limits::kMaxTimelineMs)));
    // Counting the kinds refuses an event with none of them as well as one with two. The if chain
    // below depends on it: it would otherwise quietly take the first of two.
    const int kinds = (e.contains("move") ? 1 : 0) + (e.contains("connect") ? 1 : 0) +
                      (e.contains("disconnect") ? 1 : 0);
    if (kinds != 1) Fail(p, "an event is one of \"move\", \"connect\" and \"disconnect\"");
    if (const auto it = e.find("move"); it != e.end()) {
      const std::string mp = p + ".move";
      CheckKeys(*it, mp, {"host", "position"});
      ev.kind = TimelineEvent::Kind::Move;
      ev.host = KnownHost(Member(*it, mp, "host"), mp + ".host", hosts);
      ev.position = ParsePosition(Member(*it, mp, "position"), mp + ".position");
    } else if (const auto c = e.find("connect"); c != e.end()) {
      ev.kind = TimelineEvent::Kind::Connect;
      ev.group = ParseGroup(*c, p + ".connect", hosts);
    } else {
      ev.kind = TimelineEvent::Kind::Disconnect;
      // Exactly one kind is present and it is neither of the others, so at() finds the key.
      ev.group = ParseGroup(e.at("disconnect"), p + ".disconnect", hosts);
    }
    events.push_back(std::move(ev));
  }
  return events;
}

}  // namespace qel::sim
