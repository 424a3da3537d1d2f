// sim connect | disconnect | move | map: the medium between the simulated
// machines (hosts) of the world (docs/medium.md). With a shared service
// running they act on its world; otherwise on this command's embedded world.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "commands.h"
#include "output_file.h"
#include "sim/client/channel.h"
#include "sim/medium_control.h"
#include "sim/protocol/messages.h"
#include "sim/world.h"
#include "small_file.h"
#include "status.h"
#include "text.h"

namespace qelwlan {
namespace {

using Json = nlohmann::json;

// "sim move: <what> (see qelwlan sim move --help)": a refusal in the words of
// every other usage error.
[[noreturn]] void FailCommand(const std::string& command, const std::string& what) {
  FailUsage(command + ": " + what + " (see qelwlan " + command + " --help)");
}

// The medium's answer to a request of `command` ("sim move"): through the
// service when one runs, else from this process's world. A refusal ends the
// command (exit 2); a handshake lost on the air too (exit 3).
Json MediumRequest(const GlobalOptions& options, const Json& request, const std::string& command) {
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
  const unsigned ret = j.value("ret", 1u);
  const std::string error = TerminalSafe(j.value("error", std::string("refused")));
  if (ret == qel::sim::kMediumHandshakeLost)
    throw CommandError(kExitNoGroup, command + ": " + error + " (nothing changed; try again)");
  if (ret != 0u) FailCommand(command, error);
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

// A group in one wording and one order, whichever host the command named:
// the client, then the owner ("laptop and tv, owner tv, -57.7 dBm, channel
// 6"); "" when the host is in no group.
std::string GroupLine(const Json& hosts, const std::string& host) {
  const Json* h = FindHost(hosts, host);
  if (h == nullptr || !h->contains("groups") || (*h)["groups"].empty()) return "";
  const Json& g = (*h)["groups"][0];
  const std::string peer = g.value("peer", "");
  const bool owner = g.value("role", "") == "owner";
  const std::string& ownerName = owner ? host : peer;
  const std::string& clientName = owner ? peer : host;
  return clientName + " and " + ownerName + ", owner " + ownerName + ", " +
         Dbm(g.value("signal_dbm", 0.0)) + ", channel " + std::to_string(g.value("channel", 0));
}

int RunConnect(const GlobalOptions& options, const std::string& a, const std::string& b,
               const std::string& owner) {
  Json request = {{"action", "connect"}, {"a", a}, {"b", b}};
  if (!owner.empty()) request["owner"] = owner;
  MediumRequest(options, request, "sim connect");
  const Json status = MediumRequest(options, {{"action", "status"}}, "sim connect");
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
  // The group as it was, to name it as connect and move do.
  const Json before = MediumRequest(options, {{"action", "status"}}, "sim disconnect");
  const std::string group = GroupLine(before["hosts"], a);
  MediumRequest(options, {{"action", "disconnect"}, {"a", a}, {"b", b}}, "sim disconnect");
  if (options.json) {
    PrintJson({{"disconnected", true}, {"hosts", {a, b}}});
    return kExitOk;
  }
  std::cout << "Group ended: "
            << TerminalSafe(group.empty() ? a + " and " + b : group.substr(0, group.find(", "))) << "\n";
  return kExitOk;
}

int RunMove(const GlobalOptions& options, const std::string& host, const std::string& xText,
            const std::string& yText) {
  double x = 0;
  double y = 0;
  for (const auto& [text, which, value] : {std::tuple{&xText, "X", &x}, std::tuple{&yText, "Y", &y}}) {
    const std::string problem = CoordinateProblem(*text, which, value);
    if (!problem.empty()) FailCommand("sim move", problem);
  }
  // The groups before the move, to tell a lost one.
  const Json before = MediumRequest(options, {{"action", "status"}}, "sim move");
  const std::string groupBefore = GroupLine(before["hosts"], host);
  MediumRequest(options, {{"action", "move"}, {"host", host}, {"x", x}, {"y", y}}, "sim move");
  const Json after = MediumRequest(options, {{"action", "status"}}, "sim move");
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

// The picture goes to FILE as the frames' capture file does (output_file.h):
// "-" is standard output, and a name that cannot be written to safely is
// refused (exit 2) before the medium is asked.
int RunMap(const GlobalOptions& options, const std::string& file) {
  const bool toOutput = file == OutputFile::kStandardOutput;
  if (toOutput && options.json) {
    FailUsage("sim map - writes the picture on standard output, where --json would write too; "
              "give sim map a file, or leave --json out");
  }
  if (!toOutput) CheckWritablePath(file, "sim map");
  const Json map = MediumRequest(options, {{"action", "map"}}, "sim map");
  const std::string svg = map.value("svg", "");
  OutputFile out(file, "sim map");
  out.Write(svg);
  if (options.json) {
    PrintJson({{"file", file}, {"bytes", svg.size()}});
    return kExitOk;
  }
  // With "-" the picture has standard output to itself.
  (toOutput ? std::cerr : std::cout) << "Wrote the map of the medium to " << TerminalSafePath(out.Shown())
                                     << "\n";
  return kExitOk;
}

}  // namespace

std::string CoordinateProblem(const std::string& text, const char* which, double* value) {
  // Decimal only, as every number the client reads: digits with an optional
  // sign and fraction; no hex, no exponent, no inf or nan.
  const std::string_view body = std::string_view(text).substr(!text.empty() && text[0] == '-' ? 1 : 0);
  const std::size_t point = body.find('.');
  const std::string_view whole = body.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : body.substr(point + 1);
  auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const bool decimal = !body.empty() && body.size() <= 64 && digits(whole) && digits(fraction) &&
                       (!whole.empty() || !fraction.empty()) && body != ".";
  const std::string echoed = "\"" + TerminalSafe(text.substr(0, 64)) + (text.size() > 64 ? "...\"" : "\"");
  if (!decimal)
    return std::string(which) + ": " + echoed + " is not a decimal number of metres (e.g. -12.5)";
  const double v = std::strtod(text.c_str(), nullptr);
  if (!(std::fabs(v) <= qel::sim::medium_limits::kMaxCoordinate)) {
    char range[96];
    std::snprintf(range, sizeof range, " is out of range: a coordinate is from -%.0f to %.0f metres",
                  qel::sim::medium_limits::kMaxCoordinate, qel::sim::medium_limits::kMaxCoordinate);
    return std::string(which) + ": " + echoed + range;
  }
  *value = v;
  return "";
}

namespace {

// Calls `visit(index, which)` for each word of argv that stands as X or Y of
// `sim move` and begins with '-' (global options may stand among HOST, X
// and Y).
template <typename Visit>
void VisitMoveWords(int argc, char** argv, Visit visit) {
  int at = 1;
  while (at + 1 < argc && !(std::string(argv[at]) == "sim" && std::string(argv[at + 1]) == "move")) ++at;
  if (at + 1 >= argc) return;
  static const std::set<std::string> kWithValue = {"--interface", "--scenario", "--host"};
  static const std::set<std::string> kFlags = {"--json", "--help", "-h", "--version"};
  int positional = 0;
  for (int i = at + 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (kWithValue.count(word) != 0) {
      ++i;
      continue;
    }
    if (kFlags.count(word) != 0 || word.starts_with("--")) continue;
    if (word.size() > 1 && word[0] == '-' && positional >= 1 && positional <= 2)
      visit(i, positional == 1 ? "X" : "Y");
    ++positional;
  }
}

}  // namespace

void PrepareMoveWords(int argc, char** argv) {
  // "-.5" is a number that the parser takes for an option: written "-0.5".
  static std::vector<std::string> rewritten;
  rewritten.reserve(2);
  VisitMoveWords(argc, argv, [&](int i, const char*) {
    double ignored = 0;
    const std::string word = argv[i];
    if (word.starts_with("-.") && rewritten.size() < 2 && CoordinateProblem(word, "X", &ignored).empty()) {
      rewritten.push_back("-0" + word.substr(1));
      argv[i] = rewritten.back().data();
    }
  });
}

std::string MoveWordProblem(int argc, char** argv) {
  // A coordinate such as "-inf" looks like an option to the parser, which
  // then says that Y is missing: it is named here instead.
  std::string problem;
  VisitMoveWords(argc, argv, [&](int i, const char* which) {
    double ignored = 0;
    if (problem.empty()) problem = CoordinateProblem(argv[i], which, &ignored);
  });
  return problem.empty() ? "" : "sim move: " + problem + " (see qelwlan sim move --help)";
}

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
  connect->add_option("HOST", a, "The host that starts the handshake")->required()->type_name("HOST");
  connect->add_option("PEER", b, "The other host")->required()->type_name("HOST");
  connect->add_option("--go", owner, "The host that becomes the group owner (default: PEER)")
      ->type_name("HOST")
      // Empty would quietly mean PEER, as if --go were not given.
      ->check(CLI::Validator(
          [](const std::string& v) { return v.empty() ? "a host name has 1 to 32 characters" : ""; },
          ""));
  connect->callback([&] { action = [&] { return RunConnect(options, a, b, owner); }; });
  CLI::App* disconnect =
      sim->add_subcommand("disconnect", "End the group of two hosts: undoes all a connect did");
  disconnect->add_option("HOST", a, "One host of the group")->required()->type_name("HOST");
  disconnect->add_option("PEER", b, "The other")->required()->type_name("HOST");
  disconnect->callback([&] { action = [&] { return RunDisconnect(options, a, b); }; });
  CLI::App* move = sim->add_subcommand(
      "move", "Move a host at once; a group whose hosts fall out of range ends");
  move->add_option("HOST", host, "The host to move")->required()->type_name("HOST");
  move->add_option("X", x, "East, in metres")->required();
  move->add_option("Y", y, "North, in metres")->required();
  move->callback([&] { action = [&] { return RunMove(options, host, x, y); }; });
  CLI::App* map = sim->add_subcommand(
      "map", "Draw the medium as an SVG picture: hosts, their range, groups and signals");
  map->add_option("FILE", file,
                  "The picture to write (.svg), created or replaced; - for standard output. A link or "
                  "anything but a regular file is refused")
      ->required()
      ->type_name("FILE");
  map->callback([&] { action = [&] { return RunMap(options, file); }; });
}

}  // namespace qelwlan
