// The shared simulated service: a request's round trip through the service
// (an interface enumeration: request, dispatch to the world, reply, the
// list laid out) against a bare round trip of the same sizes over the same
// socket type to an echo process; and requests per second with 1 and with 8
// client processes. Figures in docs/performance.md.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/wlanapi.h"
#include "sim/protocol/messages.h"
#include "sim/protocol/socket.h"
#include "test_paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace proto = qel::sim::protocol;

// One service for the whole run, on a private socket.
class Service {
 public:
  Service() {
    std::string pattern = (fs::temp_directory_path() / "qel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    socket_ = (dir_ / "socket").string();
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> args = {kQelsimdProgram, "--socket", socket_, "--ready-fd", "3"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    char said[16] = {};
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0 || ::read(ready[0], said, sizeof said - 1) <= 0) std::abort();
    ::close(ready[0]);
    ::setenv("QEL_SIM", "service", 1);
    ::setenv("QEL_SIM_SOCKET", socket_.c_str(), 1);
  }
  ~Service() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

 private:
  fs::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

Service& TheService() {
  static Service service;
  return service;
}

HANDLE OpenClient() {
  TheService();
  DWORD negotiated = 0;
  HANDLE handle = nullptr;
  if (WlanOpenHandle(WLAN_API_VERSION_2_0, nullptr, &negotiated, &handle) != ERROR_SUCCESS)
    std::abort();
  return handle;
}

void BM_ServiceRoundTrip(benchmark::State& state) {
  static HANDLE handle = OpenClient();
  for (auto _ : state) {
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    if (WlanEnumInterfaces(handle, nullptr, &list) != ERROR_SUCCESS) state.SkipWithError("failed");
    benchmark::DoNotOptimize(list);
    WlanFreeMemory(list);
  }
}
BENCHMARK(BM_ServiceRoundTrip);

// The same request and reply as messages, for their sizes.
std::pair<std::size_t, std::size_t> EnumSizes() {
  const proto::Message request = {{"op", 5}, {"handle", 0x5a1000}, {"reserved", false},
                                  {"has_list", true}};
  proto::Message item = {{"guid", proto::Bin(std::vector<std::uint8_t>(16))},
                         {"description", proto::Bin(std::vector<std::uint8_t>(54))},
                         {"state", 4}};
  const proto::Message reply = {{"ret", 0}, {"interfaces", proto::Message::array({item})}};
  return {proto::Encode(request).size(), proto::Encode(reply).size()};
}

void BM_BareRoundTrip(benchmark::State& state) {
  const auto [requestSize, replySize] = EnumSizes();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  const pid_t echo = ::fork();
  if (echo == 0) {
    ::close(pair[0]);
    std::vector<std::uint8_t> in(requestSize + 1), out(replySize, 0x5a);
    while (::recv(pair[1], in.data(), in.size(), 0) > 0)
      ::send(pair[1], out.data(), out.size(), MSG_NOSIGNAL);
    ::_exit(0);
  }
  ::close(pair[1]);
  std::vector<std::uint8_t> request(requestSize, 0xa5), reply(replySize + 1);
  for (auto _ : state) {
    ::send(pair[0], request.data(), request.size(), MSG_NOSIGNAL);
    benchmark::DoNotOptimize(::recv(pair[0], reply.data(), reply.size(), 0));
  }
  ::close(pair[0]);
  ::waitpid(echo, nullptr, 0);
  state.counters["request_bytes"] = static_cast<double>(requestSize);
  state.counters["reply_bytes"] = static_cast<double>(replySize);
}
BENCHMARK(BM_BareRoundTrip);

// Requests per second of N client processes, each making 2,000 requests.
void BM_ClientProcesses(benchmark::State& state) {
  TheService();
  const int processes = static_cast<int>(state.range(0));
  constexpr int kRequests = 2000;
  for (auto _ : state) {
    std::vector<pid_t> pids;
    for (int i = 0; i < processes; ++i) {
      std::vector<std::string> args = {kLoadClientProgram, std::to_string(kRequests)};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      // End of input at once: the program closes after its requests.
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      pid_t pid = -1;
      if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
      posix_spawn_file_actions_destroy(&actions);
      pids.push_back(pid);
    }
    for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  }
  state.SetItemsProcessed(state.iterations() * processes * kRequests);
}
BENCHMARK(BM_ClientProcesses)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
