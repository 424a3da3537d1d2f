// The shared service at the sizes its world allows: notifications and
// replies far larger than a datagram, floods of frames against many
// programs and many connections of one program, connections the service
// refuses, and a service whose socket path is taken away. Nothing the world
// says may be lost or cut silently, no program may make another's discovery
// fail, and no program may end up on a world of its own without a word.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "raw_client.h"
#include "service_fixture.h"

namespace {

using namespace qel::test::service;

// Hosts on a square grid 1 m apart, each with `adapters` adapters; the first
// host's first adapter holds `elements` vendor elements of `elementBytes`
// bytes, or every host's does with `everyHost`.
struct Room {
  int hosts = 2;
  int adapters = 1;
  int elements = 0;
  int elementBytes = 0;
  bool everyHost = false;
};

std::string RoomScenario(const Room& room) {
  std::string text = R"({"hosts": [)";
  const int side = [&] {
    int s = 1;
    while (s * s < room.hosts) ++s;
    return s;
  }();
  char buffer[160];
  for (int h = 0; h < room.hosts; ++h) {
    std::snprintf(buffer, sizeof buffer, R"(%s{"name": "h%d", "position": [%d, %d], "adapters": [)",
                  h > 0 ? "," : "", h, h % side - side / 2, h / side - side / 2);
    text += buffer;
    for (int a = 0; a < room.adapters; ++a) {
      std::snprintf(buffer, sizeof buffer,
                    R"(%s{"guid": "{%08X-2C4D-4E8F-9A1B-%012X}", "mac": "02:%02x:%02x:%02x:00:01")",
                    a > 0 ? "," : "", 0x5C0A0000u + static_cast<unsigned>(h), a, (h >> 8) & 0xff,
                    h & 0xff, a);
      text += buffer;
      if (a == 0 && room.elements > 0 && (h == 0 || room.everyHost)) {
        text += R"(, "vendor_elements": [)";
        for (int e = 0; e < room.elements; ++e) {
          std::snprintf(buffer, sizeof buffer, R"(%s{"flags": 3, "element": "dd %02x 00 11 22)",
                        e > 0 ? "," : "", room.elementBytes);
          text += buffer;
          for (int b = 3; b < room.elementBytes; ++b) {
            std::snprintf(buffer, sizeof buffer, " %02x", (e + b) & 0xff);
            text += buffer;
          }
          text += R"("})";
        }
        text += "]";
      }
      text += "}";
    }
    text += "]}";
  }
  return text + "]}";
}

// Frame schedules of `perMs` frames a millisecond on the first host, which
// also holds the program under test.
std::string FloodRoom(int perMs) {
  std::string frames;
  for (int i = 0; i < perMs; ++i) {
    if (i > 0) frames += ",";
    frames += R"({ "frame": ")" + kFrame + R"(", "after_ms": 0, "count": -1, "interval_ms": 1 })";
  }
  return R"({"hosts": [
      { "name": "flooded", "position": [0, 0], "adapters": [{
        "guid": "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:10:18:aa:bb:01",
        "variables": { "event_msgs": { "type": "hex", "value": "00000000000000000000000000000000", "size": 16 } },
        "frames": [ )" + frames + R"( ] }]},
      { "name": "peer", "position": [3, 0], "adapters": [{
        "guid": "{5B3A6F11-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:10:18:aa:bb:02" }]}]})";
}

// The peers of a `discover --json` output, for comparison: their addresses
// and the sizes of their elements.
nlohmann::json PeersOf(const std::string& out) {
  const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  nlohmann::json peers = nlohmann::json::array();
  if (!j.is_object() || !j.contains("peers")) return peers;
  for (const auto& p : j["peers"]) {
    nlohmann::json one = p;
    one.erase("elements");
    peers.push_back(one);
  }
  return peers;
}

class ServiceAtScale : public SharedService {
 protected:
  const std::vector<std::string> kShortLimits =
      kSanitizedBuild ? std::vector<std::string>{"QEL_SIMD_HELLO_MS=1000", "QEL_SIMD_SEND_MS=1000",
                                                 "QEL_SIMD_STALL_MS=1000"}
                      : std::vector<std::string>{"QEL_SIMD_HELLO_MS=300", "QEL_SIMD_SEND_MS=300",
                                                 "QEL_SIMD_STALL_MS=300"};

  ClientResult RunWith(const std::vector<std::string>& args,
                       std::map<std::string, std::string> environment) {
    qel::test::ClientSetup setup;
    setup.environment = std::move(environment);
    return ClientProcess(sandbox_, args, "", setup).Wait();
  }
};

// A discovery result that is many times a datagram reaches the program
// whole, as the embedded world gives it: every host of the largest world
// hearing one, and one host whose elements fill its probe response.
TEST_F(ServiceAtScale, DiscoveryResultsOfAnySizeArriveAsTheEmbeddedWorldGivesThem) {
  struct Case {
    const char* name;
    Room room;
    std::size_t atLeastPeers;
  };
  const Case cases[] = {
      {"1024 hosts", {1024, 1, 0, 0, false}, 1000},
      {"40 elements of 200 bytes on one host", {2, 1, 40, 200, false}, 1},
      {"64 elements of 255 bytes on 40 hosts", {40, 1, 64, 255, true}, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path scenario = sandbox_.Write("room.json", RoomScenario(c.room));
    const std::vector<std::string> discover = {"--json", "discover", "--timeout", "300", "--brief"};
    std::vector<std::string> embedded = {"--scenario", scenario.string(), "--host", "h1"};
    embedded.insert(embedded.end(), discover.begin(), discover.end());
    const ClientResult alone = Run(embedded);
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    StartService(scenario.string());
    std::vector<std::string> shared = {"--host", "h1"};
    shared.insert(shared.end(), discover.begin(), discover.end());
    const ClientResult through = Run(shared);
    EXPECT_EQ(through.exitCode, 0) << through.err;
    const nlohmann::json expected = PeersOf(alone.out);
    EXPECT_GE(expected.size(), c.atLeastPeers);
    EXPECT_EQ(PeersOf(through.out), expected);
    // The same over the TCP transport, where the large messages travel
    // inline in the stream.
    const ClientResult overTcp = RunWith(
        shared, {{"QEL_SIM_TCP_FILE", (fs::path(socket_).parent_path() / "tcp").string()},
                 {"QEL_SIM_SOCKET", (sandbox_.Dir() / "nowhere" / "socket").string()}});
    EXPECT_EQ(overTcp.exitCode, 0) << overTcp.err;
    EXPECT_EQ(PeersOf(overTcp.out), expected);
    StopService();
  }
}

// One program that reads slowly, with many connections and registrations,
// loses only its own oldest frames (and is told so); the service stays
// within its memory bound; another program's discovery succeeds.
TEST_F(ServiceAtScale, AFloodAgainstManyProgramsAndConnectionsKeepsOthersDiscovering) {
  // Sized for the service as it runs: under a sanitizer its one thread
  // delivers every frame to up to 527 registrations ten times slower, and a
  // discovery's result then waits behind the flood longer than the program
  // waits for it, which says nothing about fairness.
  if (kSanitizedBuild) GTEST_SKIP() << "a flood sized for an unsanitized service";
  // 200,000 frames a second.
  StartService(sandbox_.Write("flood.json", FloodRoom(200)).string(), kShortLimits);
  const long idle = ResidentKiB(service_->Pid());
  struct Case {
    const char* name;
    int connections;  // of this test's process, one program
    int registrations;
  };
  // Both hold the program's 64 handles, its bound on all its connections.
  const Case cases[] = {{"64 slow connections", 64, 1}, {"8 connections x 8 handles", 8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < c.connections; ++i) {
      slow.push_back(std::make_unique<RawClient>(socket_));
      ASSERT_TRUE(slow.back()->Hello());
      for (int r = 0; r < c.registrations; ++r) ASSERT_NE(slow.back()->OpenAndRegister(), 0u);
    }
    // Fifteen programs read the flood beside them.
    std::vector<std::unique_ptr<ClientProcess>> readers;
    for (int i = 0; i < 15; ++i)
      readers.push_back(std::make_unique<ClientProcess>(
          sandbox_, std::vector<std::string>{"--host", "flooded", "frames", "--seconds", "3"}));
    // The slow program takes one event now and then, so that it stays
    // attached, and sees a "lost" notice.
    std::atomic<bool> reading{true};
    std::atomic<std::uint64_t> lost{0};
    long peak = 0;
    std::thread reader([&] {
      while (reading) {
        for (auto& s : slow) {
          for (int i = 0; i < 50; ++i) {
            const auto e = s->ReadEvent(0);
            if (!e) break;
            if (e->contains("lost")) lost += (*e)["lost"].get<std::uint64_t>();
          }
        }
        std::this_thread::sleep_for(40ms);
      }
    });
    const ClientResult discover = Run({"--host", "peer", "--json", "discover", "--timeout", "300"});
    EXPECT_EQ(discover.exitCode, 0) << discover.err;
    EXPECT_THAT(discover.out, HasSubstr("02:10:18:aa:bb:01"));
    for (auto& r : readers) {
      peak = std::max(peak, ResidentKiB(service_->Pid()));
      const ClientResult read = r->Wait();
      EXPECT_EQ(read.exitCode, 0) << read.err;
    }
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (lost == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    reading = false;
    reader.join();
    EXPECT_GT(lost.load(), 0u) << "the slow program was never told what it lost";
    std::printf("%s: service memory %ld KiB idle, %ld KiB peak\n", c.name, idle, peak);
    EXPECT_LT(peak, 64 * 1024);
  }
}

// Replies of the largest world pass, and the status says what it holds.
// (A quarter of the hosts under a sanitizer, whose service takes longer to
// load the world than the fixture waits; still four times what failed.)
TEST_F(ServiceAtScale, StatusAndMapOfTheLargestWorldPass) {
  const int hosts = kSanitizedBuild ? 256 : 1024;
  StartService(sandbox_.Write("big.json", RoomScenario({hosts, 16, 0, 0, false})).string());
  const nlohmann::json status = Status();
  ASSERT_TRUE(status.is_object() && status.contains("hosts") && status.contains("host_count"))
      << status.dump();
  EXPECT_EQ(status["hosts"].size(), static_cast<std::size_t>(hosts));
  EXPECT_EQ(status["host_count"], hosts);
  const ClientResult map = Run({"sim", "map", (sandbox_.Dir() / "big.svg").string()});
  EXPECT_EQ(map.exitCode, 0) << map.err;
  EXPECT_THAT(ReadText(sandbox_.Dir() / "big.svg"), HasSubstr("h" + std::to_string(hosts - 1)));
}

// A connection the service cannot take is told why, and the program says it
// and fails whatever its QEL_SIM mode: it never uses a world of its own.
TEST_F(ServiceAtScale, RefusedConnectionsAreSaidAndNeverFallBackToAnEmbeddedWorld) {
  StartService("", kShortLimits);
  const ClientResult added = Run({"vendor-ie", "add", "--oui", "00:11:22", "--data", "01 02"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  // 600 connections held, each with its hello: the last are refused.
  std::vector<std::unique_ptr<RawClient>> held;
  std::size_t greeted = 0;
  for (int i = 0; i < 600; ++i) {
    held.push_back(std::make_unique<RawClient>(socket_));
    if (held.back()->Hello()) ++greeted;
  }
  EXPECT_LT(greeted, 600u);
  for (const char* mode : {"auto", "service"}) {
    SCOPED_TRACE(mode);
    const ClientResult list = RunWith({"vendor-ie", "list"}, {{"QEL_SIM", mode}});
    EXPECT_EQ(list.exitCode, 1) << list.out;
    EXPECT_THAT(list.err, HasSubstr("connections open"));
  }
  held.clear();
  // A flood of connections that never say hello, while a program asks.
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    std::vector<std::unique_ptr<RawClient>> idle;
    while (flooding) {
      idle.push_back(std::make_unique<RawClient>(socket_));
      if (idle.size() > 400) idle.erase(idle.begin(), idle.begin() + 200);
    }
  });
  for (int i = 0; i < 5; ++i) {
    const ClientResult list = RunWith({"--json", "vendor-ie", "list"}, {{"QEL_SIM", "auto"}});
    if (list.exitCode == 0) {
      EXPECT_THAT(list.out, HasSubstr("dd050011220102"));
    } else {
      EXPECT_EQ(list.exitCode, 1);
      EXPECT_THAT(list.err, HasSubstr("simulated service"));
    }
  }
  flooding = false;
  flood.join();
}

// A host the service's world lacks is refused with the list of hosts; the
// service's own commands need no host.
TEST_F(ServiceAtScale, AnUnknownHostIsRefusedWithTheHostsAndTheServiceCommandsNeedNone) {
  StartService(sandbox_.Write("room.json", RoomScenario({2, 1, 0, 0, false})).string());
  RawClient raw(socket_);
  Message answer;
  EXPECT_FALSE(raw.Hello(false, "sofa", &answer));
  const std::string refused = answer.dump();
  EXPECT_THAT(refused, HasSubstr(R"("refused":"unknown_host")"));
  EXPECT_THAT(refused, HasSubstr(R"(unknown host \"sofa\" (hosts: h0, h1))"));
  const ClientResult status = RunWith({"sim", "status"}, {{"QEL_SIM_HOST", "sofa"}});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_THAT(status.out, HasSubstr("running"));
  // A C program gets a status and one line.
  Program program({kFloodClientProgram, "handles", "1"}, sandbox_.Dir() / "c.out",
                  {"QEL_SIM_HOST=sofa"});
  EXPECT_TRUE(program.WaitForOutput("0 succeeded, first error 1062")) << program.Output();
  program.Say("\n");
  EXPECT_EQ(program.Wait(), 0);
  const std::string err = ReadText(sandbox_.Dir() / "c.out.err");
  EXPECT_THAT(err, HasSubstr("unknown host \"sofa\""));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  const ClientResult stop = RunWith({"sim", "stop"}, {{"QEL_SIM_HOST", "sofa"}});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(service_->Wait(), 0);
  service_.reset();
}

// A service whose socket path no longer names its socket ends, and says
// why; its programs' connections end with it.
TEST_F(ServiceAtScale, AServiceWhoseSocketIsTakenAwayEnds) {
  struct Case {
    const char* name;
    void (*takeAway)(const fs::path& socket);
  };
  const Case cases[] = {
      {"socket removed", [](const fs::path& s) { fs::remove(s); }},
      {"socket replaced", [](const fs::path& s) { fs::remove(s); std::ofstream(s) << "x"; }},
      {"folder removed", [](const fs::path& s) { fs::remove_all(s.parent_path()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::mkdir(fs::path(socket_).parent_path().c_str(), 0700);
    StartService();
    RawClient program(socket_);
    ASSERT_TRUE(program.Hello());
    c.takeAway(socket_);
    EXPECT_EQ(service_->Wait(10s), 0);
    EXPECT_TRUE(program.ShutDownByService(1000));
    EXPECT_THAT(ReadText(sandbox_.Dir() / ("service" + std::to_string(services_) + ".out.err")),
                HasSubstr("no program can reach this service"));
    service_.reset();
    std::error_code ignored;
    fs::remove(socket_, ignored);
  }
}

}  // namespace
