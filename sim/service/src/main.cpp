// qelsimd: the simulated world as a service that programs share. Runs in the
// foreground until stopped (SIGTERM, SIGINT, or `qelwlan sim stop`).
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>
#include <systemd/sd-daemon.h>

#include "platform/settings.h"
#include "sim/client/socket_path.h"
#include "sim/event_loop.h"
#include "sim/service/service.h"
#include "sim/say.h"
#include "sim/scenario.h"
#include "warn.h"
#include "sim/world.h"

namespace {

qel::sim::service::Service* running = nullptr;

void OnSignal(int) {
  if (running != nullptr) running->Stop();
}

// A start-up failure: on stderr, and to whoever waits for the ready line.
int Fail(int readyFd, const std::string& message, int code) {
  std::fprintf(stderr, "qelsimd: %s\n", message.c_str());
  if (readyFd >= 0) {
    const std::string line = message + "\n";
    [[maybe_unused]] const auto n = ::write(readyFd, line.data(), line.size());
    ::close(readyFd);
  }
  return code;
}

// The path as the status shows it: without ".", ".." and links when the
// file exists, else at least absolute.
std::string Absolute(const std::string& path) {
  if (path.empty()) return path;
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    std::string normal = resolved;
    std::free(resolved);
    return normal;
  }
  if (path.front() == '/') return path;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// An option as an error message shows it: printable ASCII as it is, any
// other byte as \xHH, so that no control byte of a command line reaches the
// terminal.
std::string Shown(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0f];
    }
  }
  return out;
}

// The options of the command line that name values the parser cannot judge.
struct GivenOptions {
  CLI::Option* socket = nullptr;
  CLI::Option* readyFd = nullptr;
};

// What is wrong with the options that the parser took, or "". An empty
// --socket would quietly stand for the default. (An empty --scenario is the
// default scenario on purpose: the user unit passes its setting that way.)
std::string WrongOption(const GivenOptions& given, const qel::sim::service::Options& options) {
  if (given.socket->count() > 0) {
    if (options.socketPath.empty()) return "--socket: empty; name the socket's absolute path";
    // Programs ignore a relative QEL_SIM_SOCKET (it would name another socket
    // in every folder): a service on a relative path would serve nobody.
    if (options.socketPath.front() != '/')
      return "--socket " + Shown(options.socketPath) +
             ": a relative path, which programs would look for in their own folders; give an "
             "absolute path";
  }
  if (given.readyFd->count() == 0) return {};
  const std::string fd = "--ready-fd " + std::to_string(options.readyFd);
  if (options.readyFd < 0) return fd + ": not a descriptor number";
  if (options.readyFd <= 2) return fd + " is a standard stream; name another descriptor";
  const int flags = ::fcntl(options.readyFd, F_GETFL);
  if (flags < 0) return fd + ": not an open descriptor of this process";
  if ((flags & O_ACCMODE) == O_RDONLY) return fd + ": open for reading only; the ready line is written to it";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  qel::sim::service::Options options;
  std::string scenario;
  CLI::App app{
      "qelsimd: the simulated adapter, its driver and the Native Wi-Fi service as one process\n"
      "that programs share. Programs find it through QEL_SIM_SOCKET or the default socket\n"
      "(docs/sim-service.md); QEL_SIM=embedded makes a program ignore it.",
      "qelsimd"};
  GivenOptions given;
  given.socket = app.add_option("--socket", options.socketPath,
                 "Socket to listen on (default: $QEL_SIM_SOCKET, else " +
                     qel::sim::client::DefaultSocketPath() + ")");
  app.add_option("--scenario", scenario,
                 "Scenario file of the world (default: $QEL_SCENARIO or the embedded one)");
  given.readyFd = app.add_option("--ready-fd", options.readyFd,
                 "Write \"ready\" (or why the start failed) to this descriptor, then close it");
  app.footer("Runs in the foreground until SIGTERM, SIGINT or `qelwlan sim stop`.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help
  } catch (const CLI::ParseError& e) {
    // A wrong command line is a usage error (2), as for qelwlan.
    std::fprintf(stderr, "qelsimd: %s\nRun 'qelsimd --help' for the options.\n", e.what());
    return 2;
  }
  if (const std::string wrong = WrongOption(given, options); !wrong.empty()) {
    std::fprintf(stderr, "qelsimd: %s\nRun 'qelsimd --help' for the options.\n", wrong.c_str());
    return 2;
  }

  // Every program holds two descriptors of the service's: as many as the
  // system lets this process have.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  // The service holds the world and calls it directly (its dispatch uses
  // the embedded backend, never the platform's stand-ins), so it never asks
  // another service. The world's own messages (a group of the scenario that
  // does not form, a timeline event that fails) are the service's warnings,
  // in its log.
  qel::sim::SetSayFunction([](const std::string& line) { qel::sim::service::Warn("%s", line.c_str()); });
  ::signal(SIGPIPE, SIG_IGN);
  // This thread runs the world's loop (its timers, its notifications and
  // every socket) from before the world exists: the world starts no thread.
  if (std::string error; !qel::sim::EventLoop::World().Adopt(&error))
    return Fail(options.readyFd, error, 1);

  if (!scenario.empty()) {
    scenario = Absolute(qel::sim::ResolveScenarioName(scenario));
    ::unsetenv("QEL_SCENARIO");
  } else if (auto fromEnvironment = qel::platform::SettingIfSet("QEL_SCENARIO")) {
    scenario = Absolute(*fromEnvironment);
  }
  qel::sim::World& world = qel::sim::World::Instance();
  // Both errors read "scenario <path>: <what>", as in every program.
  if (const std::string error = world.StartupError(); !error.empty())
    return Fail(options.readyFd, error, 2);
  if (!scenario.empty() && !qel::platform::SettingIfSet("QEL_SCENARIO")) {
    std::string error;
    if (!world.LoadScenarioFile(scenario, &error)) return Fail(options.readyFd, error, 2);
  }
  options.scenario = scenario;

  // Socket activation: the service manager passes one listening
  // sequential-packet socket (and takes it out of the environment here, so
  // that no child inherits it).
  if (const int passed = sd_listen_fds(1); passed < 0) {
    return Fail(options.readyFd, std::string("socket activation: ") + std::strerror(-passed), 1);
  } else if (passed > 1) {
    return Fail(options.readyFd,
                "the service manager passed " + std::to_string(passed) + " sockets; qelsimd serves one",
                1);
  } else if (passed == 1) {
    if (sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_SEQPACKET, 1, nullptr, 0) <= 0)
      return Fail(options.readyFd,
                  "the socket passed by the service manager is not a listening sequential-packet "
                  "Unix socket",
                  1);
    options.listenFd = SD_LISTEN_FDS_START;
  }

  qel::sim::service::Service service(options);
  std::string error;
  if (!service.Listen(&error)) return Fail(options.readyFd, error, 1);
  running = &service;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  std::fprintf(stderr, "qelsimd: listening on %s\n", service.SocketPath().c_str());
  if (!qel::sim::service::OpenLog(qel::sim::client::ServiceLogPath(service.SocketPath()), &error))
    qel::sim::service::Warn("%s", error.c_str());
  // Whoever waits for the ready line gets the warnings of the start first.
  for (const std::string& line : qel::sim::service::TakeEarlyWarnings()) {
    if (options.readyFd < 0) continue;
    [[maybe_unused]] const auto n = ::write(options.readyFd, line.data(), line.size());
  }
  if (options.readyFd >= 0) {
    [[maybe_unused]] const auto n = ::write(options.readyFd, "ready\n", 6);
    ::close(options.readyFd);
  }
  const bool served = service.Run(&error);
  running = nullptr;
  if (!served) {
    std::fprintf(stderr, "qelsimd: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
