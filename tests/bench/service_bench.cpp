// The shared simulated service: a request's round trip through the service
// (an interface enumeration: request, dispatch to the world, reply, the
// list laid out) against a bare round trip of the same sizes over the same
// socket type to an echo process; requests per second with 1 and with 8
// client processes; the events each of 1, 4 and 16 programs receives of a
// frame flood against a bare fan-out of the same messages at the same rate;
// and the time from a request that raises an event to its callback against
// the same exchange over bare sockets. Figures in docs/performance.md.
//
// QEL_BENCH_QELSIMD and QEL_BENCH_LOAD_CLIENT name other builds of the
// service and of the load program (another build's, for a comparison side
// by side in one run).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/wlanapi.h"
#include "sim/bytes.h"
#include "sim/protocol/messages.h"
#include "sim/protocol/socket.h"
#include "bare_round_trip.h"
#include "spawn_service.h"
#include "test_paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace proto = qel::sim::protocol;

const char* ProgramPath(const char* setting, const char* built) {
  const char* other = std::getenv(setting);
  return other != nullptr && *other != '\0' ? other : built;
}

// The discovery result (94) and received frames (72) on from the start.
constexpr const char* kEventMask = "00000000000000000001004000000000";

// The default adapter with both events on; `frameSchedules` schedules of a
// frame every millisecond each, running from the start.
std::string BenchScenario(int frameSchedules) {
  std::string frames;
  for (int i = 0; i < frameSchedules; ++i) {
    if (i > 0) frames += ",";
    frames += R"({"frame": "d0000000021018aabb02022a11000001021018aabb0210000409506f9a0907010000000000000000000000000000000000000000000000000000000000000000000000000000000000", "after_ms": 0, "count": -1, "interval_ms": 1})";
  }
  return std::string(R"({"adapters": [{"guid": "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:10:18:aa:bb:01",
    "variables": {"qel_ndp2p": {"type": "u32", "value": 0},
                  "event_msgs": {"type": "hex", "value": ")") + kEventMask + R"(", "size": 16}},
    "frames": [)" + frames + "]}]}";
}

// One service for the whole run, on a private socket.
class Service {
 public:
  explicit Service(const std::string& scenario = BenchScenario(0)) {
    std::string pattern = (fs::temp_directory_path() / "qel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    socket_ = (dir_ / "socket").string();
    const std::string scenarioFile = (dir_ / "scenario.json").string();
    if (FILE* f = std::fopen(scenarioFile.c_str(), "w")) {
      std::fputs(scenario.c_str(), f);
      std::fclose(f);
    }
    std::vector<std::string> args = {ProgramPath("QEL_BENCH_QELSIMD", kQelsimdProgram), "--socket",
                                     socket_, "--ready-fd", "3", "--scenario", scenarioFile};
    pid_ = qel::bench::SpawnReadyService(std::move(args));
  }
  // This process's calls go to this service from now on (once per process:
  // the library connects on its first call).
  void Use() const {
    ::setenv("QEL_SIM", "service", 1);
    ::setenv("QEL_SIM_SOCKET", socket_.c_str(), 1);
  }
  const std::string& Socket() const { return socket_; }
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
  static const bool used = (service.Use(), true);
  static_cast<void>(used);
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

using qel::bench::EnumSizes;

void BM_BareRoundTrip(benchmark::State& state) { qel::bench::BareUnixRoundTrip(state); }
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

// --- Events per program -------------------------------------------------

constexpr int kFloodSchedules = 16;  // frames a millisecond offered to each program
constexpr auto kWindow = std::chrono::milliseconds(400);

// A started program with pipes on its standard input and output.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Child Spawn(const std::vector<std::string>& args, const std::string& socket) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> text = args;
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QEL_SIM=", 8) != 0 && std::strncmp(*e, "QEL_SIM_SOCKET=", 15) != 0)
      env.emplace_back(*e);
  }
  env.push_back("QEL_SIM=service");
  env.push_back("QEL_SIM_SOCKET=" + socket);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  Child c;
  if (posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  c.in = in[1];
  c.out = out[0];
  return c;
}

// Reads from `fd` until `text` has come (or the output ends); what came.
std::string ReadUntil(int fd, const char* text) {
  std::string said;
  char buffer[256];
  while (said.find(text) == std::string::npos) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  return said;
}

// Each of N programs registered for every notification while the service
// floods them with kFloodSchedules frames a millisecond, for kWindow.
void BM_ServiceEvents(benchmark::State& state) {
  // Its own service, which floods only while this benchmark runs.
  const Service service(BenchScenario(kFloodSchedules));
  const int programs = static_cast<int>(state.range(0));
  double received = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::vector<Child> children;
    for (int i = 0; i < programs; ++i)
      children.push_back(Spawn({ProgramPath("QEL_BENCH_LOAD_CLIENT", kLoadClientProgram), "0"},
                               service.Socket()));
    for (auto& c : children) ReadUntil(c.out, "done");
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kWindow);
    for (auto& c : children) [[maybe_unused]] const auto n = ::write(c.in, "\n", 1);
    const auto end = std::chrono::steady_clock::now();
    for (auto& c : children) {
      const std::string said = ReadUntil(c.out, "\n\n");
      const auto at = said.find("notifications ");
      if (at != std::string::npos) received += std::strtod(said.c_str() + at + 14, nullptr);
      ::close(c.in);
      ::close(c.out);
      ::waitpid(c.pid, nullptr, 0);
    }
    const double window = std::chrono::duration<double>(end - start).count();
    seconds += window;
    state.SetIterationTime(window);
  }
  state.counters["events_per_program_per_s"] = received / programs / seconds;
  state.counters["offered_per_program_per_s"] = kFloodSchedules * 1000.0;
}
BENCHMARK(BM_ServiceEvents)->Arg(1)->Arg(4)->Arg(16)->Iterations(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The size of one frame notification as the service sends it.
std::size_t FrameEventSize() {
  const std::vector<std::uint8_t> data(56 + 88, 0);
  const proto::Message event = {{"handle", 0x5a1000u},
                                {"source", 8u},
                                {"code", 0u},
                                {"interface", proto::Bin(std::vector<std::uint8_t>(16))},
                                {"data", proto::Bin(data)}};
  return proto::Encode(event).size();
}

// The same messages at the same rate, from one process to N readers.
void BM_BareFanOut(benchmark::State& state) {
  const int programs = static_cast<int>(state.range(0));
  const std::size_t size = FrameEventSize();
  double received = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::vector<int> senders;
    std::vector<int> results;
    std::vector<pid_t> readers;
    for (int i = 0; i < programs; ++i) {
      int pair[2], result[2];
      if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0 ||
          ::pipe2(result, O_CLOEXEC) != 0)
        std::abort();
      proto::SizeBuffers(pair[0]);
      proto::SizeBuffers(pair[1]);
      const pid_t reader = ::fork();
      if (reader == 0) {
        ::close(pair[0]);
        // The other readers' sockets end only once nobody else holds them.
        for (const int fd : senders) ::close(fd);
        std::vector<std::uint8_t> in(proto::kMaxEvent + 1);
        double count = 0;
        while (::recv(pair[1], in.data(), in.size(), 0) > 0) ++count;
        [[maybe_unused]] const auto n = ::write(result[1], &count, sizeof count);
        ::_exit(0);
      }
      ::close(pair[1]);
      ::close(result[1]);
      senders.push_back(pair[0]);
      results.push_back(result[0]);
      readers.push_back(reader);
    }
    const std::vector<std::uint8_t> message(size, 0x5a);
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (std::chrono::steady_clock::now() - start < kWindow) {
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
      for (const int fd : senders) {
        for (int k = 0; k < kFloodSchedules; ++k)
          ::send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    }
    const auto end = std::chrono::steady_clock::now();
    for (const int fd : senders) ::close(fd);
    for (std::size_t i = 0; i < readers.size(); ++i) {
      double count = 0;
      if (::read(results[i], &count, sizeof count) == sizeof count) received += count;
      ::close(results[i]);
      ::waitpid(readers[i], nullptr, 0);
    }
    const double window = std::chrono::duration<double>(end - start).count();
    seconds += window;
    state.SetIterationTime(window);
  }
  state.counters["events_per_program_per_s"] = received / programs / seconds;
  state.counters["message_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_BareFanOut)->Arg(1)->Arg(4)->Arg(16)->Iterations(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- Latency: a request that raises an event, to the event's callback ----

std::atomic<std::uint64_t> callbacks{0};

void WINAPI CountCallback(PWLAN_NOTIFICATION_DATA, PVOID) { callbacks.fetch_add(1); }

// A discovery start with a time of 0 ms: the service answers, and its loop
// ends the discovery at once, raising the result event.
std::vector<std::uint8_t> DiscoveryStartBlock() {
  using qel::sim::AppendLe32;
  std::vector<std::uint8_t> p(80, 0);
  qel::sim::WriteLe32(p, 0, 0x00240180);
  qel::sim::WriteLe32(p, 4, 3);
  qel::sim::WriteLe32(p, 8, 3);
  qel::sim::WriteLe32(p, 12, 0);
  std::vector<std::uint8_t> b;
  for (const std::uint32_t v : {0xFFFEDA3Eu, 0u, 0xABADCEDEu, 24u, 0x0E050105u, 1u, 0u}) AppendLe32(b, v);
  b.insert(b.end(), p.begin(), p.end());
  return b;
}

void BM_ServiceEventLatency(benchmark::State& state) {
  static HANDLE handle = [] {
    HANDLE h = OpenClient();
    if (WlanRegisterNotification(h, WLAN_NOTIFICATION_SOURCE_ALL, FALSE, CountCallback, nullptr,
                                 nullptr, nullptr) != ERROR_SUCCESS)
      std::abort();
    return h;
  }();
  const GUID guid = {0x5B3A6F10, 0x2C4D, 0x4E8F, {0x9A, 0x1B, 0x0C, 0x2D, 0x3E, 0x4F, 0x5A, 0x6B}};
  std::vector<std::uint8_t> block = DiscoveryStartBlock();
  for (auto _ : state) {
    std::vector<std::uint8_t> io = block;
    DWORD returned = 0;
    const std::uint64_t before = callbacks.load();
    const auto start = std::chrono::steady_clock::now();
    if (WlanIhvControl(handle, &guid, wlan_ihv_control_type_driver, static_cast<DWORD>(io.size()),
                       io.data(), static_cast<DWORD>(io.size()), io.data(), &returned) !=
        ERROR_SUCCESS) {
      state.SkipWithError("the discovery did not start");
      break;
    }
    while (callbacks.load() == before) {
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_ServiceEventLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same exchange over bare sockets: a request, its reply, and an event
// on a second socket that another thread of the program receives.
void BM_BareEventLatency(benchmark::State& state) {
  const auto [requestSize, replySize] = EnumSizes();
  const std::size_t eventSize = FrameEventSize();
  int pair[2], events[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0 ||
      ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, events) != 0)
    std::abort();
  const pid_t echo = ::fork();
  if (echo == 0) {
    ::close(pair[0]);
    ::close(events[0]);
    std::vector<std::uint8_t> in(requestSize + 1), out(replySize, 0x5a), event(eventSize, 0x5b);
    while (::recv(pair[1], in.data(), in.size(), 0) > 0) {
      ::send(pair[1], out.data(), out.size(), MSG_NOSIGNAL);
      ::send(events[1], event.data(), event.size(), MSG_NOSIGNAL);
    }
    ::_exit(0);
  }
  ::close(pair[1]);
  ::close(events[1]);
  std::atomic<std::uint64_t> got{0};
  std::thread receiver([&] {
    std::vector<std::uint8_t> in(proto::kMaxEvent + 1);
    while (::recv(events[0], in.data(), in.size(), 0) > 0) got.fetch_add(1);
  });
  std::vector<std::uint8_t> request(requestSize, 0xa5), reply(replySize + 1);
  for (auto _ : state) {
    const std::uint64_t before = got.load();
    const auto start = std::chrono::steady_clock::now();
    ::send(pair[0], request.data(), request.size(), MSG_NOSIGNAL);
    benchmark::DoNotOptimize(::recv(pair[0], reply.data(), reply.size(), 0));
    while (got.load() == before) {
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  ::close(pair[0]);
  ::waitpid(echo, nullptr, 0);
  ::shutdown(events[0], SHUT_RDWR);
  receiver.join();
  ::close(events[0]);
}
BENCHMARK(BM_BareEventLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
