// sim start | status | stop: the shared simulated service that qelwlan and
// every other program of this user then use (docs/sim-service.md).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "commands.h"
#include "sim/client/channel.h"
#include "platform/settings.h"
#include "sim/client/socket_path.h"
#include "sim/protocol/messages.h"
#include "sim/scenario.h"
#include "service_start.h"
#include "status.h"
#include "simulated_world.h"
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
Channel* ConnectToService(const std::string& path, qel::sim::client::ConnectOutcome* outcome) {
  // Never destroyed either: the leak checker looks after static destructors.
  static auto* const channels = new std::vector<Channel*>();
  std::string error;
  // The service's status and stop need no host: they work whatever
  // QEL_SIM_HOST or --host names.
  Channel* channel =
      Channel::Connect(path, &error, outcome, qel::sim::client::HelloHost::None);
  if (channel != nullptr) {
    // This command says itself what became of the service.
    channel->Quiet();
    channels->push_back(channel);
  }
  return channel;
}

// What runs on a socket path.
struct OnPath {
  enum Kind { Nothing, Stale, NotAnswering, Running } kind = Nothing;
  pid_t pid = 0;
  Channel* channel = nullptr;
  std::optional<Message> status;  // with Running: the status reply (ret 0)
};

OnPath Look(const std::string& path) {
  using Seen = qel::sim::client::Found;
  qel::sim::client::ConnectOutcome outcome;
  Channel* channel = ConnectToService(path, &outcome);
  OnPath found;
  found.pid = outcome.pid;
  if (channel == nullptr) {
    found.kind = outcome.found == Seen::Stale ? OnPath::Stale
                 : outcome.found == Seen::Service || outcome.found == Seen::Full ? OnPath::NotAnswering
                                                                                 : OnPath::Nothing;
    return found;
  }
  found.channel = channel;
  found.pid = channel->ServicePid();
  const auto reply = channel->Call(Op::Status, Message::object());
  if (!reply) {
    found.kind = channel->NotAnswering() ? OnPath::NotAnswering : OnPath::Nothing;
    return found;
  }
  // Every reply's result is checked: a status the service could not give
  // is an error, never a status of zeros.
  const Message& ret = reply->at(std::string(qel::sim::protocol::kResultKey));
  if (!ret.is_number_unsigned() || ret.get<std::uint64_t>() != 0)
    FailRuntime("the simulated service (pid " + std::to_string(found.pid) +
                ") could not give its status: error " + ret.dump());
  found.kind = OnPath::Running;
  found.status = reply;
  return found;
}

std::string NotAnsweringText(pid_t pid, const std::string& path) {
  return "the simulated service (pid " + std::to_string(pid) + ") on " + path +
         " does not answer; `qelwlan sim stop` ends it (SIGTERM, then SIGKILL; --force at once)";
}

// The scenario as the status shows it: its absolute path without "." and
// ".." and links, or "embedded default".
std::string ScenarioText(const std::string& scenario) {
  return scenario.empty() ? "embedded default" : scenario;
}

std::string Normalised(const std::string& path) {
  if (path.empty()) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  return Absolute(path);
}

int RunStart(const GlobalOptions& options, const std::string& scenarioOption) {
  const std::string path = qel::sim::client::ServiceSocketPath();
  const OnPath running = Look(path);
  if (running.kind == OnPath::Running) {
    FailRuntime("a simulated service already runs on " + path + " (pid " +
                std::to_string(running.pid) + "); stop it with `qelwlan sim stop`");
  }
  if (running.kind == OnPath::NotAnswering) FailRuntime(NotAnsweringText(running.pid, path));
  // The scenario: --scenario, else QEL_SCENARIO (which the service would
  // read itself; named here so that the message says which file it is).
  std::string scenario = scenarioOption.empty() ? options.scenario : scenarioOption;
  if (scenario.empty()) {
    if (const auto fromEnvironment = qel::platform::SettingIfSet("QEL_SCENARIO"))
      scenario = *fromEnvironment;
  }
  scenario = qel::sim::ResolveScenarioName(scenario);
  if (std::string text, why; !scenario.empty() && !qel::sim::ReadScenarioFile(scenario, &text, &why))
    FailUsage(qel::sim::ScenarioFileError(Absolute(scenario), why));
  scenario = Normalised(scenario);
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

  timespec forked{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &forked);  // the clock of file times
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
  const ReadyLine wait = WaitForReadyLine(ready[0]);
  ::close(ready[0]);
  if (wait.timedOut) FailRuntime(EndUnreadyService(child, path, scenario, wait, forked));
  std::string said = wait.said;
  // The service's warnings while it loaded the scenario come before the
  // ready line (each one line, "qelsimd: ..."); they are in its log too.
  std::vector<std::string> warnings;
  bool saidReady = false;
  for (std::size_t at = 0; at < said.size();) {
    const std::size_t end = said.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = said.substr(at, end - at);
    at = end + 1;
    if (line == "ready" && at == said.size()) {
      saidReady = true;
    } else {
      warnings.push_back(line);
    }
  }
  // Without the ready line, the last line is why the start failed.
  const std::size_t shown = saidReady || warnings.empty() ? warnings.size() : warnings.size() - 1;
  for (std::size_t i = 0; i < shown; ++i) std::cerr << TerminalSafe(warnings[i]) << "\n";
  if (!saidReady) {
    while (!said.empty() && said.back() == '\n') said.pop_back();
    // The service ends with 2 on a scenario it cannot load: a usage error
    // here too, with the service's own words (which name the file).
    int status = 0;
    pid_t ended = 0;
    // A service that said why it failed is ending: its exit code is waited
    // for within the start's time limit (a loaded machine or a sanitizer's
    // report at exit can take seconds).
    const auto end = std::chrono::steady_clock::now() +
                     std::max(std::chrono::milliseconds(wait.limitMs), std::chrono::milliseconds(1000));
    while (ended == 0 && std::chrono::steady_clock::now() < end) {
      ended = ::waitpid(child, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Said above, line by line, but the last: the reason.
    const std::string why = warnings.empty() ? std::string() : ": " + TerminalSafe(warnings.back());
    // A scenario it cannot load: the reader's words first ("scenario PATH:
    // what"), as every command says them.
    if (ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 2 && !warnings.empty())
      FailUsage(TerminalSafe(warnings.back()) + "; the simulated service did not start");
    if (ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 2)
      FailUsage("the simulated service did not start" + why);
    FailRuntime("the simulated service did not start" + why);
  }
  const std::string log = qel::sim::client::ServiceLogPath(path);
  if (options.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const std::string& line : warnings)
      list.push_back(line.starts_with("qelsimd: ") ? line.substr(9) : line);
    PrintJson({{"started", true},
               {"pid", child},
               {"socket", path},
               {"scenario", ScenarioText(scenario)},
               {"stale_socket_removed", running.kind == OnPath::Stale},
               {"log", log},
               {"warnings", list}});
    return kExitOk;
  }
  std::cout << "Simulated service started: pid " << child << ", socket " << path << ", scenario "
            << ScenarioText(scenario) << "\n";
  std::cout << "Its log: " << TerminalSafePath(log);
  if (!warnings.empty())
    std::cout << " (" << warnings.size() << (warnings.size() == 1 ? " warning" : " warnings")
              << " while loading the scenario, shown above)";
  std::cout << "\n";
  if (running.kind == OnPath::Stale)
    std::cout << "(the socket a service that ended had left there was removed)\n";
  return kExitOk;
}

// The service's hosts: its status carries them as JSON text.
nlohmann::json HostsOfStatus(const Message& status) {
  const auto hosts = nlohmann::json::parse(status.value("hosts", std::string("[]")), nullptr, false);
  return hosts.is_array() ? hosts : nlohmann::json::array();
}

// How many hosts the service's world has (the status may list fewer).
std::size_t HostCount(const Message& status) {
  const auto it = status.find("host_count");
  return it != status.end() && it->is_number_unsigned() ? it->get<std::size_t>()
                                                        : HostsOfStatus(status).size();
}

// A handle value as the service reports it: "0x" and hex digits.
std::string HandleText(std::uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

std::uint64_t Count(const Message& m, const char* key) {
  const auto it = m.find(key);
  return it != m.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

int RunStatus(const GlobalOptions& options) {
  const std::string path = qel::sim::client::ServiceSocketPath();
  const OnPath found = Look(path);
  if (found.kind != OnPath::Running) {
    const bool answering = false;
    // The log of the service that ran last stays until the next starts:
    // what it said before it ended or stopped answering.
    const std::string log = qel::sim::client::ServiceLogPath(path);
    struct stat st {};
    const bool logKept = ::lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (options.json) {
      nlohmann::ordered_json doc = {
          {"running", found.kind == OnPath::NotAnswering},
          {"answering", answering},
          {"socket", path},
          // Which world a program started now would use.
          {"world", found.kind == OnPath::NotAnswering ? "none (calls fail with 1062)" : "embedded"}};
      if (found.kind == OnPath::NotAnswering) doc["pid"] = found.pid;
      if (found.kind == OnPath::Stale) doc["stale_socket"] = true;
      doc["log"] = logKept ? nlohmann::ordered_json(log) : nlohmann::ordered_json();
      PrintJson(doc);
      return kExitFailure;
    }
    if (found.kind == OnPath::NotAnswering) {
      std::cout << "Service:   not answering, pid " << found.pid << "\n"
                << "Socket:    " << TerminalSafe(path) << "\n"
                << "Programs that use it get 1062; `qelwlan sim stop` ends it.\n";
    } else if (found.kind == OnPath::Stale) {
      std::cout << "No simulated service runs on " << TerminalSafe(path)
                << "; the socket of one that ended is left there (`qelwlan sim start` removes it)."
                   " Programs use their embedded world.\n";
    } else {
      std::cout << "No simulated service runs on " << TerminalSafe(path)
                << "; programs use their embedded world.\n";
    }
    if (logKept) std::cout << "Log:       " << TerminalSafePath(log) << " (of the service that ran last)\n";
    return kExitFailure;
  }
  const Message& status = *found.status;
  const Message& programs = status.value("programs", Message::array());
  const nlohmann::json hosts = HostsOfStatus(status);
  // A host this command names that the service's world has not: said, and
  // the service's status given all the same.
  std::string hostProblem;
  if (const auto host = qel::platform::SettingIfSet("QEL_SIM_HOST"); host && !hosts.empty()) {
    bool known = false;
    std::string list;
    for (const auto& h : hosts) {
      known = known || h.value("name", "") == *host;
      list += (list.empty() ? "" : ", ") + h.value("name", std::string());
    }
    if (!known) hostProblem = HostProblem(*host, "unknown host (hosts: " + list + ")");
  }
  if (!hostProblem.empty()) std::cerr << "qelwlan: " << hostProblem << "\n";
  const std::string log = status.value("log", std::string());
  const std::uint64_t warnings = Count(status, "warnings");
  const std::uint64_t total = std::max<std::uint64_t>(Count(status, "program_count"), programs.size());
  if (options.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Message& p : programs) {
      nlohmann::ordered_json handles = nlohmann::ordered_json::array();
      for (const Message& h : p.value("handles", Message::array()))
        handles.push_back(HandleText(h.get<std::uint64_t>()));
      list.push_back({{"pid", p.value("pid", 0)},
                      {"handles", handles},
                      {"handle_count", std::max<std::uint64_t>(Count(p, "handle_count"), handles.size())},
                      {"device_sets", p.value("device_sets", 0)},
                      {"host", p.value("host", "")},
                      {"transport", p.value("transport", "unix")}});
    }
    PrintJson({{"running", true},
               {"answering", true},
               {"world", "service"},
               {"pid", status.value("pid", 0)},
               {"socket", status.value("socket", "")},
               {"tcp_file", status.value("tcp_file", "")},
               {"scenario", ScenarioText(status.value("scenario", ""))},
               {"uptime_seconds", status.value("uptime", 0)},
               {"socket_activated", status.value("socket_activated", false)},
               {"program_count", total},
               {"programs", list},
               {"hosts", hosts},
               {"host_count", HostCount(status)},
               {"log", log},
               {"warnings", warnings},
               {"host_error", hostProblem.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(hostProblem)}});
    return kExitOk;
  }
  std::cout << "Service:   running, pid " << status.value("pid", 0) << "\n";
  std::cout << "Socket:    " << TerminalSafe(status.value("socket", "")) << "\n";
  if (const std::string tcp = status.value("tcp_file", ""); !tcp.empty())
    std::cout << "TCP:       " << TerminalSafePath(tcp) << " (loopback addresses and token)\n";
  std::cout << "Scenario:  " << TerminalSafe(ScenarioText(status.value("scenario", ""))) << "\n";
  std::cout << "Uptime:    " << status.value("uptime", 0) << " s\n";
  if (!log.empty())
    std::cout << "Log:       " << TerminalSafePath(log) << " (" << warnings
              << (warnings == 1 ? " warning" : " warnings") << ")\n";
  if (status.value("socket_activated", false))
    std::cout << "Started:   by the service manager (socket activation), again on demand\n";
  // A reply too small for every host says how many it left out.
  if (const std::size_t all = HostCount(status); all > hosts.size())
    std::cout << "Hosts:     " << all << " (" << hosts.size() << " listed)\n";
  std::cout << "Programs:  " << total << " connected";
  if (total > programs.size()) std::cout << " (" << programs.size() << " listed)";
  std::cout << "\n";
  if (programs.empty()) {
    PrintHostsOfStatus(hosts, programs);
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const Message& p : programs) {
    std::string handles;
    for (const Message& h : p.value("handles", Message::array())) {
      if (!handles.empty()) handles += ",";
      handles += HandleText(h.get<std::uint64_t>());
    }
    const std::uint64_t count = Count(p, "handle_count");
    const std::size_t listed = p.value("handles", Message::array()).size();
    if (count > listed) handles += " (" + std::to_string(count) + " in all)";
    rows.push_back({std::to_string(p.value("pid", 0)), handles.empty() ? "-" : handles,
                    std::to_string(p.value("device_sets", 0)),
                    TerminalSafe(p.value("transport", "unix"))});
  }
  PrintTable({"PID", "CLIENT HANDLES", "DEVICE SETS", "TRANSPORT"}, rows);
  PrintHostsOfStatus(hosts, programs);
  return kExitOk;
}

// Whether a service still holds the socket's folder (its lock lasts as
// long as its process).
bool FolderHeld(const std::string& path) {
  const std::string folder = path.substr(0, path.find_last_of('/'));
  const int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Waits until the service's lock is gone, at most `limit`.
bool WaitForEnd(const std::string& path, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (FolderHeld(path)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Removes the socket a killed service left, once no service holds the
// folder (a new one started meanwhile keeps its own socket).
void RemoveLeftSocket(const std::string& path) {
  const std::string folder = path.substr(0, path.find_last_of('/'));
  const int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  }
  ::close(fd);
}

int ReportStopped(const GlobalOptions& options, pid_t pid, const std::string& path,
                  const char* how, bool activated = false) {
  if (options.json) {
    PrintJson({{"stopped", true}, {"pid", pid}, {"socket", path}, {"how", how},
               {"socket_activated", activated}});
    return kExitOk;
  }
  std::cout << "Simulated service stopped: pid " << pid << ", socket " << path;
  if (std::string(how) != "asked") std::cout << " (" << how << ")";
  std::cout << "\n";
  if (activated)
    std::cout << "The service manager still listens on the socket and starts the service again\n"
                 "on the next program's call. To stop it for good:\n"
                 "  systemctl --user stop qelsimd.socket qelsimd.service\n";
  return kExitOk;
}

// Whether `pid` runs qelsimd. The process the kernel names as a socket's
// listener is the one that made the socket: with socket activation, the
// service manager, which must never be signalled in the service's place.
bool RunsQelsimd(pid_t pid) {
  char name[32] = {};
  const std::string file = "/proc/" + std::to_string(pid) + "/comm";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, name, sizeof name - 1);
  ::close(fd);
  return n > 0 && std::string(name, static_cast<std::size_t>(n)) == "qelsimd\n";
}

int RunStop(const GlobalOptions& options, bool force) {
  const std::string path = qel::sim::client::ServiceSocketPath();
  qel::sim::client::ConnectOutcome outcome;
  Channel* channel = force ? nullptr : ConnectToService(path, &outcome);
  pid_t pid = channel != nullptr ? channel->ServicePid() : outcome.pid;
  if (force) {
    // Who listens, without asking it anything.
    const auto connected = qel::sim::client::ConnectToService(path, 1000);
    if (connected.fd >= 0) ::close(connected.fd);
    pid = connected.pid;
    outcome.found = connected.found;
  }
  const bool found = channel != nullptr || outcome.found == qel::sim::client::Found::Service ||
                     outcome.found == qel::sim::client::Found::Full;
  if (!found || pid <= 0) {
    if (options.json) {
      PrintJson({{"stopped", false}, {"running", false}, {"socket", path}});
    } else {
      std::cout << "No simulated service runs on " << path << ".\n";
    }
    return kExitFailure;
  }
  const auto stopDeadline = std::chrono::milliseconds(kStartTimeout);
  // A service that the service manager started serves the manager's
  // socket: it stays when the service ends, and is never removed here.
  bool activated = false;
  if (channel != nullptr) {
    const auto status = channel->Call(Op::Status, Message::object());
    activated = status && status->value("socket_activated", false);
  }
  if (channel != nullptr && activated && channel->Call(Op::Stop, Message::object()) &&
      WaitForEnd(path, stopDeadline))
    return ReportStopped(options, pid, path, "asked", true);
  if (channel != nullptr && !activated && channel->Call(Op::Stop, Message::object())) {
    // Stopped once its socket is gone.
    const auto deadline = std::chrono::steady_clock::now() + stopDeadline;
    struct stat st {};
    while (::lstat(path.c_str(), &st) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::lstat(path.c_str(), &st) != 0) return ReportStopped(options, pid, path, "asked");
  }
  // It does not answer (or did not end when asked): SIGTERM, then SIGKILL
  // after a grace period; --force sends SIGKILL at once. A stopped process
  // is continued so that it can end on SIGTERM.
  if (!RunsQelsimd(pid))
    FailRuntime("the socket " + path + " was made by process " + std::to_string(pid) +
                ", not by qelsimd: the service manager's socket unit? Stop it with "
                "`systemctl --user stop qelsimd.socket qelsimd.service`");
  const char* how = "killed with SIGKILL";
  if (!force) {
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    const int grace = qel::platform::MillisecondsSetting("QEL_SIMD_STOP_GRACE_MS", 0, 600000);
    if (WaitForEnd(path, std::chrono::milliseconds(grace))) how = "it did not answer; ended on SIGTERM";
  }
  if (std::string(how) == "killed with SIGKILL") {
    if (::kill(pid, SIGKILL) != 0 && errno != ESRCH)
      FailRuntime("cannot end the simulated service (pid " + std::to_string(pid) + "): " +
                  std::strerror(errno));
    if (!WaitForEnd(path, std::chrono::seconds(5)))
      FailRuntime("the simulated service (pid " + std::to_string(pid) + ") did not end");
  }
  if (!activated) RemoveLeftSocket(path);
  return ReportStopped(options, pid, path, how, activated);
}

// The shipped scenarios' names as the help lists them: "a, b, c; ", or
// nothing when this program has none beside it.
std::string ShippedScenarioList() {
  std::string list;
  for (const std::string& name : qel::sim::ShippedScenarioNames()) list += (list.empty() ? "" : ", ") + name;
  return list.empty() ? list : list + "; ";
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
                    "Scenario file of the service's world, or the name of a shipped one (" +
                        ShippedScenarioList() + "docs/medium.md)");
  start->callback([&] { action = [&] { return RunStart(options, scenario); }; });
  CLI::App* status = sim->add_subcommand(
      "status", "The service's scenario, socket, uptime and connected programs");
  status->callback([&] { action = [&] { return RunStatus(options); }; });
  static bool force = false;
  CLI::App* stop = sim->add_subcommand(
      "stop", "Stop the service; one that does not answer gets SIGTERM, then SIGKILL");
  stop->add_flag("--force", force, "Send SIGKILL at once, without asking the service");
  stop->callback([&] { action = [&] { return RunStop(options, force); }; });
  sim->footer(
      "Programs find the service on $QEL_SIM_SOCKET, else the user's default socket;\n"
      "QEL_SIM=embedded makes a program use a world of its own (docs/sim-service.md).");
}

}  // namespace qelwlan
