// The shared simulated service with several programs as processes: state
// that outlives a program, notifications reaching every program, programs
// and the service ending abruptly, many programs at once, and the socket's
// safety rules. Each test starts its own service on a private socket.
#include "service_fixture.h"

namespace {

using namespace qel::test::service;

TEST_F(SharedService, AVendorElementOfOneProgramIsListedByTheNextAndDeletedByAThird) {
  StartService();
  const ClientResult add = Run({"vendor-ie", "add", "--oui", "00:11:22", "--data", "01 02 03 04"});
  ASSERT_EQ(add.exitCode, 0) << add.err;
  const ClientResult list = Run({"vendor-ie", "list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_THAT(list.out, HasSubstr("1 vendor element added by the driver"));
  EXPECT_THAT(list.out, HasSubstr("oui 00-11-22, oui type 1, data 02 03 04"));
  const ClientResult del = Run({"vendor-ie", "del", "--oui", "00:11:22", "--data", "01 02 03 04"});
  EXPECT_EQ(del.exitCode, 0) << del.err;
  EXPECT_THAT(del.out, HasSubstr("0 vendor elements added by the driver"));
}

TEST_F(SharedService, AChannelSetByOneProgramIsReadByTheNext) {
  StartService();
  ASSERT_EQ(Run({"channel", "listen", "6"}).exitCode, 0);
  const ClientResult read = Run({"channel", "listen"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_THAT(read.out, HasSubstr("Listen channel of bsscfg 0: 6"));
  // Each program's calls are traced by the service under its own process id.
  std::set<std::string> pids;
  for (const std::string& line : TraceLines("WlanOpenHandle")) {
    const auto at = line.find(" pid=");
    pids.insert(line.substr(at, line.find(' ', at + 1) - at));
  }
  EXPECT_EQ(pids.size(), 2u);
}

TEST_F(SharedService, PeersListsWhatTheDiscoveryOfAnotherProgramFound) {
  StartService();
  ASSERT_EQ(Run({"discover"}).exitCode, 0);
  const ClientResult peers = Run({"peers"});
  EXPECT_EQ(peers.exitCode, 0) << peers.err;
  for (const char* address : {"02:2a:11:00:00:01", "02:2a:11:00:00:02", "02:2a:11:00:00:03"})
    EXPECT_THAT(peers.out, HasSubstr(address));
}

TEST_F(SharedService, AScheduledFrameReachesTheCallbacksOfTwoPrograms) {
  StartService(kFramesScenario);
  ClientProcess first(sandbox_, {"frames", "--count", "2", "--seconds", "10"});
  ClientProcess second(sandbox_, {"frames", "--count", "2", "--seconds", "10"});
  for (ClientProcess* p : {&first, &second}) {
    const ClientResult r = p->Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Two of the scenario's frames reached each program's callback (which
    // ones depends on when each registered).
    std::size_t frames = 0;
    for (auto at = r.out.find("  class 1 flags 0x10  "); at != std::string::npos;
         at = r.out.find("  class 1 flags 0x10  ", at + 1))
      ++frames;
    EXPECT_EQ(frames, 2u) << r.out;
  }
}

TEST_F(SharedService, AKilledProgramLeavesNoHandleBehindAndTheNextOpens) {
  StartService();
  Program holder({kHeldInterfaceProgram}, sandbox_.Dir() / "holder.out");
  ASSERT_TRUE(holder.WaitForOutput("register 0")) << holder.Output();
  const nlohmann::json entry = ProgramEntry(holder.Pid());
  ASSERT_FALSE(entry.is_null());
  EXPECT_EQ(entry["handles"].size(), 1u);

  const pid_t killed = holder.Pid();
  holder.Kill(SIGKILL);
  ASSERT_EQ(holder.Wait(), 128 + SIGKILL);
  EXPECT_TRUE(Eventually([&] { return ProgramEntry(killed).is_null(); }));
  // Its handle was closed for it, in its name.
  bool closed = false;
  for (const std::string& line : TraceLines("WlanCloseHandle"))
    closed |= line.find(" pid=" + std::to_string(killed) + " ") != std::string::npos;
  EXPECT_TRUE(closed);
  const ClientResult next = Run({"interfaces"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_THAT(next.out, HasSubstr("{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}"));
}

TEST_F(SharedService, WhenTheServiceDiesAProgramsCallsFailAsWithAStoppedService) {
  StartService();
  Program holder({kHeldInterfaceProgram}, sandbox_.Dir() / "holder.out");
  ASSERT_TRUE(holder.WaitForOutput("register 0")) << holder.Output();
  service_->Kill(SIGKILL);
  service_->Wait();
  service_.reset();
  holder.Say("go\n");
  EXPECT_EQ(holder.Wait(5s), 0);
  EXPECT_THAT(holder.Output(), HasSubstr("enum 1062\nclose 1062\n"));
  // A new service starts on the stale socket, and programs use it.
  StartService();
  EXPECT_EQ(Run({"interfaces"}).exitCode, 0);
}

TEST_F(SharedService, ThirtyTwoProgramsAtOnceEachGetTheirAnswers) {
  StartService();
  std::vector<std::unique_ptr<ClientProcess>> programs;
  for (int i = 0; i < 32; ++i)
    programs.push_back(std::make_unique<ClientProcess>(sandbox_, std::vector<std::string>{"info"}));
  for (auto& p : programs) {
    const ClientResult r = p->Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Driver version:  7.35.180.11"));
  }
  // Every program's calls reached the one service.
  std::set<std::string> pids;
  for (const std::string& line : TraceLines("WlanOpenHandle")) {
    const auto at = line.find(" pid=");
    pids.insert(line.substr(at, line.find(' ', at + 1) - at));
  }
  EXPECT_EQ(pids.size(), 32u);
}

TEST_F(SharedService, OneServicePerSocketAndSimStartRefusesASecond) {
  StartService();
  Program second({kQelsimdProgram, "--socket", socket_}, sandbox_.Dir() / "second.out");
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_THAT(ReadText(sandbox_.Dir() / "second.out.err"),
              HasSubstr("a simulated service already runs on " + socket_));
  const ClientResult start = Run({"sim", "start"});
  EXPECT_EQ(start.exitCode, 1);
  EXPECT_THAT(start.err, HasSubstr("a simulated service already runs on " + socket_));
  EXPECT_EQ(Run({"interfaces"}).exitCode, 0);
}

TEST_F(SharedService, ASocketFolderOthersCanEnterIsRefused) {
  const fs::path open = sandbox_.Dir() / "open";
  ::mkdir(open.c_str(), 0755);
  ::chmod(open.c_str(), 0755);
  Program service({kQelsimdProgram, "--socket", (open / "socket").string()},
                  sandbox_.Dir() / "open.out");
  EXPECT_EQ(service.Wait(), 1);
  EXPECT_THAT(ReadText(sandbox_.Dir() / "open.out.err"),
              HasSubstr("other users can enter the socket folder"));
  EXPECT_FALSE(fs::exists(open / "socket"));
}

TEST_F(SharedService, ABrokenMessageEndsThatConnectionOnly) {
  StartService();
  Program holder({kHeldInterfaceProgram}, sandbox_.Dir() / "holder.out");
  ASSERT_TRUE(holder.WaitForOutput("register 0")) << holder.Output();
  const std::vector<std::vector<std::uint8_t>> messages = {
      {0x81, 0xa2, 'o', 'p'},            // truncated
      {0xc1},                            // not MessagePack
      std::vector<std::uint8_t>(200 * 1024, 0x90),  // longer than any request
      {0x81, 0xa2, 'o', 'p', 0x01},      // a request before the hello
  };
  for (const auto& message : messages) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const int size = 256 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    char byte;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the service kept a broken connection";
    ::close(fd);
  }
  // The service and its other programs go on.
  holder.Say("go\n");
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_THAT(holder.Output(), HasSubstr("enum 0\nclose 0\n"));
}

TEST_F(SharedService, TwoProgramsDiscoveringAtOnceEndAsTheDriverAnswersASecondStart) {
  const fs::path scenario = sandbox_.Write("slow.json", R"({"adapters": [{
      "guid": "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:10:18:aa:bb:01",
      "variables": {
        "ver": { "type": "text", "value": "7.35.180.11 (r1) QV-DRV", "readonly": true },
        "qel_ndp2p": { "type": "u32", "value": 0 },
        "p2p_dev": { "type": "u32", "value": 1, "readonly": true },
        "event_msgs": { "type": "hex", "value": "00000000000000000000000000000000", "size": 16 } },
      "discovery_duration_ms": 10000,
      "peers": [ { "address": "02:2a:11:00:00:07", "rssi": -50 } ] }]})");
  // Every step waits for a state, none for a time: the listener is
  // registered before the first discovery starts, and the second program,
  // connected beforehand, starts its discovery the moment it sees the first
  // one run (one request later; the first runs for 10 s).
  StartService(scenario.string());
  // A program registered for the driver's events that is not discovering;
  // it runs until it is interrupted.
  ClientProcess listener(sandbox_, {"frames", "--seconds", "0"});
  Program second({kDiscoverOnCueProgram}, sandbox_.Dir() / "second.out");
  ASSERT_TRUE(second.WaitForOutput("ready\n", 60s)) << second.Output();
  ASSERT_TRUE(Eventually([&] { return listener.ErrorSoFar().find("Waiting for frames") != std::string::npos; }))
      << listener.ErrorSoFar();
  ClientProcess first(sandbox_, {"discover", "--timeout", "10000"});
  second.Say("go\n");
  ASSERT_TRUE(second.WaitForOutput("discover ", 60s)) << second.Output();
  // The driver runs one discovery at a time: the second start is refused.
  EXPECT_THAT(second.Output(), HasSubstr("discover 1\n"));  // QELWLANERR_WL
  EXPECT_EQ(second.Wait(), 0) << second.Output();
  const ClientResult firstResult = first.Wait(60s);
  EXPECT_EQ(firstResult.exitCode, 0) << firstResult.err;
  EXPECT_THAT(firstResult.out, HasSubstr("02:2a:11:00:00:07"));
  // The completion reached the listener too, which ignored it.
  listener.Signal(SIGINT);
  const ClientResult listened = listener.Wait();
  EXPECT_EQ(listened.exitCode, 0) << listened.err;
  EXPECT_THAT(listened.out, HasSubstr("No frames received."));
}

TEST_F(SharedService, EightProgramsOfTwoThousandRequestsWhileNotificationsFlow) {
  // 200 frames 10 ms apart, from when a program first switches frame events
  // on: `qelwlan frames` does, once every load program has registered.
  const std::string frame =
      "40000000ffffffffffff022a11000002ffffffffffff300000074449524543542d01088c129824b048606cdd"
      "11506f9a0902020025000605005858045101";
  const fs::path scenario = sandbox_.Write("load.json", R"({"adapters": [{
      "guid": "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:10:18:aa:bb:01",
      "variables": {
        "qel_ndp2p": { "type": "u32", "value": 0 },
        "event_msgs": { "type": "hex", "value": "00000000000000000000000000000000", "size": 16 } },
      "frames": [ { "frame": ")" + frame + R"(", "after_ms": 0, "count": 200, "interval_ms": 10 } ]
    }]})");
  StartService(scenario.string());
  constexpr int kPrograms = 8;
  // Fewer requests under a sanitizer, whose runs check correctness only.
  const std::string requests = kSanitizedBuild ? "500" : "2000";
  long rssAfterFirstRound = 0;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<Program>> programs;
    for (int i = 0; i < kPrograms; ++i) {
      programs.push_back(std::make_unique<Program>(
          std::vector<std::string>{kLoadClientProgram, requests},
          sandbox_.Dir() / ("load" + std::to_string(round) + "_" + std::to_string(i) + ".out")));
    }
    for (auto& p : programs) ASSERT_TRUE(p->WaitForOutput("registered\n")) << p->Output();
    if (round == 0) {
      const ClientResult frames = Run({"frames", "--count", "200", "--seconds", "60"});
      EXPECT_EQ(frames.exitCode, 0) << frames.err;
    }
    for (auto& p : programs) ASSERT_TRUE(p->WaitForOutput("done\n", 60s)) << p->Output();
    for (auto& p : programs) {
      p->Say("end\n");
      EXPECT_EQ(p->Wait(), 0);
      // Every request answered; in the first round every frame delivered to
      // every registered program, none lost.
      EXPECT_THAT(p->Output(), HasSubstr("requests " + requests + " notifications " +
                                         (round == 0 ? "200\n" : "0\n")));
    }
    if (round == 0) rssAfterFirstRound = ResidentKiB(service_->Pid());
  }
  // Another 16,000 requests leave the service's memory where it was. Only
  // the plain build measures it: the sanitizers hold freed memory back and
  // grow their own shadow and history, so their runs check correctness only.
  if (kSanitizedBuild) GTEST_SKIP() << "memory is measured in the plain build only";
  const long rssAfterSecondRound = ResidentKiB(service_->Pid());
  ASSERT_GT(rssAfterFirstRound, 0);
  EXPECT_LE(rssAfterSecondRound - rssAfterFirstRound, 1024)
      << rssAfterFirstRound << " KiB, then " << rssAfterSecondRound << " KiB";
}

}  // namespace
