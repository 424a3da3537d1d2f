// The shared service as one loop: its thread count does not grow with hosts
// or discoveries, a thread that cannot be made fails only the call that
// needed it (in the service and in a program's library), one program's slow
// requests leave another's alone, and a full standard error stalls nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "service_fixture.h"
#include "sim/protocol/messages.h"
#include "sim/protocol/socket.h"

namespace {

using namespace qel::test::service;
using qel::sim::protocol::Message;
using qel::sim::protocol::Op;
namespace protocol = qel::sim::protocol;
using Clock = std::chrono::steady_clock;

constexpr unsigned kUnprivilegedUser = 65534;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// `count` hosts on a grid 1 km apart (none hears another), each with one
// adapter.
std::string HostsScenario(int count) {
  std::string hosts;
  for (int i = 0; i < count; ++i) {
    char mac[32];
    char guid[64];
    std::snprintf(mac, sizeof mac, "02:5c:%02x:%02x:00:01", (i >> 8) & 0xff, i & 0xff);
    std::snprintf(guid, sizeof guid, "{5C0A%04X-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", i);
    if (i > 0) hosts += ",";
    hosts += R"({"name": "h)" + std::to_string(i) + R"(", "position": [)" +
             std::to_string(i % 32 * 1000) + ", " + std::to_string(i / 32 * 1000) +
             R"(], "adapters": [{"guid": ")" + guid +
             R"(", "mac": ")" + mac + R"("}]})";
  }
  return R"({"hosts": [)" + hosts + "]}";
}

// A connection of the protocol's own, for requests no library loops on.
class RawConnection {
 public:
  explicit RawConnection(const std::string& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    int events[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, events) != 0) return;
    eventFd_ = events[0];
    const Message hello = {{"op", static_cast<unsigned>(Op::Hello)},
                           {"version", protocol::kVersion},
                           {"pid", static_cast<std::uint64_t>(::getpid())}};
    const bool sent = protocol::SendMessage(fd_, protocol::Encode(hello), events[1]);
    ::close(events[1]);
    greeted_ = sent && Receive(Op::Hello).has_value();
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
    if (eventFd_ >= 0) ::close(eventFd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Greeted() const { return greeted_; }
  std::optional<Message> Call(Op op, Message request) {
    request["op"] = static_cast<unsigned>(op);
    if (!protocol::SendMessage(fd_, protocol::Encode(request))) return std::nullopt;
    return Receive(op);
  }

 private:
  std::optional<Message> Receive(Op op) {
    protocol::Bytes bytes;
    if (protocol::ReceiveMessage(fd_, protocol::Info(op).maxReply, &bytes, nullptr, 30000) !=
        protocol::Received::Whole)
      return std::nullopt;
    return protocol::Decode(bytes, protocol::Info(op).maxReply);
  }

  int fd_ = -1;
  int eventFd_ = -1;
  bool greeted_ = false;
};

class OneLoop : public SharedService {
 protected:
  // Runs `discover` on each of `hosts` hosts, `parallel` programs at a time;
  // the number that failed.
  int DiscoverOnEach(int hosts, int parallel) {
    int failed = 0;
    for (int first = 0; first < hosts; first += parallel) {
      std::vector<std::unique_ptr<qel::test::ClientProcess>> batch;
      for (int i = first; i < std::min(hosts, first + parallel); ++i)
        batch.push_back(std::make_unique<qel::test::ClientProcess>(
            sandbox_, std::vector<std::string>{"--host", "h" + std::to_string(i), "discover",
                                               "--timeout", "50"}));
      for (auto& p : batch) {
        const ClientResult r = p->Wait(60s);
        if (r.exitCode != 0) {
          if (failed == 0) ADD_FAILURE() << "discover failed (" << r.exitCode << "): " << r.err;
          ++failed;
        }
      }
    }
    return failed;
  }

  // The service's standard error, when a test starts it itself.
  pid_t StartWithStderr(const std::vector<std::string>& args, int stderrFd, int* readyRead) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> text = args;
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    *readyRead = ready[0];
    return pid;
  }

  static std::string ReadReady(int fd) {
    std::string said;
    char buffer[256];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 20000) > 0) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return said;
  }

  // The exit code of `pid`, or -1 when it did not end within `limit`.
  static int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }

  // The programs of the test run as a user the process limit binds (root
  // is exempt from it); false (the test skips) when that cannot be.
  bool BoundByProcessLimit() {
    if (::geteuid() != 0) return true;
    return ::access("/usr/bin/setpriv", X_OK) == 0 && RunAsUser(kUnprivilegedUser);
  }
};

TEST_F(OneLoop, TheThreadCountIsTheSameWithOneHostAndWithManyAfterADiscoveryOnEach) {
  // A thread per adapter with a discovery made 1,024 hosts 1,028 threads.
  const int hosts = kSanitizedBuild ? 96 : 1024;
  StartService(sandbox_.Write("one.json", HostsScenario(1)).string());
  ASSERT_EQ(DiscoverOnEach(1, 1), 0);
  const long withOne = Threads(service_->Pid());
  StopService();

  StartService(sandbox_.Write("many.json", HostsScenario(hosts)).string());
  ASSERT_EQ(DiscoverOnEach(hosts, 32), 0);
  const long withMany = Threads(service_->Pid());
  std::printf("service threads: %ld with 1 host, %ld with %d hosts after a discovery on each\n",
              withOne, withMany, hosts);
  EXPECT_GT(withOne, 0);
  EXPECT_EQ(withMany, withOne);
}

TEST_F(OneLoop, ProgramsOfAServiceWithoutThreadsGetErrorsNotAnAbortAndFramesOnceThreadsAreFree) {
  if (!BoundByProcessLimit()) GTEST_SKIP() << "root without setpriv: no process limit binds";
  // The leak checker needs a thread of its own at exit, which the limit
  // refuses: it stays off for the limited processes (a sanitized build).
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string savedAsan = asan != nullptr ? asan : "";
  ::setenv("ASAN_OPTIONS", (savedAsan + (savedAsan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  struct Restore {
    std::string value;
    bool had;
    ~Restore() {
      if (had) {
        ::setenv("ASAN_OPTIONS", value.c_str(), 1);
      } else {
        ::unsetenv("ASAN_OPTIONS");
      }
    }
  } restore{savedAsan, asan != nullptr};
  // A service started with a process limit of 1: it cannot start even its
  // thread of slow requests, and serves everything on its loop.
  const std::vector<std::string> limit = {"/usr/bin/prlimit", "--nproc=1"};
  std::vector<std::string> args = runAs_;
  args.insert(args.end(), limit.begin(), limit.end());
  for (const char* a : {kQelsimdProgram, "--socket", socket_.c_str(), "--ready-fd", "3",
                        "--scenario", kFramesScenario})
    args.emplace_back(a);
  const int err = ::open((sandbox_.Dir() / "limited.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(err, 0);
  int ready = -1;
  const pid_t service = StartWithStderr(args, err, &ready);
  ::close(err);
  ASSERT_GT(service, 0);
  // It starts, and says that the slow requests share its loop.
  const std::string said = ReadReady(ready);
  ASSERT_THAT(said, ::testing::EndsWith("ready\n")) << ReadText(sandbox_.Dir() / "limited.err");
  EXPECT_THAT(said, HasSubstr("status and medium requests are answered on the loop"));
  EXPECT_EQ(Run({"info"}).exitCode, 0);
  EXPECT_EQ(Run({"discover", "--timeout", "100"}).exitCode, 0);
  EXPECT_EQ(Run({"sim", "status"}).exitCode, 0);

  // A program whose library cannot make its notification thread: a status
  // code, no abort; the service goes on.
  std::vector<std::string> command = runAs_;
  command.insert(command.end(), limit.begin(), limit.end());
  for (const char* a : {kQelwlanProgram, "frames", "--count", "1", "--seconds", "5"})
    command.emplace_back(a);
  // The same for a program with the embedded world, whose loop thread (the
  // notification thread) cannot be made.
  for (const char* mode : {"service", "embedded"}) {
    std::vector<std::string> env = runAsEnv_;
    env.push_back(std::string("QEL_SIM=") + mode);
    if (std::string(mode) == "embedded") env.push_back(std::string("QEL_SCENARIO=") + kFramesScenario);
    const fs::path out = sandbox_.Dir() / (std::string("refused-") + mode + ".out");
    Program refused(command, out, env);
    const int refusedCode = refused.Wait(30s);
    const std::string refusedErr = ReadText(out.string() + ".err");
    std::printf("frames without a thread (%s): exit %d, %s", mode, refusedCode, refusedErr.c_str());
    EXPECT_GE(refusedCode, 10) << mode << ": " << refusedErr;   // the library's status
    EXPECT_LT(refusedCode, 128) << mode << ": " << refusedErr;  // no signal (an abort is 134)
  }

  // With threads free again frames arrive.
  const ClientResult frames = Run({"frames", "--count", "1", "--seconds", "10"});
  EXPECT_EQ(frames.exitCode, 0) << frames.err;
  EXPECT_THAT(frames.out, HasSubstr("class 1 flags 0x10")) << frames.out;
  ::kill(service, SIGTERM);
  EXPECT_EQ(WaitFor(service, 20s), 0);
}

TEST_F(OneLoop, OneProgramsSlowRequestsOnManyConnectionsLeaveAnothersInfoAlone) {
  const int hosts = kSanitizedBuild ? 128 : 1024;
  StartService(sandbox_.Write("many.json", HostsScenario(hosts)).string());
  // What `info` takes alone.
  auto start = Clock::now();
  ASSERT_EQ(Run({"info"}).exitCode, 0);
  const double alone = SecondsSince(start);

  // 16 connections of this process, each looping the medium status.
  std::atomic<bool> stop{false};
  std::atomic<long> answered{0};
  std::vector<std::thread> loops;
  for (int i = 0; i < 16; ++i) {
    loops.emplace_back([&] {
      RawConnection c(socket_);
      if (!c.Greeted()) return;
      while (!stop) {
        if (!c.Call(Op::Medium, {{"request", R"({"action": "status"})"}})) return;
        ++answered;
      }
    });
  }
  // The flood runs: some of its requests are answered.
  const auto floodEnd = Clock::now() + 30s;
  while (answered < 16 && Clock::now() < floodEnd) std::this_thread::sleep_for(5ms);
  ASSERT_GE(answered.load(), 16);
  double worst = 0;
  for (int i = 0; i < 5; ++i) {
    start = Clock::now();
    const ClientResult info = Run({"info"});
    worst = std::max(worst, SecondsSince(start));
    EXPECT_EQ(info.exitCode, 0) << info.err;
  }
  const long during = answered.load();
  stop = true;
  for (auto& t : loops) t.join();
  std::printf("info alone %.3f s, beside 16 connections looping the status %.3f s (worst of 5; "
              "%ld statuses answered)\n",
              alone, worst, during);
  // Served first come first served behind 16 statuses, info took seconds.
  EXPECT_LT(worst, std::max(1.0, 10 * alone));
}

TEST_F(OneLoop, AFullStandardErrorStallsNeitherTheTimelineNorTheEnd) {
  // Two hosts out of range: each of the timeline's connects fails with a
  // warning, far more than a pipe holds.
  std::string events;
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) events += ",";
    events += R"({"at_ms": )" + std::to_string(i / 4) +
              R"(, "connect": {"hosts": ["h0", "h1"]}})";
  }
  std::string scenario = HostsScenario(2);
  scenario.pop_back();
  scenario += R"(, "timeline": [)" + events + "]}";
  const fs::path file = sandbox_.Write("timeline.json", scenario);
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  int ready = -1;
  const pid_t service = StartWithStderr(
      {kQelsimdProgram, "--socket", socket_, "--ready-fd", "3", "--scenario", file.string()},
      pipeEnds[1], &ready);
  ::close(pipeEnds[1]);
  ASSERT_GT(service, 0);
  ASSERT_EQ(ReadReady(ready), "ready\n");
  // Nobody reads the pipe; the timeline goes on to its end, and the
  // service answers meanwhile.
  int full = 0;
  ASSERT_EQ(::ioctl(pipeEnds[0], FIONREAD, &full), 0);
  const auto end = Clock::now() + 30s;
  while (Clock::now() < end) {
    const ClientResult status = Run({"sim", "status"});
    ASSERT_EQ(status.exitCode, 0) << status.err;
    ::ioctl(pipeEnds[0], FIONREAD, &full);
    if (full >= 60000) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(full, 60000) << "the warnings did not fill the pipe";
  EXPECT_EQ(Run({"info"}).exitCode, 0);
  ::kill(service, SIGTERM);
  EXPECT_EQ(WaitFor(service, 20s), 0);
  // What did go out says how much was lost.
  std::string said(static_cast<std::size_t>(full), '\0');
  const ssize_t n = ::read(pipeEnds[0], said.data(), said.size());
  ::close(pipeEnds[0]);
  ASSERT_GT(n, 0);
  EXPECT_THAT(said, HasSubstr("timeline at"));
}

}  // namespace
