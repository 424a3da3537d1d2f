// sim connect | disconnect | move | map: the medium between the simulated
// machines (hosts) of the world (docs/medium.md). With a shared service
// running they act on its world; otherwise on this command's embedded world.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

#include "commands.h"
#include "sim/client/channel.h"
#include "sim/medium_control.h"
#include "sim/protocol/messages.h"
#include "sim/world.h"
#include "status.h"
#include "text.h"

namespace qelwlan {
namespace {

using Json = nlohmann::json;

// The medium's answer to a request: through the service when one runs,
// else from this process's world. A refusal ends the command (exit 2).
Json MediumRequest(const GlobalOptions& options, const Json& request) {
  PrepareSystem(options);
  std::string answer;
  if (auto* remote = qel::sim::client::Remote()) {
    qel::sim::protocol::MediumCall::Request call;
    call.request = request.dump();
    const auto reply = remote->Call<qel::sim::protocol::MediumCall>(call);
    if (!reply) FailRuntime("the simulated service did not answer");
    if (reply->ret != 0u)
      FailRuntime("the simulated service could not answer (error " + std::to_string(reply->ret) +
                  ")");
    answer = *reply->reply;
  } else {
    answer = qel::sim::HandleMediumRequest(qel::sim::World::Instance().GetMedium(), request.dump());
  }
  Json j = Json::parse(answer, nullptr, false);
  if (!j.is_object()) FailRuntime("the medium's answer is no JSON object");
  if (j.value("ret", 1u) != 0u) FailUsage(TerminalSafe(j.value("error", std::string("refused"))));
  return j;
}

// The host named `name` in a status answer's host list, or nullptr.
const Json* FindHost(const Json& hosts, const std::string& name) {
  for (const Json& h : hosts) {
    if (h.value("name", "") == name) return &h;
  }
  return nullptr;
}

std::string Dbm(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBm", v);
  return text;
}

// "laptop and tv: group owner tv, -57.7 dBm, channel 6", or "none".
std::string GroupLine(const Json& hosts, const std::string& host) {
  const Json* h = FindHost(hosts, host);
  if (h == nullptr || !h->contains("groups") || (*h)["groups"].empty()) return "";
  const Json& g = (*h)["groups"][0];
  const std::string peer = g.value("peer", "");
  const std::string owner = g.value("role", "") == "owner" ? host : peer;
  return host + " and " + peer + ": group owner " + owner + ", " +
         Dbm(g.value("signal_dbm", 0.0)) + ", channel " + std::to_string(g.value("channel", 0));
}

int RunConnect(const GlobalOptions& options, const std::string& a, const std::string& b,
               const std::string& owner) {
  Json request = {{"action", "connect"}, {"a", a}, {"b", b}};
  if (!owner.empty()) request["owner"] = owner;
  MediumRequest(options, request);
  const Json status = MediumRequest(options, {{"action", "status"}});
  const Json& hosts = status["hosts"];
  if (options.json) {
    const Json* h = FindHost(hosts, a);
    PrintJson({{"connected", true}, {"host", a}, {"groups", h ? (*h)["groups"] : Json::array()}});
    return kExitOk;
  }
  std::cout << "Group formed: " << TerminalSafe(GroupLine(hosts, a)) << "\n";
  return kExitOk;
}

int RunDisconnect(const GlobalOptions& options, const std::string& a, const std::string& b) {
  MediumRequest(options, {{"action", "disconnect"}, {"a", a}, {"b", b}});
  if (options.json) {
    PrintJson({{"disconnected", true}, {"hosts", {a, b}}});
    return kExitOk;
  }
  std::cout << "Group of " << TerminalSafe(a) << " and " << TerminalSafe(b) << " ended\n";
  return kExitOk;
}

double Coordinate(const std::string& text, const char* which) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(v))
    FailUsage(std::string(which) + ": \"" + TerminalSafe(text) + "\" is not a number of metres");
  return v;
}

int RunMove(const GlobalOptions& options, const std::string& host, const std::string& xText,
            const std::string& yText) {
  const double x = Coordinate(xText, "X");
  const double y = Coordinate(yText, "Y");
  // The groups before the move, to tell a lost one.
  const Json before = MediumRequest(options, {{"action", "status"}});
  const std::string groupBefore = GroupLine(before["hosts"], host);
  MediumRequest(options, {{"action", "move"}, {"host", host}, {"x", x}, {"y", y}});
  const Json after = MediumRequest(options, {{"action", "status"}});
  const std::string groupAfter = GroupLine(after["hosts"], host);
  if (options.json) {
    const Json* h = FindHost(after["hosts"], host);
    PrintJson({{"host", host}, {"position", {x, y}}, {"groups", h ? (*h)["groups"] : Json::array()},
               {"group_lost", !groupBefore.empty() && groupAfter.empty()}});
    return kExitOk;
  }
  char where[96];
  std::snprintf(where, sizeof where, "(%.1f, %.1f) m", x, y);
  std::cout << "Moved " << TerminalSafe(host) << " to " << where << "\n";
  if (!groupAfter.empty()) {
    std::cout << "Group: " << TerminalSafe(groupAfter) << "\n";
  } else if (!groupBefore.empty()) {
    std::cout << "Group lost: out of range (was " << TerminalSafe(groupBefore) << ")\n";
  }
  return kExitOk;
}

int RunMap(const GlobalOptions& options, const std::string& file) {
  const Json map = MediumRequest(options, {{"action", "map"}});
  const std::string svg = map.value("svg", "");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) FailRuntime("cannot write " + TerminalSafePath(file) + ": " + std::strerror(errno));
  out << svg;
  out.close();
  if (!out) FailRuntime("cannot write " + TerminalSafePath(file));
  if (options.json) {
    PrintJson({{"file", file}, {"bytes", svg.size()}});
    return kExitOk;
  }
  std::cout << "Wrote the map of the medium to " << TerminalSafePath(file) << "\n";
  return kExitOk;
}

}  // namespace

void PrintHostsOfStatus(const nlohmann::json& hosts, const nlohmann::json& programs) {
  if (!hosts.is_array() || hosts.empty()) return;
  std::vector<std::vector<std::string>> rows;
  for (const Json& h : hosts) {
    const std::string name = h.value("name", "");
    std::string adapters;
    for (const Json& a : h.value("adapters", Json::array())) {
      if (!adapters.empty()) adapters += ",";
      adapters += a.value("address", "");
    }
    std::string pids;
    for (const Json& p : programs) {
      // A program that named no host is on the first.
      std::string on = p.value("host", "");
      if (on.empty()) on = hosts.front().value("name", "");
      if (on != name) continue;
      if (!pids.empty()) pids += ",";
      pids += std::to_string(p.value("pid", 0));
    }
    std::string groups;
    for (const Json& g : h.value("groups", Json::array())) {
      if (!groups.empty()) groups += ",";
      groups += g.value("peer", "") + " (" + g.value("role", "") + ", " +
                Dbm(g.value("signal_dbm", 0.0)) + ")";
    }
    char where[64];
    const Json& p = h.value("position", Json::array({0, 0}));
    std::snprintf(where, sizeof where, "%.1f, %.1f", p.size() == 2 ? p[0].get<double>() : 0.0,
                  p.size() == 2 ? p[1].get<double>() : 0.0);
    rows.push_back({TerminalSafe(name), where, adapters.empty() ? "-" : adapters,
                    pids.empty() ? "-" : pids, groups.empty() ? "-" : TerminalSafe(groups)});
  }
  std::cout << "Hosts:     " << hosts.size() << "\n";
  PrintTable({"HOST", "POSITION (m)", "ADAPTERS", "PROGRAMS", "GROUPS"}, rows);
}

void AddMediumCommands(CLI::App& app, GlobalOptions& options, Action& action) {
  CLI::App* sim = app.get_subcommand("sim");
  static std::string a, b, owner, host, x, y, file;
  CLI::App* connect = sim->add_subcommand(
      "connect", "Form a Wi-Fi Direct group between two hosts' adapters (docs/medium.md)");
  connect->add_option("HOST", a, "The host that starts the handshake")->required();
  connect->add_option("PEER", b, "The other host")->required();
  connect->add_option("--go", owner, "The host that becomes the group owner (default: PEER)")
      ->type_name("HOST");
  connect->callback([&] { action = [&] { return RunConnect(options, a, b, owner); }; });
  CLI::App* disconnect =
      sim->add_subcommand("disconnect", "End the group of two hosts: undoes all a connect did");
  disconnect->add_option("HOST", a, "One host of the group")->required();
  disconnect->add_option("PEER", b, "The other")->required();
  disconnect->callback([&] { action = [&] { return RunDisconnect(options, a, b); }; });
  CLI::App* move = sim->add_subcommand(
      "move", "Move a host at once; a group whose hosts fall out of range ends");
  move->add_option("HOST", host, "The host to move")->required();
  move->add_option("X", x, "East, in metres")->required();
  move->add_option("Y", y, "North, in metres")->required();
  move->callback([&] { action = [&] { return RunMove(options, host, x, y); }; });
  CLI::App* map = sim->add_subcommand(
      "map", "Draw the medium as an SVG picture: hosts, their range, groups and signals");
  map->add_option("FILE", file, "The picture to write (.svg)")->required();
  map->callback([&] { action = [&] { return RunMap(options, file); }; });
}

}  // namespace qelwlan
