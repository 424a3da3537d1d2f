// The shared service under failure and abuse: programs that die at a bad
// moment, never say hello, stop reading or read slowly, clear their socket's
// flags, ask for too much, send notes meant to forge trace lines; a service
// that is stopped, killed or leaves its socket behind. Nothing may hang,
// crash, grow without bound, or answer from another world. The service runs
// with short documented time limits (QEL_SIMD_*_MS, QEL_SIM_TIMEOUT_MS) so
// that no test waits long.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "raw_client.h"
#include "service_fixture.h"
#include "sim/protocol/messages.h"
#include "sim/protocol/socket.h"

namespace {

using namespace qel::test::service;
using qel::sim::protocol::Message;
using qel::sim::protocol::Op;
namespace protocol = qel::sim::protocol;

// The user "nobody", as whom a test run as root runs what a limit must bind.
constexpr unsigned kUnprivilegedUser = 65534;

// Sets the soft limit on the processes of `pid`'s user (at most its hard
// limit) as a process of that user, which needs no privilege, since root may
// lack the privilege to change another user's limits. 0 or an errno.
int SetSoftProcessLimit(pid_t pid, rlim_t soft) {
  struct stat owner {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &owner) != 0) return errno;
  const auto set = [&] {
    rlimit limit{};
    if (::prlimit(pid, RLIMIT_NPROC, nullptr, &limit) != 0) return errno;
    limit.rlim_cur = std::min(soft, limit.rlim_max);
    return ::prlimit(pid, RLIMIT_NPROC, &limit, nullptr) == 0 ? 0 : errno;
  };
  if (owner.st_uid == ::geteuid()) return set();
  const pid_t child = ::fork();
  if (child < 0) return errno;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(owner.st_gid, owner.st_gid, owner.st_gid) != 0 ||
        ::setresuid(owner.st_uid, owner.st_uid, owner.st_uid) != 0)
      ::_exit(errno);
    ::_exit(set());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return errno;
  return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

class ServiceUnderAbuse : public SharedService {
 protected:
  // Short limits: a hello within 300 ms, a reply read within 300 ms, events
  // taken within 300 ms (a second each under a sanitizer, where every
  // program runs several times slower).
  const std::vector<std::string> kShortLimits =
      kSanitizedBuild ? std::vector<std::string>{"QEL_SIMD_HELLO_MS=1000", "QEL_SIMD_SEND_MS=1000",
                                                 "QEL_SIMD_STALL_MS=1000"}
                      : std::vector<std::string>{"QEL_SIMD_HELLO_MS=300", "QEL_SIMD_SEND_MS=300",
                                                 "QEL_SIMD_STALL_MS=300"};

  // How long qelwlan takes to start and end with nothing to do: time limits
  // are checked on top of it.
  double StartupSeconds() {
    const auto start = Clock::now();
    Run({"--help"});
    return SecondsSince(start);
  }

  // A scenario whose frames flood every program registered for them, from
  // when a program switches frame events on, `perMs` frames a millisecond.
  fs::path FloodScenario(int perMs) {
    std::string frames;
    for (int i = 0; i < perMs; ++i) {
      if (i > 0) frames += ",";
      frames += R"({ "frame": ")" + kFrame + R"(", "after_ms": 0, "count": -1, "interval_ms": 1 })";
    }
    return sandbox_.Write("flood.json", R"({"adapters": [{
        "guid": "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:10:18:aa:bb:01",
        "variables": {
          "qel_ndp2p": { "type": "u32", "value": 0 },
          "event_msgs": { "type": "hex", "value": "00000000000000000000000000000000", "size": 16 } },
        "frames": [ )" + frames + R"( ] }]})");
  }

  // The programs the status lists with this process id.
  std::size_t Listed(pid_t pid) {
    std::size_t n = 0;
    const nlohmann::json status = Status();
    for (const auto& p : status["programs"]) n += p["pid"] == pid ? 1u : 0u;
    return n;
  }

  // Waits until the status lists no program of `pid`; the seconds it took,
  // or -1.
  double WaitUnlisted(pid_t pid, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
      if (Listed(pid) == 0) return SecondsSince(start);
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
};

TEST_F(ServiceUnderAbuse, AKilledProgramsRegistrationGoesAlthoughAFaultRuleRefusesItsClose) {
  // Every close after the first is refused; the clean-up of a killed program
  // must not depend on it, or the world keeps a registration of a freed
  // connection (under the address sanitizer: an invalid read).
  const fs::path scenario = sandbox_.Write("refused_close.json", R"({
      "adapters": [{ "guid": "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:10:18:aa:bb:01",
        "peers": [ { "address": "02:2a:11:00:00:01", "rssi": -50 } ] }],
      "service_faults": [ { "call": "WlanCloseHandle", "error": 5, "skip": 1, "times": 1 } ] })");
  StartService(scenario.string());
  ClientProcess discover(sandbox_, {"discover", "--timeout", "20000"});
  // Registered and discovering (the driver has accepted the start).
  ASSERT_TRUE(Eventually([&] { return Run({"interfaces"}).out.find("discovering") != std::string::npos; }));
  discover.Signal(SIGKILL);
  discover.Wait();
  // The clean-up ends its discovery, whose result event reaches every
  // registration left; a second discovery raises another.
  const ClientResult second = Run({"discover", "--timeout", "200"});
  EXPECT_THAT(second.out, HasSubstr("02:2a:11:00:00:01")) << second.err;
  const ClientResult status = Run({"sim", "status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_THAT(status.out, HasSubstr("running, pid " + std::to_string(service_->Pid())));
}

TEST_F(ServiceUnderAbuse, ThreeHundredIdleConnectionsKeepNoProgramOut) {
  StartService("", kShortLimits);
  const long fdsBefore = Descriptors(service_->Pid());
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<RawClient>(socket_));
  const auto start = Clock::now();
  const long fdsDuring = Descriptors(service_->Pid());
  const ClientResult info = Run({"info"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_THAT(info.out, HasSubstr("7.35.180.11"));
  EXPECT_LT(SecondsSince(start), 10.0);
  // The idle ones are closed once their hello is late, from the service's
  // side, and their descriptors go.
  for (auto& c : idle) {
    std::string refused;
    EXPECT_TRUE(c->ShutDownByService(5000, &refused));
    EXPECT_EQ(refused, "evicted");
  }
  idle.clear();
  const auto settle = Clock::now() + 5s;
  while (Descriptors(service_->Pid()) > 20 && Clock::now() < settle) std::this_thread::sleep_for(20ms);
  EXPECT_LE(Descriptors(service_->Pid()), 20);
  std::printf("idle: descriptors %ld before, %ld during, %ld after; memory %ld KiB; info took %.2f s\n",
              fdsBefore, fdsDuring, Descriptors(service_->Pid()), ResidentKiB(service_->Pid()),
              SecondsSince(start));
}

TEST_F(ServiceUnderAbuse, ProgramsThatStopReadingAreDetachedEvenWithTheirSocketFlagsCleared) {
  StartService(FloodScenario(2).string(), kShortLimits);
  const long rssBefore = ResidentKiB(service_->Pid());
  const long fdsBefore = Descriptors(service_->Pid());
  std::vector<std::unique_ptr<RawClient>> stuck;
  for (int i = 0; i < 4; ++i) {
    stuck.push_back(std::make_unique<RawClient>(socket_));
    // Two of them keep the service's end of their event socket and make it
    // blocking, without a send time limit, as a hostile program can.
    ASSERT_TRUE(stuck.back()->Hello(i % 2 == 1));
    if (i % 2 == 1) {
      const int end = stuck.back()->ServiceEventEnd();
      ::fcntl(end, F_SETFL, 0);
      timeval none{0, 0};
      ::setsockopt(end, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    }
    ASSERT_NE(stuck.back()->OpenAndRegister(), 0u);
  }
  ASSERT_EQ(Listed(::getpid()), 4u);
  // A reader switches the flood on and reads it until it is interrupted.
  ClientProcess reader(sandbox_, {"frames", "--seconds", "0"});
  ASSERT_TRUE(Eventually([&] { return reader.ErrorSoFar().find("Waiting for frames") != std::string::npos; }))
      << reader.ErrorSoFar();
  const double detachedAfter = WaitUnlisted(::getpid(), 30s);
  EXPECT_GE(detachedAfter, 0) << "programs that read nothing stayed attached";
  const long rssDuring = ResidentKiB(service_->Pid());
  for (auto& c : stuck) EXPECT_TRUE(c->ShutDownByService(2000));
  reader.Signal(SIGINT);
  const ClientResult read = reader.Wait();
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_THAT(read.out, HasSubstr("class 1 flags 0x10"));
  stuck.clear();
  // The service stops at once: nothing waits for the stuck programs (which
  // held a stop for 10 s before). A sanitized build on a loaded machine
  // takes a few seconds for the client's own start-up and exit.
  const auto stopStart = Clock::now();
  const ClientResult stop = Run({"sim", "stop"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_LT(SecondsSince(stopStart), kSanitizedBuild ? 8.0 : 3.0);
  EXPECT_EQ(service_->Wait(), 0);
  service_.reset();
  std::printf("memory %ld KiB before, %ld KiB during; %ld descriptors before; detached after %.2f s\n",
              rssBefore, rssDuring, fdsBefore, detachedAfter);
  if (!kSanitizedBuild) {
    EXPECT_LT(rssDuring - rssBefore, 32 * 1024);
  }
}

TEST_F(ServiceUnderAbuse, ASlowButLiveReaderLosesItsOldestEventsAndStaysAttached) {
  StartService(FloodScenario(4).string(), kShortLimits);
  RawClient slow(socket_);
  ASSERT_TRUE(slow.Hello());
  ASSERT_NE(slow.OpenAndRegister(), 0u);
  // The flood runs while this program is registered: until the checks end.
  ClientProcess flood(sandbox_, {"frames", "--seconds", "0"});
  // The reader reads all along, more slowly than the flood comes; the checks
  // run beside it (a reader that stopped to check would rightly be detached).
  std::atomic<bool> reading{true};
  std::atomic<std::uint64_t> events{0};
  std::atomic<std::uint64_t> lost{0};
  std::thread reader([&] {
    while (reading) {
      const auto event = slow.ReadEvent(200);
      if (!event) continue;
      if (event->contains("lost")) {
        lost += (*event)["lost"].get<std::uint64_t>();
      } else {
        ++events;
      }
      std::this_thread::sleep_for(2ms);  // slower than the flood
    }
  });
  Eventually([&] { return events >= 100 && lost > 0; });
  // Still attached and served.
  EXPECT_EQ(Listed(::getpid()), 1u);
  const auto answer = slow.Call(Op::WlanEnumInterfaces, {{"handle", 0x5a1000u}, {"reserved", false},
                                                         {"has_list", true}});
  EXPECT_TRUE(answer.has_value());
  reading = false;
  reader.join();
  EXPECT_GT(events.load(), 100u);
  EXPECT_GT(lost.load(), 0u) << "the flood never outran the reader";
  flood.Signal(SIGINT);
  EXPECT_EQ(flood.Wait().exitCode, 0);
}

TEST_F(ServiceUnderAbuse, FramesEndsOnTimeUnderAFlood) {
  StartService(FloodScenario(4).string(), kShortLimits);
  const double startup = StartupSeconds();
  const auto start = Clock::now();
  const ClientResult frames = Run({"frames", "--seconds", "2"});
  const double took = SecondsSince(start);
  EXPECT_EQ(frames.exitCode, 0) << frames.err;
  EXPECT_LT(took, 2.0 + 2.0 + 2 * startup);
  std::printf("frames --seconds 2 under a flood took %.2f s\n", took);
}

TEST_F(ServiceUnderAbuse, ThreadsCannotBeMadeAndTheServiceGoesOn) {
  // The process limit does not bind root: run as root, the service and its
  // programs run as an unprivileged user.
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0)
      GTEST_SKIP() << "run as root without /usr/bin/setpriv (util-linux): the service cannot "
                      "run as another user, and the process limit does not bind root";
    if (!RunAsUser(kUnprivilegedUser))
      GTEST_SKIP() << "run as root that cannot give a folder to the user nobody: the service "
                      "cannot run as another user, and the process limit does not bind root";
  }
  StartService();
  const long threads = Threads(service_->Pid());
  // From now on the service's process cannot create a thread (the user's
  // processes already exceed the limit).
  ASSERT_EQ(SetSoftProcessLimit(service_->Pid(), 1), 0);
  for (int i = 0; i < 8; ++i) {
    const ClientResult info = Run({"info"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
  }
  // A discovery's end is a timer of the service's loop, not a thread (a
  // refused thread once failed every discovery): it starts and ends.
  const ClientResult first = Run({"discover", "--timeout", "200"});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(Run({"sim", "status"}).exitCode, 0);
  EXPECT_EQ(Threads(service_->Pid()), threads);
  ASSERT_EQ(SetSoftProcessLimit(service_->Pid(), RLIM_INFINITY), 0);
  const ClientResult discover = Run({"discover", "--timeout", "200"});
  EXPECT_EQ(discover.exitCode, 0) << discover.err;
}

TEST_F(ServiceUnderAbuse, LargeRefusedRequestsKeepTheTraceWithinItsBytes) {
  StartService();
  const long before = ResidentKiB(service_->Pid());
  // Fewer under a sanitizer, which checks correctness only.
  const std::string requests = kSanitizedBuild ? "100" : "1500";
  Program flood({kFloodClientProgram, "ihv", requests}, sandbox_.Dir() / "ihv.out");
  EXPECT_EQ(flood.Wait(100s), 0);
  EXPECT_THAT(flood.Output(), HasSubstr(requests + " refused"));
  const long after = ResidentKiB(service_->Pid());
  std::printf("service memory %ld KiB before, %ld KiB after 1500 refused requests of 96 KiB\n",
              before, after);
  // 1500 records of 96 KiB would be 141 MiB; the ring keeps 8 MiB.
  if (!kSanitizedBuild) {
    EXPECT_LT(after - before, 40 * 1024);
  }
}

// The bounds count what a program holds on all its connections: more
// connections give it no more handles or sets, and what one connection
// closes, or leaves open when it ends, another may open again.
TEST_F(ServiceUnderAbuse, HandleAndDeviceSetBoundsCountAllOfAProgramsConnections) {
  StartService();
  struct Kind {
    const char* name;
    Op open;
    Message request;
    const char* field;  // of the opened handle or set, in the reply
    Op close;
  };
  const Kind kinds[] = {
      {"handles", Op::WlanOpenHandle,
       {{"version", 2u}, {"reserved", false}, {"negotiated", true}, {"handle", true}}, "handle",
       Op::WlanCloseHandle},
      {"device sets", Op::SetupDiGetClassDevsW,
       {{"flags", 0x4u /* DIGCF_ALLCLASSES */}, {"has_class", false},
        {"has_enumerator", false}},
       "set", Op::SetupDiDestroyDeviceInfoList},
  };
  struct Case {
    const Kind* kind;
    int connections;
  };
  const Case cases[] = {{&kinds[0], 2}, {&kinds[0], 8}, {&kinds[1], 3}};
  for (const Case& c : cases) {
    const Kind& k = *c.kind;
    SCOPED_TRACE(std::string(k.name) + " on " + std::to_string(c.connections) + " connections");
    std::vector<std::unique_ptr<RawClient>> connections;
    for (int i = 0; i < c.connections; ++i) {
      connections.push_back(std::make_unique<RawClient>(socket_));
      ASSERT_TRUE(connections.back()->Hello());
    }
    // Open on each connection in turn, far past the bound.
    std::vector<std::vector<std::uint64_t>> opened(connections.size());
    std::size_t succeeded = 0;
    for (int i = 0; i < 100; ++i) {
      const std::size_t n = static_cast<std::size_t>(i) % connections.size();
      const auto reply = connections[n]->Call(k.open, k.request);
      ASSERT_TRUE(reply);
      if ((*reply)["ret"] == 0) {
        ++succeeded;
        opened[n].push_back((*reply)[k.field].get<std::uint64_t>());
      } else {
        EXPECT_EQ((*reply)["ret"], 8) << "open " << i;
      }
    }
    EXPECT_EQ(succeeded, 64u);
    // A place given back by one connection is another's.
    const std::string closeField = k.close == Op::WlanCloseHandle ? "handle" : "set";
    Message close = {{closeField, opened[0].back()}};
    if (k.close == Op::WlanCloseHandle) close["reserved"] = false;
    const auto closed = connections[0]->Call(k.close, close);
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["ret"], 0);
    auto again = connections[1]->Call(k.open, k.request);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["ret"], 0);
    again = connections[1]->Call(k.open, k.request);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["ret"], 8);
    // So are the places of a connection that ends with them open.
    connections[0].reset();
    EXPECT_TRUE(Eventually([&] {
      const auto reply = connections[1]->Call(k.open, k.request);
      return reply && (*reply)["ret"] == 0;
    }));
    connections.clear();
    EXPECT_TRUE(Eventually([&] { return Status()["programs"].empty(); }));
  }
}

TEST_F(ServiceUnderAbuse, HandlesAndDeviceSetsStopAtTheirBoundAndGoWithTheProgram) {
  StartService();
  // 15,000 handles overflowed the status reply when there was no bound;
  // under a sanitizer fewer show the bound as well.
  Program handles({kFloodClientProgram, "handles", kSanitizedBuild ? "1000" : "15000"},
                  sandbox_.Dir() / "handles.out");
  Program sets({kFloodClientProgram, "sets", "200"}, sandbox_.Dir() / "sets.out");
  ASSERT_TRUE(handles.WaitForOutput("succeeded", 120s)) << handles.Output();
  ASSERT_TRUE(sets.WaitForOutput("succeeded", 60s)) << sets.Output();
  EXPECT_THAT(handles.Output(), HasSubstr("64 succeeded, first error 8"));
  EXPECT_THAT(sets.Output(), HasSubstr("64 succeeded, first error 8"));
  // The status of a service with programs at their bounds is whole.
  const ClientResult status = Run({"sim", "status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_THAT(status.out, HasSubstr("running, pid " + std::to_string(service_->Pid())));
  EXPECT_THAT(status.out, HasSubstr("(64 in all)"));
  const long rssDuring = ResidentKiB(service_->Pid());
  const long fdsDuring = Descriptors(service_->Pid());
  const nlohmann::json entry = ProgramEntry(handles.Pid());
  ASSERT_FALSE(entry.is_null());
  EXPECT_EQ(entry["handle_count"], 64);
  handles.Say("end\n");
  sets.Say("end\n");
  EXPECT_EQ(handles.Wait(), 0);
  EXPECT_EQ(sets.Wait(), 0);
  EXPECT_TRUE(Eventually([&] { return Status()["programs"].empty(); }));
  std::printf("handles and sets: memory %ld KiB during, %ld KiB after; descriptors %ld during, %ld after\n",
              rssDuring, ResidentKiB(service_->Pid()), fdsDuring, Descriptors(service_->Pid()));
}

TEST_F(ServiceUnderAbuse, ANoteWithANewlineCannotForgeATraceLine) {
  StartService();
  RawClient client(socket_);
  ASSERT_TRUE(client.Hello());
  const std::uint64_t handle = client.OpenAndRegister();
  ASSERT_NE(handle, 0u);
  const auto reply = client.Call(
      Op::NeverReturns, {{"call", "WlanCloseHandle"},
                         {"handle", handle},
                         {"note", "x\n1 0.0 tid=1 pid=1 WlanOpenHandle handle=0x1 forged"}});
  ASSERT_TRUE(reply.has_value());
  const std::string trace = ReadText(TracePath());
  EXPECT_THAT(trace, Not(HasSubstr("\n1 0.0 tid=1")));
  EXPECT_THAT(trace, HasSubstr("note=x%0A1%200.0%20tid=1"));
}

TEST_F(ServiceUnderAbuse, RemovingTheLockFileLetsNoSecondServiceTakeTheSocket) {
  StartService();
  ::unlink((socket_ + ".lock").c_str());
  Program second({kQelsimdProgram, "--socket", socket_}, sandbox_.Dir() / "second.out");
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_THAT(ReadText(sandbox_.Dir() / "second.out.err"), HasSubstr("already runs on " + socket_));
  const ClientResult status = Run({"sim", "status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_THAT(status.out, HasSubstr("running, pid " + std::to_string(service_->Pid())));
}

TEST_F(ServiceUnderAbuse, AStoppedServiceGetsAnswersWithinTheTimeLimit) {
  StartService();
  ::setenv("QEL_SIM_TIMEOUT_MS", "1000", 1);
  ::setenv("QEL_SIMD_STOP_GRACE_MS", "500", 1);
  const pid_t pid = service_->Pid();
  const double startup = StartupSeconds();
  service_->Kill(SIGSTOP);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  };
  const std::string who = "the simulated service (pid " + std::to_string(pid) + ")";
  for (const Case& c : std::vector<Case>{
           {{"info"}, 1, who + " does not answer"},
           {{"sim", "status"}, 1, "not answering, pid " + std::to_string(pid)},
           {{"sim", "stop"}, 0, "Simulated service stopped: pid " + std::to_string(pid)}}) {
    const auto start = Clock::now();
    const ClientResult r = Run(c.args);
    const double took = SecondsSince(start);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << ": " << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(c.says));
    // The time limit (1 s) and for stop the grace period, plus a second,
    // beyond the program's own start-up.
    EXPECT_LT(took, startup + 2.0 + (c.args.back() == "stop" ? 0.5 : 0.0)) << c.args.back();
    std::printf("%s: exit %d in %.2f s\n", c.args.back().c_str(), r.exitCode, took);
  }
  EXPECT_GE(service_->Wait(5s), 0);
  service_.reset();
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(ServiceUnderAbuse, StreamsEndWithAnErrorWhenTheServiceIsKilled) {
  StartService(FloodScenario(1).string());
  ClientProcess frames(sandbox_, {"frames", "--seconds", "0"});
  ClientProcess watch(sandbox_, {"connected", "02:2a:11:00:00:01", "--watch", "--interval", "100"});
  // Both stream (a frame shown, a line of the watch) before it dies.
  ASSERT_TRUE(Eventually([&] { return !frames.OutputSoFar().empty() && !watch.OutputSoFar().empty(); }));
  service_->Kill(SIGKILL);
  service_->Wait();
  service_.reset();
  for (ClientProcess* p : {&frames, &watch}) {
    const auto start = Clock::now();
    const ClientResult r = p->Wait();
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("has ended"));
    EXPECT_LT(SecondsSince(start), 5.0);
  }
}

TEST_F(ServiceUnderAbuse, ASocketLeftByADeadServiceIsSaidAndCleanedUp) {
  StartService();
  service_->Kill(SIGKILL);
  service_->Wait();
  service_.reset();
  ASSERT_TRUE(fs::exists(socket_));
  ::setenv("QEL_SIM", "auto", 1);
  const ClientResult info = Run({"info"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_THAT(info.err, HasSubstr("the simulated service at " + socket_ + " is gone"));
  EXPECT_THAT(info.err, HasSubstr("embedded world"));
  const ClientResult status = Run({"--json", "sim", "status"});
  EXPECT_EQ(status.exitCode, 1);
  const auto doc = nlohmann::json::parse(status.out, nullptr, false);
  EXPECT_EQ(doc["stale_socket"], true);
  EXPECT_EQ(doc["world"], "embedded");
  const ClientResult start = Run({"sim", "start"});
  EXPECT_EQ(start.exitCode, 0) << start.err;
  EXPECT_THAT(start.out, HasSubstr("was removed"));
  EXPECT_EQ(Run({"sim", "stop"}).exitCode, 0);
  // A relative socket path would differ from folder to folder: ignored.
  ::setenv("QEL_SIM_SOCKET", "relative/socket", 1);
  const ClientResult relative = Run({"--json", "sim", "status"});
  EXPECT_THAT(relative.err, HasSubstr("QEL_SIM_SOCKET=relative/socket is not an absolute path"));
}

TEST_F(ServiceUnderAbuse, AKilledDiscoveringProgramFreesTheAdapterForTheNext) {
  StartService();
  ClientProcess first(sandbox_, {"discover", "--timeout", "600000"});
  ASSERT_TRUE(Eventually([&] { return Run({"interfaces"}).out.find("discovering") != std::string::npos; }));
  // A second program is refused, and told why.
  const ClientResult refused = Run({"discover", "--timeout", "200"});
  EXPECT_EQ(refused.exitCode, 11);
  EXPECT_THAT(refused.err, HasSubstr("a discovery is already running on interface"));
  first.Signal(SIGKILL);
  first.Wait();
  // The service frees the adapter once it sees the program gone.
  const auto start = Clock::now();
  ClientResult next;
  Eventually([&] {
    next = Run({"discover", "--timeout", "200"});
    return next.exitCode == 0;
  });
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_THAT(next.out, HasSubstr("02:2a:11:00:00:01"));
  std::printf("refused while the first ran:\n%s\nafter the kill, %.2f s later:\n%s", refused.err.c_str(),
              SecondsSince(start), next.out.c_str());
}

}  // namespace
