// The fixture of the service's process tests: a started program with a pipe
// on its standard input, and a test that starts its own qelsimd on a private
// socket (with the service's trace) and runs qelwlan against it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ClientProcess.h"
#include "test_paths.h"

namespace qel::test::service {

using namespace std::chrono_literals;
using qel::test::ClientProcess;
using qel::test::ClientResult;
using qel::test::ClientSandbox;
using qel::test::ReadText;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// A started program with a pipe on its standard input and its output in a
// file.
class Program {
 public:
  Program(const std::vector<std::string>& args, const fs::path& out,
          const std::vector<std::string>& extraEnv = {}, int readyWrite = -1)
      : out_(out) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) std::abort();
    // `extraEnv` replaces the settings of the same names.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const std::string& extra : extraEnv) replaced = replaced || extra.rfind(name, 0) == 0;
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> text = args;
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (out.string() + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (readyWrite >= 0) posix_spawn_file_actions_adddup2(&actions, readyWrite, 3);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    input_ = in[1];
  }
  ~Program() {
    ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t Pid() const { return pid_; }
  void Say(const std::string& line) const {
    [[maybe_unused]] const auto n = ::write(input_, line.data(), line.size());
  }
  void Kill(int signal) const { ::kill(pid_, signal); }
  std::string Output() const { return ReadText(out_); }
  // Waits until the output holds `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = 10s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // The exit code, or -1 when it did not end in time.
  int Wait(std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }

 private:
  fs::path out_;
  int input_ = -1;
  pid_t pid_ = -1;
};

// Waits until `done()` holds, checking it again and again; false when it
// still does not after `limit` (a bound for a broken run, not a time the
// test counts on).
template <typename Done>
bool Eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether this test and the programs it starts run under a sanitizer:
// memory figures are measured only without one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// A process's resident memory, in KiB.
inline long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The threads of a process.
inline long Threads(pid_t pid) {
  std::error_code error;
  long n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && it != end; it.increment(error))
    ++n;
  return error ? -1 : n;
}

// A process's open descriptors.
inline long Descriptors(pid_t pid) {
  std::error_code error;
  long n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error))
    ++n;
  return error ? -1 : n;
}

class SharedService : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = (sandbox_.Dir() / "run" / "socket").string();
    ::mkdir((sandbox_.Dir() / "run").c_str(), 0700);
    // The programs of the test reach this service and nothing else.
    ::setenv("QEL_SIM", "service", 1);
    ::setenv("QEL_SIM_SOCKET", socket_.c_str(), 1);
  }
  void TearDown() override {
    StopService();
    // What the services said, to see why a test failed.
    if (HasFailure()) {
      for (int i = 1; i <= services_; ++i)
        std::printf("service %d said:\n%s", i,
                    ReadText(sandbox_.Dir() / ("service" + std::to_string(i) + ".out.err")).c_str());
    }
    ::unsetenv("QEL_SIM_SOCKET");
    ::setenv("QEL_SIM", "embedded", 1);
    if (!userFolder_.empty()) {
      std::error_code ignored;
      fs::remove_all(userFolder_, ignored);
    }
  }

  // Starts qelsimd on the test's socket; returns once it accepts programs.
  // `env`: further settings of the service (its time limits).
  void StartService(const std::string& scenario = "", std::vector<std::string> env = {}) {
    std::vector<std::string> args = runAs_;
    for (const char* arg : {kQelsimdProgram, "--socket", socket_.c_str(), "--ready-fd", "3"})
      args.emplace_back(arg);
    if (!scenario.empty()) {
      args.push_back("--scenario");
      args.push_back(scenario);
    }
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    service_ = std::make_unique<Program>(
        args, sandbox_.Dir() / ("service" + std::to_string(++services_) + ".out"),
        [&] {
          env.push_back("QEL_TRACE=" + TracePath().string());
          return env;
        }(),
        ready[1]);
    ::close(ready[1]);
    std::string said;
    char buffer[256];
    pollfd p{ready[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
      const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    ASSERT_EQ(said, "ready\n");
  }

  void StopService() {
    if (!service_) return;
    service_->Kill(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0);
    service_.reset();
  }

  ClientResult Run(const std::vector<std::string>& args) {
    if (runAs_.empty()) return qel::test::RunClient(sandbox_, args);
    std::vector<std::string> command = runAs_;
    command.emplace_back(kQelwlanProgram);
    command.insert(command.end(), args.begin(), args.end());
    const fs::path out = sandbox_.Dir() / ("as-user." + std::to_string(++runsAsUser_));
    Program program(command, out, runAsEnv_);
    ClientResult result;
    result.exitCode = program.Wait(30s);
    result.out = program.Output();
    result.err = ReadText(out.string() + ".err");
    return result;
  }

  // From here on the service and the programs of the test run as the user
  // `uid` (through `setpriv`), with their socket, traces and temporary files
  // in a new folder of that user's, removed with the test: for a test run as
  // root that needs a limit root is exempt from. False when the folder
  // cannot be given to that user.
  bool RunAsUser(unsigned uid) {
    std::string pattern = (fs::temp_directory_path() / "qel-user-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    userFolder_ = pattern;
    const fs::path folder = userFolder_;
    if (::chown(folder.c_str(), uid, uid) != 0 || ::chmod(folder.c_str(), 0700) != 0) return false;
    const std::string id = std::to_string(uid);
    runAs_ = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    socket_ = (folder / "socket").string();
    ::setenv("QEL_SIM_SOCKET", socket_.c_str(), 1);
    serviceTrace_ = folder / "service-trace.log";
    runAsEnv_ = {"QEL_TRACE=" + (folder / "trace.log").string(),
                 "QEL_REGISTRY_FILE=" + (folder / "registry.reg").string(),
                 "TMP=" + folder.string()};
    return true;
  }

  nlohmann::json Status() {
    const ClientResult r = Run({"--json", "sim", "status"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
  }

  // The service's status entry for a program, or null.
  nlohmann::json ProgramEntry(pid_t pid) {
    const nlohmann::json status = Status();
    for (const auto& p : status["programs"]) {
      if (p["pid"] == pid) return p;
    }
    return nullptr;
  }

  fs::path TracePath() const {
    return serviceTrace_.empty() ? sandbox_.Dir() / "service-trace.log" : serviceTrace_;
  }

  std::vector<std::string> TraceLines(const std::string& call) const {
    std::vector<std::string> lines;
    std::ifstream in(TracePath());
    for (std::string line; std::getline(in, line);) {
      if (line.find(" " + call + " ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  ClientSandbox sandbox_;
  std::string socket_;
  std::unique_ptr<Program> service_;
  int services_ = 0;
  // Set by RunAsUser.
  std::vector<std::string> runAs_;
  std::vector<std::string> runAsEnv_;
  fs::path serviceTrace_;
  fs::path userFolder_;
  int runsAsUser_ = 0;
};


}  // namespace qel::test::service
