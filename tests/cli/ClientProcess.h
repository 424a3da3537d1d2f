// Runs the qelwlan program as a process: arguments, environment, standard
// input, captured standard output and error, exit code, and a trace of the
// simulated service it talked to.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_paths.h"

extern char** environ;

namespace qel::test {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A folder of the test's own: scenario files, the trace, the registry file,
// the temporary folder of the library's log. Removed at the end.
class ClientSandbox {
 public:
  ClientSandbox() {
    std::string pattern = (fs::temp_directory_path() / "qel-cli-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    fs::create_directories(dir_ / "tmp");
  }
  ~ClientSandbox() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  ClientSandbox(const ClientSandbox&) = delete;
  ClientSandbox& operator=(const ClientSandbox&) = delete;

  const fs::path& Dir() const { return dir_; }
  fs::path TracePath() const { return dir_ / "trace.log"; }
  fs::path RegistryPath() const { return dir_ / "registry.reg"; }

  fs::path Write(const std::string& name, const std::string& text) const {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }

  // The environment every run gets: its own trace, registry and temporary
  // folder, no scenario from the caller's environment.
  std::map<std::string, std::string> Environment() const {
    return {{"QEL_TRACE", TracePath().string()},
            {"QEL_REGISTRY_FILE", RegistryPath().string()},
            {"TMP", (dir_ / "tmp").string()},
            {"QEL_SCENARIO", ""}};
  }

  // The trace lines of WlanIhvControl calls: what reached the driver.
  std::vector<std::string> DriverRequests() const {
    std::vector<std::string> lines;
    std::ifstream in(TracePath());
    for (std::string line; std::getline(in, line);) {
      if (line.find(" WlanIhvControl ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

 private:
  fs::path dir_;
};

// How a run differs from the usual one.
struct ClientSetup {
  // Added to (or, with an empty value, removed from) the sandbox's environment.
  std::map<std::string, std::string> environment;
  // Standard output goes here instead of a file of the sandbox ("/dev/full").
  std::string stdoutPath;
  // Standard output is a pipe whose reading end is already closed.
  bool closedPipeStdout = false;

  static ClientSetup WithEnvironment(std::map<std::string, std::string> environment) {
    ClientSetup setup;
    setup.environment = std::move(environment);
    return setup;
  }
  static ClientSetup WithStdout(std::string path) {
    ClientSetup setup;
    setup.stdoutPath = std::move(path);
    return setup;
  }
  static ClientSetup WithClosedPipe() {
    ClientSetup setup;
    setup.closedPipeStdout = true;
    return setup;
  }
};

struct ClientResult {
  int exitCode = -1;  // -1: did not end in time (then killed)
  std::string out;
  std::string err;
};

class ClientProcess {
 public:
  ClientProcess(const ClientSandbox& sandbox, const std::vector<std::string>& args,
                const std::string& input = "", const ClientSetup& setup = {})
      : outPath_(sandbox.Dir() / ("out." + std::to_string(++counter_))),
        errPath_(sandbox.Dir() / ("err." + std::to_string(counter_))),
        inPath_(sandbox.Dir() / ("in." + std::to_string(counter_))) {
    std::ofstream(inPath_, std::ios::binary) << input;
    auto settings = sandbox.Environment();
    for (const auto& [key, value] : setup.environment) settings[key] = value;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (settings.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
    }
    for (const auto& [key, value] : settings) {
      if (!value.empty()) env.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvText = {kQelwlanProgram};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inPath_.c_str(), O_RDONLY, 0);
    int pipeEnds[2] = {-1, -1};
    if (setup.closedPipeStdout && ::pipe(pipeEnds) == 0) {
      ::close(pipeEnds[0]);
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    } else {
      const fs::path out = setup.stdoutPath.empty() ? outPath_ : fs::path(setup.stdoutPath);
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  }
  ~ClientProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  void Signal(int signal) const { ::kill(pid_, signal); }
  // Whether the program still runs (it has not been waited for).
  // WNOWAIT: an ended program stays there for Wait to collect.
  bool Running() const {
    if (pid_ <= 0) return false;
    siginfo_t info = {};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }
  // What the program has written to standard output so far.
  std::string OutputSoFar() const { return ReadText(outPath_); }
  // What the program has written to standard error so far.
  std::string ErrorSoFar() const { return ReadText(errPath_); }

  ClientResult Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    ClientResult result;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (pid_ > 0) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.out = ReadText(outPath_);
    result.err = ReadText(errPath_);
    return result;
  }

 private:
  static inline int counter_ = 0;
  fs::path outPath_;
  fs::path errPath_;
  fs::path inPath_;
  pid_t pid_ = -1;
};

inline ClientResult RunClient(const ClientSandbox& sandbox, const std::vector<std::string>& args,
                              const std::string& input = "", const ClientSetup& setup = {}) {
  ClientProcess process(sandbox, args, input, setup);
  return process.Wait();
}

}  // namespace qel::test
