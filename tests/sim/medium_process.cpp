// Programs on several simulated machines of one shared service, as
// processes: what one host's program does is seen by another host's program
// (vendor elements, listen channel, groups, frames), signals follow the
// documented formula and moves, and no program reaches another host's
// adapters. Each test starts its own service on a private socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ClientProcess.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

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

  ClientResult Run(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> environment = Environment();
    for (const auto& [name, value] : extra) environment[name] = value;
    return qel::test::RunClient(sandbox_, args, "", ClientSetup::WithEnvironment(environment));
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
  // A good request lost on the air has an exit code of its own: not 2, the
  // code of bad input where nothing was sent.
  const ClientResult connect = Run({"sim", "connect", "a", "b"});
  EXPECT_EQ(connect.exitCode, 3);
  EXPECT_THAT(connect.err, HasSubstr("qelwlan: sim connect: the "));
  EXPECT_THAT(connect.err, HasSubstr("was lost 3 times; no group formed (nothing changed; try again)\n"));
  const ClientResult json = Run({"--json", "sim", "connect", "a", "b"});
  EXPECT_EQ(nlohmann::json::parse(json.out, nullptr, false).value("exit_code", 0), 3) << json.out;
}

TEST_F(MediumProcess, AGroupAnswersConnectedAndRssiOnBothSidesFollowingMovesUntilDisconnected) {
  Start();
  // The group in one order and one wording, whichever host a command names.
  const std::string group = "laptop and tv, owner tv, -";
  const ClientResult connect = Run({"sim", "connect", "laptop", "tv"});
  ASSERT_EQ(connect.exitCode, 0) << connect.err;
  EXPECT_THAT(connect.out, HasSubstr("Group formed: " + group));
  EXPECT_TRUE(Connected("laptop", kTv));
  EXPECT_TRUE(Connected("tv", kLaptop));
  EXPECT_NEAR(Rssi("laptop", kTv), Formula(std::sqrt(73.0)), 1.0);
  EXPECT_NEAR(Rssi("tv", kLaptop), Formula(std::sqrt(73.0)), 1.0);
  // The phone is in no group.
  EXPECT_FALSE(Connected("phone", kTv));

  const ClientResult move = Run({"sim", "move", "tv", "20", "0"});
  ASSERT_EQ(move.exitCode, 0) << move.err;
  EXPECT_THAT(move.out, HasSubstr("Group: " + group));
  EXPECT_NEAR(Rssi("laptop", kTv), Formula(20), 1.0);
  EXPECT_NEAR(Rssi("tv", kLaptop), Formula(20), 1.0);

  const ClientResult status = Run({"--json", "sim", "status"});
  ASSERT_EQ(status.exitCode, 0) << status.err;
  const auto hosts = nlohmann::json::parse(status.out).at("hosts");
  ASSERT_EQ(hosts.size(), 4u);
  EXPECT_EQ(hosts[1].at("groups").at(0).at("peer"), "laptop");

  const ClientResult disconnect = Run({"sim", "disconnect", "tv", "laptop"});
  ASSERT_EQ(disconnect.exitCode, 0) << disconnect.err;
  EXPECT_EQ(disconnect.out, "Group ended: laptop and tv\n");
  EXPECT_FALSE(Connected("laptop", kTv));
  EXPECT_FALSE(Connected("tv", kLaptop));
  // Bad input names the argument and changes nothing.
  const ClientResult self = Run({"sim", "connect", "tv", "tv"});
  EXPECT_EQ(self.exitCode, 2);
  EXPECT_EQ(self.err,
            "qelwlan: sim connect: a group of host \"tv\" with itself (see qelwlan sim connect --help)\n");
}

// The coordinates of sim move: decimal only, each refusal echoing the value
// and naming the coordinate, with the command and its help as every usage
// error. A world of the command's own: nothing else is needed.
TEST_F(MediumProcess, SimMoveTakesDecimalCoordinatesAndNamesEachBadOne) {
  const std::string room = std::string(kScenariosDir) + "/laptop-and-tv.json";
  const std::string help = " (see qelwlan sim move --help)\n";
  const std::string decimal = " is not a decimal number of metres (e.g. -12.5)";
  const std::string range = " is out of range: a coordinate is from -100000 to 100000 metres";
  struct Case {
    std::vector<std::string> words;  // after "sim move tv"
    int exitCode;
    std::string said;  // the line on standard output (0) or error (2)
  };
  const Case cases[] = {
      {{"10", "010"}, 0, "Moved tv to (10.0, 10.0) m\n"},
      {{"-.5", "-0.3"}, 0, "Moved tv to (-0.5, -0.3) m\n"},
      {{"100000", "-100000"}, 0, "Moved tv to (100000.0, -100000.0) m\n"},
      {{"0x10", "010"}, 2, "qelwlan: sim move: X: \"0x10\"" + decimal + help},
      {{"1e3", "0"}, 2, "qelwlan: sim move: X: \"1e3\"" + decimal + help},
      {{"0", "-inf"}, 2, "qelwlan: sim move: Y: \"-inf\"" + decimal + help},
      {{"-inf", "0"}, 2, "qelwlan: sim move: X: \"-inf\"" + decimal + help},
      {{"nan", "0"}, 2, "qelwlan: sim move: X: \"nan\"" + decimal + help},
      {{"0", "far"}, 2, "qelwlan: sim move: Y: \"far\"" + decimal + help},
      {{"1.2.3", "0"}, 2, "qelwlan: sim move: X: \"1.2.3\"" + decimal + help},
      {{"100000.5", "0"}, 2, "qelwlan: sim move: X: \"100000.5\"" + range + help},
      {{"0", "-250000"}, 2, "qelwlan: sim move: Y: \"-250000\"" + range + help},
      {{"1"}, 2, "qelwlan: sim move: Y is missing" + help},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--scenario", room, "sim", "move", "tv"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const ClientResult r = Run(args, {{"QEL_SIM", "embedded"}});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.words.front() << "\n" << r.err;
    EXPECT_EQ(c.exitCode == 0 ? r.out : r.err, c.said) << c.words.front();
  }
  const ClientResult unknown = Run({"--scenario", room, "sim", "move", "sofa", "1", "2"}, {{"QEL_SIM", "embedded"}});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_EQ(unknown.err, "qelwlan: sim move: unknown host \"sofa\" (hosts: laptop, tv)" + help);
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
  EXPECT_THAT(unknown.err, HasSubstr("--host \"sofa\": unknown host (hosts: laptop, tv, phone, printer)"));
  const ClientResult map = Run({"sim", "map", (sandbox_.Dir() / "room.svg").string()});
  ASSERT_EQ(map.exitCode, 0) << map.err;
  const std::string svg = qel::test::ReadText(sandbox_.Dir() / "room.svg");
  EXPECT_THAT(svg, HasSubstr("<svg"));
  EXPECT_THAT(svg, HasSubstr("Living Room TV"));
}

// A mistyped host: the client says where the name came from, and the
// commands about the service as a whole still answer.
TEST_F(MediumProcess, AnUnknownHostIsNamedWithWhereItCameFromAndTheServiceStillAnswersForItself) {
  Start();
  const std::string hosts = "unknown host (hosts: laptop, tv, phone, printer)";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {{"--host", "sofa", "interfaces"}, {}, 2, "qelwlan: --host \"sofa\": " + hosts},
      {{"interfaces"}, {{"QEL_SIM_HOST", "sofa"}}, 2, "qelwlan: QEL_SIM_HOST \"sofa\": " + hosts},
      // --host wins over the environment, and is named.
      {{"--host", "sofa", "discover"}, {{"QEL_SIM_HOST", "tv"}}, 2, "qelwlan: --host \"sofa\": " + hosts},
      // A world of the command's own says the same.
      {{"--scenario", "living-room", "--host", "sofa", "interfaces"}, {{"QEL_SIM", "embedded"}}, 2,
       "qelwlan: --host \"sofa\": " + hosts},
      {{"interfaces"}, {{"QEL_SIM", "embedded"}, {"QEL_SCENARIO", std::string(kScenariosDir) + "/living-room.json"},
                        {"QEL_SIM_HOST", "sofa"}}, 2, "qelwlan: QEL_SIM_HOST \"sofa\": " + hosts},
      // The service's status is given, with the host's problem beside it.
      {{"sim", "status"}, {{"QEL_SIM_HOST", "sofa"}}, 0, "qelwlan: QEL_SIM_HOST \"sofa\": " + hosts},
  };
  for (const Case& c : cases) {
    const ClientResult r = Run(c.args, c.environment);
    const std::string line = c.args.back() + " " + (c.environment.empty() ? "" : c.environment.begin()->second);
    EXPECT_EQ(r.exitCode, c.exitCode) << line << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err + "\n")) << line;
    // One line: no second message of the world about the same host.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << line << "\n" << r.err;
    if (c.exitCode == 0) {
      EXPECT_THAT(r.out, HasSubstr("Service:   running")) << r.out;
    }
  }
  // Stopping is asked of the service, never a signal.
  const ClientResult stop = Run({"sim", "stop"}, {{"QEL_SIM_HOST", "sofa"}});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_THAT(stop.out, HasSubstr("Simulated service stopped: pid "));
  EXPECT_THAT(stop.out, Not(HasSubstr("SIG")));
  started_ = false;
}

// The service's own messages about its world: a group of the scenario that
// does not form and a timeline event that fails are shown at the start,
// kept in the log beside the socket and counted by the status.
TEST_F(MediumProcess, TheServicesWarningsAreShownAtTheStartKeptInItsLogAndCountedByTheStatus) {
  const fs::path scenario = sandbox_.Dir() / "far.json";
  std::ofstream(scenario) << R"({
    "hosts": [
      {"name": "laptop", "position": [0, 0],
       "adapters": [{"guid": "{5C0A0001-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:01:01"}]},
      {"name": "tv", "position": [900, 0],
       "adapters": [{"guid": "{5C0A0002-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:02:01"}]}
    ],
    "groups": [{"hosts": ["laptop", "tv"]}],
    "timeline": [{"at_ms": 200, "connect": {"hosts": ["tv", "laptop"]}}]
  })";
  const fs::path log = sandbox_.Dir() / "qelsimd.log";
  // A log of an earlier run is kept as the one before.
  std::ofstream(log) << "qelsimd: an earlier run\n";
  const ClientResult start = Run({"sim", "start", "--scenario", scenario.string()});
  ASSERT_EQ(start.exitCode, 0) << start.err;
  started_ = true;
  const std::string group =
      "qelsimd: group at start: hosts \"laptop\" and \"tv\" are out of range of each other";
  EXPECT_THAT(start.err, HasSubstr(group));
  EXPECT_THAT(start.out, HasSubstr("Its log: " + log.string() + " ("));
  EXPECT_EQ(qel::test::ReadText(sandbox_.Dir() / "qelsimd.log.1"), "qelsimd: an earlier run\n");

  // The timeline's event fails later: the status counts it once it is in.
  nlohmann::json status;
  const auto end = std::chrono::steady_clock::now() + 30s;
  do {
    const ClientResult r = Run({"--json", "sim", "status"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    status = nlohmann::json::parse(r.out, nullptr, false);
    if (status.value("warnings", 0) >= 2) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(status.value("warnings", 0), 2) << status.dump();
  EXPECT_EQ(status.value("log", ""), log.string());
  const std::string text = qel::test::ReadText(log);
  EXPECT_THAT(text, HasSubstr(group));
  EXPECT_THAT(text, HasSubstr("qelsimd: timeline at 200 ms: hosts \"tv\" and \"laptop\" are out of range"));
  const ClientResult human = Run({"sim", "status"});
  EXPECT_THAT(human.out, HasSubstr("Log:       " + log.string() + " (2 warnings)\n"));
  // The log outlives the service, and the status still names it.
  ASSERT_EQ(Run({"sim", "stop"}).exitCode, 0);
  started_ = false;
  const ClientResult stopped = Run({"sim", "status"});
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_THAT(stopped.out, HasSubstr("Log:       " + log.string() + " (of the service that ran last)\n"));
  const std::string firstRun = qel::test::ReadText(log);
  EXPECT_THAT(firstRun, HasSubstr(group));

  // Started again, with --json: the warnings as a list, without the prefix;
  // the log of the first run is the one before.
  const ClientResult again = Run({"--json", "sim", "start", "--scenario", scenario.string()});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  started_ = true;
  const auto started = nlohmann::json::parse(again.out, nullptr, false);
  EXPECT_EQ(started.value("log", ""), log.string());
  ASSERT_TRUE(started.contains("warnings") && started["warnings"].is_array()) << again.out;
  ASSERT_FALSE(started["warnings"].empty());
  EXPECT_THAT(started["warnings"][0].get<std::string>(), ::testing::StartsWith(group.substr(9)));
  EXPECT_EQ(qel::test::ReadText(sandbox_.Dir() / "qelsimd.log.1"), firstRun);
}

}  // namespace
