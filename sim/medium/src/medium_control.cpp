/*
 * Turns JSON text requests into calls on a Medium and its results back into JSON text. A request
 * is parsed, its action picked, and its members checked before the medium is touched. The status
 * and map actions answer at once from a snapshot, while move, connect and disconnect leave an
 * error text that one shared ending turns into the reply. Replies are objects whose "ret" is 0 on
 * success and otherwise a code with an "error" text beside it.
 */
#include "sim/medium_control.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "sim/guid_text.h"

namespace qel::sim {

namespace {

using Json = nlohmann::json;

// Six two-digit bytes and five colons make 17 characters, and the terminating NUL fills the 18th.
std::string MacText(const MacAddress& m) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                m[5]);
  return text;
}

// Halves round away from zero: -61.25 becomes -612.5, then -613, and gives -61.3.
double Tenth(double v) { return std::round(v * 10) / 10; }

std::string Refused(const std::string& error) {
  return Json{{"ret", kMediumRequestRefused}, {"error", error}}.dump();
}

// A text member of at most 64 bytes, or the error naming it.
bool TextMember(const Json& j, const char* key, std::string* out, std::string* error) {
  const auto it = j.find(key);
  // The type test must come before get, which throws on a value that is not a string. An empty
  // string passes.
  if (it == j.end() || !it->is_string() || it->get<std::string>().size() > 64) {
    *error = std::string(key) + ": a host name is expected";
    return false;
  }
  *out = it->get<std::string>();
  return true;
}

}  // namespace

std::string MediumSnapshotJson(const MediumSnapshot& s) {
  Json hosts = Json::array();
  for (const MediumSnapshot::HostView& h : s.hosts) {
    Json adapters = Json::array();
    for (const auto& a : h.adapters) {
      adapters.push_back({{"guid", FormatGuid(a.guid)},
                          {"address", MacText(a.mac)},
                          {"listen_channel", a.listenChannel}});
    }
    Json groups = Json::array();
    for (const auto& g : s.groups) {
      // A group is listed under both its ends, each time with the other end as peer.
      if (g.owner != h.name && g.client != h.name) continue;
      const bool owner = g.owner == h.name;
      groups.push_back({{"peer", owner ? g.client : g.owner},
                        {"role", owner ? "owner" : "client"},
                        {"signal_dbm", Tenth(g.signalDbm)},
                        {"channel", g.channel}});
    }
    hosts.push_back({{"name", h.name},
                     {"position", {h.position.x, h.position.y}},
                     {"device_name", h.deviceName},
                     {"wfd", h.wfd},
                     {"range_m", Tenth(h.rangeMetres)},
                     {"adapters", adapters},
                     {"groups", groups}});
  }
  return hosts.dump();
}

std::string HandleMediumRequest(Medium& medium, std::string_view request) {
  Json j;
  try {
    j = Json::parse(request);
  } catch (const Json::exception&) {
    return Refused("the request is no JSON object");
  }
  if (!j.is_object() || !j.contains("action") || !j["action"].is_string())
    return Refused("action: missing");
  const std::string action = j["action"].get<std::string>();
  std::string error;
  if (action == "status") {
    // The snapshot text is parsed again so that the hosts nest as an array, not as one quoted
    // string.
    return Json{{"ret", 0}, {"hosts", Json::parse(MediumSnapshotJson(medium.Snapshot()))}}.dump();
  }
  if (action == "map") return Json{{"ret", 0}, {"svg", MediumMapSvg(medium.Snapshot())}}.dump();
  if (action == "move") {
    std::string host;
    if (!TextMember(j, "host", &host, &error)) return Refused(error);
    for (const char* key : {"x", "y"}) {
      // Testing contains first matters, as operator[] on a missing key would insert a null member.
      if (!j.contains(key) || !j[key].is_number())
        return Refused(std::string(key) + ": a position is a number of metres");
    }
    error = medium.Move(host, j["x"].get<double>(), j["y"].get<double>());
  } else if (action == "connect" || action == "disconnect") {
    GroupSpec g;
    if (!TextMember(j, "a", &g.a, &error) || !TextMember(j, "b", &g.b, &error)) return Refused(error);
    if (action == "connect") {
      // Without this member, g.owner keeps the default of GroupSpec.
      if (j.contains("owner")) {
        std::string owner;
        if (!TextMember(j, "owner", &owner, &error)) return Refused(error);
        g.owner = owner;
      }
      bool lost = false;
      error = medium.Connect(g, &lost);
      // A lost handshake has its own code, so it must return before the shared ending reports it
      // as a refusal.
      if (lost) return Json{{"ret", kMediumHandshakeLost}, {"error", error}}.dump();
    } else {
      error = medium.Disconnect(g.a, g.b);
    }
  } else {
    return Refused("action: \"" + action.substr(0, 32) +
                   "\" is none of status, move, connect, disconnect, map");
  }
  // An empty text from the medium means that the change succeeded.
  if (!error.empty()) return Refused(error);
  return Json{{"ret", 0}}.dump();
}

}  // namespace qel::sim
