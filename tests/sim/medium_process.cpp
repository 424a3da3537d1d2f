// Programs on several simulated machines of one shared service, as
// processes: what one host's program does is seen by another host's program
// (vendor elements, listen channel, groups, frames), signals follow the
// documented formula and moves, and no program reaches another host's
// adapters. Each test starts its own service on a private socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ClientProcess.h"
#include "test_paths.h"

namespace {

using namespace std::chrono_literals;
using qel::test::ClientProcess;
using qel::test::ClientResult;
using qel::test::ClientSandbox;
using qel::test::ClientSetup;
using ::testing::HasSubstr;
using ::testing::Not;

// The shipped living room: laptop (0, 0), tv (8, 3), phone (3, -2),
// printer (-4, 5).
constexpr const char* kLaptop = "02:5c:00:00:01:01";
constexpr const char* kTv = "02:5c:00:00:02:01";
constexpr const char* kPhone = "02:5c:00:00:03:01";

double Formula(double metres) { return 15.0 - (40.2 + 35.0 * std::log10(std::max(metres, 1.0))); }

class MediumProcess : public ::testing::Test {
 protected:
  void TearDown() override {
    if (started_) Run({"sim", "stop"});
  }

  std::map<std::string, std::string> Environment() const {
    return {{"QEL_SIM_SOCKET", (sandbox_.Dir() / "socket").string()}, {"QEL_SIM", "service"}};
  }

  ClientResult Run(const std::vector<std::string>& args) {
    return qel::test::RunClient(sandbox_, args, "", ClientSetup::WithEnvironment(Environment()));
  }

  void Start(const std::string& scenario = "living-room") {
    const ClientResult r = Run({"sim", "start", "--scenario", scenario});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    started_ = true;
  }

  int Rssi(const std::string& host, const std::string& peer) {
    const ClientResult r = Run({"--host", host, "--json", "rssi", peer});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return nlohmann::json::parse(r.out, nullptr, false).value("rssi", 0);
  }

  bool Connected(const std::string& host, const std::string& peer) {
    const ClientResult r = Run({"--host", host, "--json", "connected", peer});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return nlohmann::json::parse(r.out, nullptr, false).value("connected", false);
  }

  ClientSandbox sandbox_;
  bool started_ = false;
};

TEST_F(MediumProcess, AVendorElementOfTheTvIsInTheLaptopsDiscoveryAndElementListUntilDeleted) {
  Start();
  const std::vector<std::string> element = {"--oui", "00:11:22", "--data", "0a 0b 0c",
                                            "--frames", "beacon,probe-response"};
  std::vector<std::string> add = {"--host", "tv", "vendor-ie", "add"};
  add.insert(add.end(), element.begin(), element.end());
  ASSERT_EQ(Run(add).exitCode, 0);
  const ClientResult discover = Run({"--host", "laptop", "discover", "--timeout", "200"});
  ASSERT_EQ(discover.exitCode, 0) << discover.err;
  for (const char* seen : {kTv, "Living Room TV", kPhone, "Office Printer"})
    EXPECT_THAT(discover.out, HasSubstr(seen));
  EXPECT_THAT(discover.out, Not(HasSubstr(kLaptop)));  // not itself
  const ClientResult ies = Run({"--host", "laptop", "ies", kTv});
  EXPECT_EQ(ies.exitCode, 0) << ies.err;
  EXPECT_THAT(ies.out, HasSubstr("00-11-22"));

  // A listen channel the tv's program sets is what the laptop hears next.
  ASSERT_EQ(Run({"--host", "tv", "channel", "listen", "6"}).exitCode, 0);
  const ClientResult six =
      Run({"--host", "laptop", "discover", "--elements", "--timeout", "200", "--target", kTv});
  EXPECT_THAT(six.out, HasSubstr("DS Parameter Set, 1 byte: channel 6"));
  EXPECT_THAT(six.out, Not(HasSubstr("DS Parameter Set, 1 byte: channel 11")));

  std::vector<std::string> del = {"--host", "tv", "vendor-ie", "del"};
  del.insert(del.end(), element.begin(), element.end());
  ASSERT_EQ(Run(del).exitCode, 0);
  ASSERT_EQ(Run({"--host", "laptop", "discover", "--timeout", "200"}).exitCode, 0);
  const ClientResult after = Run({"--host", "laptop", "ies", kTv});
  EXPECT_THAT(after.out, Not(HasSubstr("00-11-22")));
}

TEST_F(MediumProcess, OutOfRangeOrALossRateOfOneHidesHosts) {
  Start();
  ASSERT_EQ(Run({"sim", "move", "tv", "60", "0"}).exitCode, 0);
  const ClientResult far = Run({"--host", "laptop", "discover", "--timeout", "200"});
  EXPECT_THAT(far.out, Not(HasSubstr(kTv)));
  EXPECT_THAT(far.out, HasSubstr(kPhone));
  Run({"sim", "stop"});
  started_ = false;

  const auto scenario = sandbox_.Write("lossy.json", R"json({"hosts": [
    {"name": "a", "adapters": [{"guid": "{5C0A0001-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:01:01",
      "variables": {"event_msgs": {"type": "hex", "size": 16, "value": "00000000000000000000000000000000"}}}]},
    {"name": "b", "position": [2, 0], "adapters": [{"guid": "{5C0A0002-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:02:01"}]}],
    "medium": {"loss_rate": 1}})json");
  Start(scenario.string());
  const ClientResult lost = Run({"--host", "a", "discover", "--timeout", "200"});
  EXPECT_THAT(lost.out, Not(HasSubstr("02:5c:00:00:02:01")));
  const ClientResult connect = Run({"sim", "connect", "a", "b"});
  EXPECT_EQ(connect.exitCode, 2);
  EXPECT_THAT(connect.err, HasSubstr("was lost 3 times; no group formed"));
}

TEST_F(MediumProcess, AGroupAnswersConnectedAndRssiOnBothSidesFollowingMovesUntilDisconnected) {
  Start();
  const ClientResult connect = Run({"sim", "connect", "laptop", "tv"});
  ASSERT_EQ(connect.exitCode, 0) << connect.err;
  EXPECT_THAT(connect.out, HasSubstr("group owner tv"));
  EXPECT_TRUE(Connected("laptop", kTv));
  EXPECT_TRUE(Connected("tv", kLaptop));
  EXPECT_NEAR(Rssi("laptop", kTv), Formula(std::sqrt(73.0)), 1.0);
  EXPECT_NEAR(Rssi("tv", kLaptop), Formula(std::sqrt(73.0)), 1.0);
  // The phone is in no group.
  EXPECT_FALSE(Connected("phone", kTv));

  ASSERT_EQ(Run({"sim", "move", "tv", "20", "0"}).exitCode, 0);
  EXPECT_NEAR(Rssi("laptop", kTv), Formula(20), 1.0);
  EXPECT_NEAR(Rssi("tv", kLaptop), Formula(20), 1.0);

  const ClientResult status = Run({"--json", "sim", "status"});
  ASSERT_EQ(status.exitCode, 0) << status.err;
  const auto hosts = nlohmann::json::parse(status.out).at("hosts");
  ASSERT_EQ(hosts.size(), 4u);
  EXPECT_EQ(hosts[1].at("groups").at(0).at("peer"), "laptop");

  ASSERT_EQ(Run({"sim", "disconnect", "laptop", "tv"}).exitCode, 0);
  EXPECT_FALSE(Connected("laptop", kTv));
  EXPECT_FALSE(Connected("tv", kLaptop));
  // Bad input names the argument and changes nothing.
  const ClientResult self = Run({"sim", "connect", "tv", "tv"});
  EXPECT_EQ(self.exitCode, 2);
  EXPECT_THAT(self.err, HasSubstr("a group of host \"tv\" with itself"));
  const ClientResult nan = Run({"sim", "move", "tv", "far", "0"});
  EXPECT_EQ(nan.exitCode, 2);
  EXPECT_THAT(nan.err, HasSubstr("X: \"far\" is not a number of metres"));
}

TEST_F(MediumProcess, HandshakeFramesReachARegisteredProgramOnTheOtherHostAsWellFormedFrames) {
  Start();
  const auto capture = sandbox_.Dir() / "tv.pcap";
  ClientProcess frames(sandbox_,
                       {"--host", "tv", "frames", "--count", "2", "--seconds", "20", "--pcap",
                        capture.string()},
                       "", ClientSetup::WithEnvironment(Environment()));
  // The program registers some time after it starts: groups are formed
  // until two frames reached it (each formation sends it three).
  for (int i = 0; i < 100 && frames.Running(); ++i) {
    ASSERT_EQ(Run({"sim", "connect", "laptop", "tv"}).exitCode, 0);
    ASSERT_EQ(Run({"sim", "disconnect", "laptop", "tv"}).exitCode, 0);
    std::this_thread::sleep_for(50ms);
  }
  const ClientResult r = frames.Wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(kLaptop));
  if (std::filesystem::exists("/usr/bin/tshark")) {
    const auto text = sandbox_.Dir() / "tshark.txt";
    const std::string command = "/usr/bin/tshark -r " + capture.string() + " -V > " +
                                text.string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string decoded = qel::test::ReadText(text);
    EXPECT_THAT(decoded, HasSubstr("P2P"));
    EXPECT_THAT(decoded, Not(HasSubstr("Malformed")));
    EXPECT_THAT(decoded, Not(HasSubstr("Expert Info (Error")));
  }
}

TEST_F(MediumProcess, AProgramSeesOnlyItsHostsAdaptersAndAnUnknownHostIsNamed) {
  Start();
  const ClientResult tv = Run({"--host", "tv", "--json", "interfaces"});
  ASSERT_EQ(tv.exitCode, 0) << tv.err;
  EXPECT_THAT(tv.out, HasSubstr("{5C0A0002-2C4D-4E8F-9A1B-0C2D3E4F5A6B}"));
  EXPECT_THAT(tv.out, Not(HasSubstr("{5C0A0001-2C4D-4E8F-9A1B-0C2D3E4F5A6B}")));
  const ClientResult other =
      Run({"--host", "tv", "--interface", "{5C0A0001-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "vendor-ie", "list"});
  EXPECT_NE(other.exitCode, 0);
  const ClientResult unknown = Run({"--host", "sofa", "interfaces"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_THAT(unknown.err, HasSubstr("unknown host \"sofa\" (hosts: laptop, tv, phone, printer)"));
  const ClientResult map = Run({"sim", "map", (sandbox_.Dir() / "room.svg").string()});
  ASSERT_EQ(map.exitCode, 0) << map.err;
  const std::string svg = qel::test::ReadText(sandbox_.Dir() / "room.svg");
  EXPECT_THAT(svg, HasSubstr("<svg"));
  EXPECT_THAT(svg, HasSubstr("Living Room TV"));
}

}  // namespace
