// The shared service's memory and threads under a flood of frames: a
// service started on a private socket with frame schedules of PER_MS frames
// a millisecond, PROGRAMS programs reading them (`qelwlan frames`) for
// SECONDS seconds; its resident memory and thread count sampled every 50 ms
// while they run, and once more after they ended and the service settled.
//
//   service_flood_memory [--qelsimd PATH] [--qelwlan PATH] [--programs N]
//                        [--per-ms N] [--seconds S]
//
// Prints one line: idle, peak and after in KiB, threads at peak. The
// programs default to this build's; another build's pair measures it the
// same way (docs/performance.md). Exit 1 when the service did not start or
// a reader failed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_paths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A frame the driver reports as received (a probe request of a peer).
const char* const kFrame =
    "40000000ffffffffffff022a11000002ffffffffffff300000074449524543542d01088c129824b048606cdd"
    "11506f9a0902020025000605005858045101";

long StatusField(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::size_t length = std::strlen(field);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, length, field) == 0) return std::stol(line.substr(length));
  }
  return -1;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            int readyWrite, const std::string& out) {
  std::vector<std::string> text = args;
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  envText.insert(envText.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (out + ".err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (readyWrite >= 0) posix_spawn_file_actions_adddup2(&actions, readyWrite, 3);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  std::string qelsimd = kQelsimdProgram;
  std::string qelwlan = kQelwlanProgram;
  int programs = 16;
  int perMs = 200;
  int seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--qelsimd") qelsimd = value;
    else if (option == "--qelwlan") qelwlan = value;
    else if (option == "--programs") programs = std::atoi(value.c_str());
    else if (option == "--per-ms") perMs = std::atoi(value.c_str());
    else if (option == "--seconds") seconds = std::atoi(value.c_str());
    else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  char folderName[] = "/tmp/qel-flood-XXXXXX";
  if (::mkdtemp(folderName) == nullptr) return 1;
  const fs::path folder = folderName;
  ::mkdir((folder / "run").c_str(), 0700);
  const std::string socket = (folder / "run" / "socket").string();
  std::string frames;
  for (int i = 0; i < perMs; ++i) {
    if (i > 0) frames += ",";
    frames += std::string(R"({ "frame": ")") + kFrame +
              R"(", "after_ms": 0, "count": -1, "interval_ms": 1 })";
  }
  std::ofstream(folder / "flood.json") << R"({"adapters": [{
      "guid": "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:10:18:aa:bb:01",
      "variables": { "event_msgs": { "type": "hex", "value": "00000000000000000000000000000000", "size": 16 } },
      "frames": [ )" + frames + R"( ] }]})";
  const std::vector<std::string> env = {"QEL_SIM=service", "QEL_SIM_SOCKET=" + socket,
                                        "QEL_SIMD_STALL_MS=5000"};
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return 1;
  const pid_t service =
      Spawn({qelsimd, "--socket", socket, "--ready-fd", "3", "--scenario",
             (folder / "flood.json").string()},
            env, ready[1], (folder / "service.out").string());
  ::close(ready[1]);
  char said[16] = {};
  pollfd p{ready[0], POLLIN, 0};
  const bool started = service > 0 && ::poll(&p, 1, 10000) > 0 && ::read(ready[0], said, 15) > 0;
  ::close(ready[0]);
  if (!started) {
    std::fprintf(stderr, "the service did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(200ms);
  const long idle = StatusField(service, "VmRSS:");
  std::vector<pid_t> readers;
  for (int i = 0; i < programs; ++i)
    readers.push_back(Spawn({qelwlan, "frames", "--seconds", std::to_string(seconds)}, env, -1,
                            (folder / ("reader" + std::to_string(i))).string()));
  long peak = idle;
  long threads = 0;
  int failed = 0;
  std::size_t running = readers.size();
  while (running > 0) {
    const long rss = StatusField(service, "VmRSS:");
    if (rss > peak) {
      peak = rss;
      threads = StatusField(service, "Threads:");
    }
    for (pid_t& r : readers) {
      int status = 0;
      if (r > 0 && ::waitpid(r, &status, WNOHANG) == r) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
        r = -1;
        --running;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  // The service settles once its programs' connections are cleaned up.
  long after = StatusField(service, "VmRSS:");
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(50ms);
    after = StatusField(service, "VmRSS:");
  }
  ::kill(service, SIGTERM);
  ::waitpid(service, nullptr, 0);
  std::printf(
      "%d programs, %d frames/ms, %d s: service memory %ld KiB idle, %ld KiB peak, %ld KiB after "
      "(%+ld KiB); %ld threads at peak; %d readers failed\n",
      programs, perMs, seconds, idle, peak, after, after - idle, threads, failed);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return failed == 0 ? 0 : 1;
}
