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

struct ClientResult {
  int exitCode = -1;  // -1: did not end in time (then killed)
  std::string out;
  std::string err;
};

class ClientProcess {
 public:
  ClientProcess(const ClientSandbox& sandbox, const std::vector<std::string>& args,
                const std::string& input = "")
      : outPath_(sandbox.Dir() / ("out." + std::to_string(++counter_))),
        errPath_(sandbox.Dir() / ("err." + std::to_string(counter_))),
        inPath_(sandbox.Dir() / ("in." + std::to_string(counter_))) {
    std::ofstream(inPath_, std::ios::binary) << input;
    const auto settings = sandbox.Environment();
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
    std::vector<std::string> argvText = {QELWLAN_PROGRAM};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inPath_.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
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
                              const std::string& input = "") {
  ClientProcess process(sandbox, args, input);
  return process.Wait();
}

}  // namespace qel::test
