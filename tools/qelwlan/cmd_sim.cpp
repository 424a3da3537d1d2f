// sim start | status | stop: the shared simulated service that qelwlan and
// every other program of this user then use (docs/sim-service.md).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "commands.h"
#include "sim/client/channel.h"
#include "sim/client/socket_path.h"
#include "sim/protocol/messages.h"
#include "sim/scenario.h"
#include "status.h"
#include "text.h"

namespace qelwlan {
namespace {

using qel::sim::client::Channel;
using qel::sim::protocol::Message;
using qel::sim::protocol::Op;

constexpr auto kStartTimeout = std::chrono::seconds(10);

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) FailRuntime("cannot find the folder of this program");
  const std::string self(path, static_cast<std::size_t>(n));
  return self.substr(0, self.find_last_of('/'));
}

std::string Absolute(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) FailRuntime("cannot read the current folder");
  return std::string(cwd) + "/" + path;
}

// A connection of this command to the service at `path`, or nullptr. A
// channel lives as long as the process (its notification thread is detached
// and may still read it), so it stays reachable here and is never deleted.
Channel* ConnectToService(const std::string& path) {
  // Never destroyed either: the leak checker looks after static destructors.
  static auto* const channels = new std::vector<Channel*>();
  std::string error;
  Channel* channel = Channel::Connect(path, &error);
  if (channel != nullptr) channels->push_back(channel);
  return channel;
}

// The running service's status, or nullopt when none answers on `path`.
std::optional<Message> QueryStatus(const std::string& path) {
  Channel* channel = ConnectToService(path);
  if (channel == nullptr) return std::nullopt;
  return channel->Call(Op::Status, Message::object());
}

int RunStart(const GlobalOptions& options, const std::string& scenarioOption) {
  const std::string path = qel::sim::client::ServiceSocketPath();
  if (const auto status = QueryStatus(path)) {
    FailRuntime("a simulated service already runs on " + path + " (pid " +
                std::to_string(status->value("pid", 0)) + "); stop it with `qelwlan sim stop`");
  }
  const std::string scenario = Absolute(
      qel::sim::ResolveScenarioName(scenarioOption.empty() ? options.scenario : scenarioOption));
  if (!scenario.empty() && ::access(scenario.c_str(), R_OK) != 0)
    FailUsage("cannot read scenario file " + scenario);
  const std::string program = ProgramFolder() + "/qelsimd";
  if (::access(program.c_str(), X_OK) != 0) FailRuntime("cannot find the service program " + program);

  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) FailRuntime(std::string("pipe: ") + std::strerror(errno));
  std::vector<std::string> args = {program, "--socket", path, "--ready-fd", "3"};
  if (!scenario.empty()) {
    args.push_back("--scenario");
    args.push_back(scenario);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) FailRuntime(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    // The service outlives this command and its terminal session.
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::dup2(ready[1], 3);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(ready[1]);
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (said.size() < 4096) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ready[0]);
  if (said != "ready\n") {
    while (!said.empty() && said.back() == '\n') said.pop_back();
    FailRuntime("the simulated service did not start" +
                (said.empty() ? std::string() : ": " + TerminalSafe(said)));
  }
  std::cout << "Simulated service started: pid " << child << ", socket " << path << ", scenario "
            << (scenario.empty() ? "embedded default" : scenario) << "\n";
  return kExitOk;
}

// The service's hosts: its status carries them as JSON text.
nlohmann::json HostsOfStatus(const Message& status) {
  const auto hosts = nlohmann::json::parse(status.value("hosts", std::string("[]")), nullptr, false);
  return hosts.is_array() ? hosts : nlohmann::json::array();
}

// A handle value as the service reports it: "0x" and hex digits.
std::string HandleText(std::uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

int RunStatus(const GlobalOptions& options) {
  const std::string path = qel::sim::client::ServiceSocketPath();
  const auto status = QueryStatus(path);
  if (!status) {
    if (options.json) {
      PrintJson({{"running", false}, {"socket", path}});
      return kExitFailure;
    }
    std::cout << "No simulated service runs on " << path
              << "; programs use their embedded world.\n";
    return kExitFailure;
  }
  const Message& programs = status->value("programs", Message::array());
  if (options.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Message& p : programs) {
      nlohmann::ordered_json handles = nlohmann::ordered_json::array();
      for (const Message& h : p.value("handles", Message::array()))
        handles.push_back(HandleText(h.get<std::uint64_t>()));
      list.push_back({{"pid", p.value("pid", 0)},
                      {"handles", handles},
                      {"device_sets", p.value("device_sets", 0)}});
    }
    nlohmann::ordered_json document = {{"running", true},
                                       {"pid", status->value("pid", 0)},
                                       {"socket", status->value("socket", "")},
                                       {"scenario", status->value("scenario", "")},
                                       {"uptime_seconds", status->value("uptime", 0)},
                                       {"programs", list}};
    for (std::size_t i = 0; i < programs.size() && i < document["programs"].size(); ++i)
      document["programs"][i]["host"] = programs[i].value("host", "");
    document["hosts"] = HostsOfStatus(*status);
    PrintJson(document);
    return kExitOk;
  }
  const std::string scenario = status->value("scenario", "");
  std::cout << "Service:   running, pid " << status->value("pid", 0) << "\n";
  std::cout << "Socket:    " << TerminalSafe(status->value("socket", "")) << "\n";
  std::cout << "Scenario:  " << (scenario.empty() ? "embedded default" : TerminalSafe(scenario))
            << "\n";
  std::cout << "Uptime:    " << status->value("uptime", 0) << " s\n";
  std::cout << "Programs:  " << programs.size() << " connected\n";
  if (programs.empty()) {
    PrintHostsOfStatus(HostsOfStatus(*status), programs);
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const Message& p : programs) {
    std::string handles;
    for (const Message& h : p.value("handles", Message::array())) {
      if (!handles.empty()) handles += ",";
      handles += HandleText(h.get<std::uint64_t>());
    }
    rows.push_back({std::to_string(p.value("pid", 0)), handles.empty() ? "-" : handles,
                    std::to_string(p.value("device_sets", 0))});
  }
  PrintTable({"PID", "CLIENT HANDLES", "DEVICE SETS"}, rows);
  PrintHostsOfStatus(HostsOfStatus(*status), programs);
  return kExitOk;
}

int RunStop() {
  const std::string path = qel::sim::client::ServiceSocketPath();
  Channel* channel = ConnectToService(path);
  if (channel == nullptr) {
    std::cout << "No simulated service runs on " << path << ".\n";
    return kExitFailure;
  }
  const pid_t pid = channel->ServicePid();
  if (!channel->Call(Op::Stop, Message::object())) FailRuntime("the service did not answer");
  // Stopped once its socket is gone.
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  struct stat st {};
  while (::lstat(path.c_str(), &st) == 0) {
    if (std::chrono::steady_clock::now() > deadline) FailRuntime("the service did not stop");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::cout << "Simulated service stopped: pid " << pid << ", socket " << path << "\n";
  return kExitOk;
}

}  // namespace

void AddSimCommands(CLI::App& app, GlobalOptions& options, Action& action) {
  static std::string scenario;
  CLI::App* sim = app.add_subcommand(
      "sim", "The shared simulated service: one adapter for every program of this user");
  sim->require_subcommand(1);
  CLI::App* start = sim->add_subcommand(
      "start", "Start the service in the background; returns once it accepts programs");
  start->add_option("--scenario", scenario,
                    "Scenario file of the service's world, or the name of a shipped one "
                    "(living-room, walk-away; docs/medium.md)");
  start->callback([&] { action = [&] { return RunStart(options, scenario); }; });
  CLI::App* status = sim->add_subcommand(
      "status", "The service's scenario, socket, uptime and connected programs");
  status->callback([&] { action = [&] { return RunStatus(options); }; });
  CLI::App* stop = sim->add_subcommand("stop", "Stop the service");
  stop->callback([&] { action = [] { return RunStop(); }; });
  sim->footer(
      "Programs find the service on $QEL_SIM_SOCKET, else the user's default socket;\n"
      "QEL_SIM=embedded makes a program use a world of its own (docs/sim-service.md).");
}

}  // namespace qelwlan
