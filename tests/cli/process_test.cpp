// The qelwlan program as users and scripts run it: tables and JSON of each
// command against scenarios, exit codes, bad input refused before anything
// is sent, Ctrl-C during a discovery, peer text that tries to reach the
// terminal raw.
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ClientProcess.h"
#include "JsonOutput.h"

namespace qel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Json = nlohmann::json;

// The adapter that clients find when no scenario is given. kScenario names an adapter with another
// GUID, so a test that passes --scenario must not expect this one.
constexpr const char* kDefaultGuid = "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}";
// Command codes as they stand in a command request (little-endian, byte 16).
constexpr const char* kDiscoveryStart = "0501050e";
// Both codes are compared as text with the trace, so they stay in lowercase hex and in byte order:
// 12 01 05 0e is the number 0x0e050112, and the start code above is 0x0e050105.
constexpr const char* kDiscoveryAbort = "1201050e";

// How many driver requests of the command framing carried `code`.
std::size_t CountSent(const std::vector<std::string>& requests, const std::string& code) {
  // Each trace line adds at most one to the count, because only the first match in a line is
  // looked at.
  std::size_t count = 0;
  for (const std::string& line : requests) {
    // The request's bytes follow " in=" as hex. The first eight bytes pick out the command
    // framing; a set request has the same first four bytes but other values in the next four, as
    // SentSet shows, so it is not counted here.
    const auto at = line.find(" in=3edafeff00000000");
    // Skips the four characters of " in=" and then 32 hex digits, which are 16 bytes, and compares
    // the next 8 digits, the four-byte code. A line that matched must reach at least to that
    // offset, since std::string::compare throws std::out_of_range for a start past the end.
    if (at != std::string::npos && line.compare(at + 4 + 32, 8, code) == 0) ++count;
  }
  return count;
}

// Looks at the whole trace, which keeps growing over the runs of one sandbox. After a second run
// in the same box a true result may come from the first, so a test that must tell them apart uses
// CountSent.
bool SentCommand(const std::vector<std::string>& requests, const std::string& code) {
  return CountSent(requests, code) > 0;
}

// One adapter whose discoveries run until they are cancelled; one peer whose
// device name holds an escape sequence and a bell.
constexpr const char* kScenario = R"json({
  "adapters": [ {
    "guid": "{11111111-2222-3333-4444-555555555555}",
    "mac": "02:00:00:00:00:01",
    "variables": {
      "ver": { "type": "text", "value": "1.0 test driver" },
      "qel_ndp2p": { "type": "u32", "value": 0 },
      "p2p_dev": { "type": "u32", "value": 1 },
      "event_msgs": { "type": "hex", "value": "00000000000000000000000000000000", "size": 16 }
    },
    "discovery_duration_ms": -1,
    "peers": [
      { "address": "02:aa:00:00:00:01", "rssi": -48,
        "elements": { "ssid": "DIRECT-t1",
                      "p2p": { "device_name": "\u001b[2J\u001b]0;pwned\u0007Evil",
                               "primary_device_type": "0007 0050f204 0001" } } } ]
  } ]
})json";

// No scenario is passed, so the client shows its default world. The table is checked piece by
// piece and the JSON field by field, both against the same adapter.
TEST(ClientInterfaces, ListsTheDefaultInterfaceAsTableAndJson) {
  ClientSandbox box;
  const auto table = RunClient(box, {"interfaces"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("GUID"));
  EXPECT_THAT(table.out, HasSubstr(kDefaultGuid));
  EXPECT_THAT(table.out, HasSubstr("QV Wireless Network Adapter"));
  // The MAC address and the driver's bsscfg of the interface.
  EXPECT_THAT(table.out, HasSubstr("INDEX  GUID"));
  EXPECT_THAT(table.out, HasSubstr("  MAC  "));
  // Pins the order of the columns and the two spaces between them: GUID, MAC, bsscfg index. The
  // two spaces after the 0 show that another column follows on the same row.
  EXPECT_THAT(table.out, HasSubstr(std::string(kDefaultGuid) + "  02:10:18:aa:bb:01  0  "));

  // Here --json stands after the command; the info test puts it in front. Between them the tests
  // keep both places working.
  const auto json = RunClient(box, {"interfaces", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Json j = ParseJson(json.out);
  // Stops the test on a wrong count, so that the lines below never index an element that is not
  // there.
  ASSERT_EQ(j["interfaces"].size(), 1u);
  EXPECT_EQ(j["interfaces"][0]["guid"], kDefaultGuid);
  EXPECT_EQ(j["interfaces"][0]["mac"], "02:10:18:aa:bb:01");
  EXPECT_EQ(j["interfaces"][0]["bsscfg"], 0);
  EXPECT_EQ(j["interfaces"][0]["state"], "disconnected");
}

TEST(ClientInfo, ShowsVersionPeerToPeerSupportAndBsscfgIndex) {
  ClientSandbox box;
  const auto table = RunClient(box, {"info"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("7.35.180.11 (r1) QV-DRV"));
  EXPECT_THAT(table.out, HasSubstr("supported"));

  // The JSON run repeats what the table showed, with the support answer as a real boolean and the
  // index as a number, which scripts can test without parsing text.
  const auto json = RunClient(box, {"--json", "info"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Json j = ParseJson(json.out);
  EXPECT_EQ(j["interface"], kDefaultGuid);
  EXPECT_EQ(j["driver_version"], "7.35.180.11 (r1) QV-DRV");
  EXPECT_EQ(j["p2p_supported"], true);
  EXPECT_EQ(j["bsscfg_index"], 0);

  // A GUID that no network adapter has: the index is reported missing, with
  // the library's status, and the command still succeeds.
  const auto other = RunClient(
      box, {"--json", "info", "--bsscfg-of", "{00000000-0000-0000-0000-000000000001}"});
  ASSERT_EQ(other.exitCode, 0) << other.err;
  const Json o = ParseJson(other.out);
  // The index must be null and not 0, because 0 is a valid answer: it is the default interface's
  // own index above. The status beside it says why there is none.
  EXPECT_TRUE(o["bsscfg_index"].is_null());
  EXPECT_EQ(o["bsscfg_status"], "QELWLANERR_NORESOURCE");
}

TEST(ClientDiscover, ShowsTheDefaultPeersAsTableAndJson) {
  ClientSandbox box;
  // The timeout is in milliseconds, so this discovery is given 50 ms; the tests that interrupt a
  // discovery pass 60000, a full minute.
  const auto table = RunClient(box, {"discover", "--timeout", "50"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  for (const char* text : {"ADDRESS", "02:2a:11:00:00:01", "Living Room TV", "-42 dBm ####",
                           "display (7-0050f204-1)", "Office Printer", "Pocket Phone"}) {
    EXPECT_THAT(table.out, HasSubstr(text));
  }
  // The peers could be printed from some stored result, so the trace is asked whether a discovery
  // start really went to the driver.
  EXPECT_TRUE(SentCommand(box.DriverRequests(), kDiscoveryStart));

  const auto json = RunClient(box, {"discover", "--timeout", "50", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Json j = ParseJson(json.out);
  EXPECT_EQ(j["status"], "QELWLANERR_OK");
  ASSERT_EQ(j["peers"].size(), 3u);
  // The peers are addressed by position, so the test also fixes their order: the TV, the printer,
  // then the phone.
  const Json& tv = j["peers"][0];
  EXPECT_EQ(tv["address"], "02:2a:11:00:00:01");
  EXPECT_EQ(tv["rssi"], -42);
  EXPECT_EQ(tv["device_name"], "Living Room TV");
  EXPECT_EQ(tv["wfd"], true);
  EXPECT_EQ(tv["channel"], 6);
  // The length is that of the raw beacon elements, 88 bytes for the TV, the same size that the ies
  // command prints for its beacon set. The decoded elements stand next to it under "beacon".
  EXPECT_EQ(tv["beacon_length"], 88);
  EXPECT_EQ(tv["beacon"][0]["ssid"], "DIRECT-xy");
  EXPECT_EQ(j["peers"][1]["wfd"], false);
  EXPECT_EQ(j["peers"][2]["primary_device_type"], "telephone (10-0050f204-5)");
}

// The target is written with a capital A while addresses are printed in lowercase, so this also
// covers that the case of the hex digits does not matter. The name in the result proves that the
// second peer was picked and not just the first one found.
TEST(ClientDiscover, TargetedDiscoveryReportsThatPeerOnly) {
  ClientSandbox box;
  const auto run =
      RunClient(box, {"discover", "--timeout", "50", "--target", "02:2A:11:00:00:02", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json j = ParseJson(run.out);
  ASSERT_EQ(j["peers"].size(), 1u);
  EXPECT_EQ(j["peers"][0]["device_name"], "Office Printer");
}

// Uses kScenario because its discoveries have no end of their own (a duration of -1). Without the
// interrupt only the client's 60000 ms timeout could finish the run, so a quick exit must come
// from the signal.
TEST(ClientDiscover, CtrlCCancelsThroughTheLibraryAndExits) {
  ClientSandbox box;
  const auto scenario = box.Write("scenario.json", kScenario);
  ClientProcess process(box, {"--scenario", scenario.string(), "discover", "--timeout", "60000"});
  // Wait until the discovery start has reached the driver.
  const auto started = std::chrono::steady_clock::now();
  while (!SentCommand(box.DriverRequests(), kDiscoveryStart)) {
    // Bounds the polling: if the start never reaches the trace, the assertion ends the test after
    // 20 seconds instead of looping for ever.
    ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  process.Signal(SIGINT);
  // A client that ignored the interrupt would run for the full 60 s timeout; the wait's limit
  // catches that without timing how fast a loaded machine exits.
  const auto run = process.Wait(std::chrono::seconds(20));
  // 130 is the shell convention for a program ended by SIGINT: 128 plus signal number 2. The
  // frames and watch commands differ, since there Ctrl-C is the normal way to stop and gives 0.
  EXPECT_EQ(run.exitCode, 130);
  EXPECT_THAT(run.err, HasSubstr("discovery cancelled"));
  // The abort must show up in the trace as well: exiting alone would leave the driver with a
  // discovery still running.
  EXPECT_TRUE(SentCommand(box.DriverRequests(), kDiscoveryAbort));
  // The aborted discovery's result still shows what it found.
  EXPECT_THAT(run.out, HasSubstr("02:aa:00:00:00:01"));
}

// The same hostile name is checked in both output forms, because each protects the reader
// differently: the table writes escapes as visible text, while JSON has to keep the name exact for
// programs.
TEST(ClientDiscover, PeerDeviceNameWithEscapeSequencesIsShownHarmlessly) {
  ClientSandbox box;
  const auto scenario = box.Write("scenario.json", kScenario);
  ClientProcess table(box, {"--scenario", scenario.string(), "discover", "--timeout", "60000"});
  // This scenario's discoveries end only when cancelled.
  while (!SentCommand(box.DriverRequests(), kDiscoveryStart)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  table.Signal(SIGINT);
  const auto run = table.Wait();
  EXPECT_THAT(run.out, Not(HasSubstr("\x1b")));
  EXPECT_THAT(run.out, Not(HasSubstr("\x07")));
  // The control bytes appear as printable characters, a backslash followed by x1b or x07, and the
  // rest of the name is unchanged. So the name is still recognisable, and not just cut off at the
  // first control byte.
  EXPECT_THAT(run.out, HasSubstr("\\x1b[2J\\x1b]0;pwned\\x07Evil"));

  ClientProcess json(box, {"--scenario", scenario.string(), "--json", "discover", "--timeout",
                           "60000"});
  // The interrupt is sent once this discovery (the trace's second start) has
  // reached the driver: earlier, the client may not have its handler yet.
  while (CountSent(box.DriverRequests(), kDiscoveryStart) < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  json.Signal(SIGINT);
  const auto jrun = json.Wait();
  // The raw output must be free of the escape byte too, since JSON may also be printed on a
  // terminal. The parsed value further down is then the full original name.
  EXPECT_THAT(jrun.out, Not(HasSubstr("\x1b")));
  const Json j = ParseJson(jrun.out);
  ASSERT_EQ(j["peers"].size(), 1u);
  // The literal is split before "Evil" because a hex escape in C++ takes in every hex digit that
  // follows: written in one piece, \x07E would be read as a single, different character.
  EXPECT_EQ(j["peers"][0]["device_name"], "\x1b[2J\x1b]0;pwned\x07" "Evil");
  EXPECT_EQ(j["cancelled"], true);
}

TEST(ClientErrors, LibraryStatusGivesItsExitCodeAndOneLine) {
  ClientSandbox box;
  // Starts from kScenario and changes one variable, qel_ndp2p from 0 to 1, which makes the client
  // report the interface as in use. The search text must match kScenario character by character,
  // since replace throws std::out_of_range when find returns npos.
  std::string scenario = kScenario;
  scenario.replace(scenario.find(R"("qel_ndp2p": { "type": "u32", "value": 0 })"),
                   std::string(R"("qel_ndp2p": { "type": "u32", "value": 0 })").size(),
                   R"("qel_ndp2p": { "type": "u32", "value": 1 })");
  const auto path = box.Write("busy.json", scenario);
  const auto run = RunClient(box, {"--scenario", path.string(), "discover"});
  // A library status becomes the exit code 10 plus the status, here 28. That keeps it apart from
  // 2, the code for usage errors, and lets a script get the status back by subtracting 10.
  EXPECT_EQ(run.exitCode, 10 + 18);
  // Compares the whole of standard error and not a part of it, so a second line or a repeated
  // message fails the test.
  EXPECT_EQ(run.err,
            "qelwlan: discover: QELWLANERR_INTERFACE_IN_USE (18): the interface is in use and "
            "refuses peer-to-peer operations now\n");
  EXPECT_THAT(run.out, IsEmpty());
  // The refusal has to come before the discovery: a start in the trace would mean that a busy
  // interface was disturbed anyway.
  EXPECT_FALSE(SentCommand(box.DriverRequests(), kDiscoveryStart));
}

// The name becomes the last part of the test's name, so it must be unique in the suite and hold
// only letters, digits and underscores. The message is a part of the expected error line, not the
// whole of it.
struct BadInputCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

class ClientBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(ClientBadInput, IsRefusedAsUsageErrorWithNothingSent) {
  ClientSandbox box;
  // Only the GUID is wrong here and the MAC is well formed, so the error has one place to point
  // at, $.adapters[0].guid.
  box.Write("broken.json", R"({"adapters": [ {"guid": "{1-2}", "mac": "02:00:00:00:00:01"} ]})");
  // A named pipe that nobody writes to. Opening it for reading in the ordinary way would block, so
  // the client has to look at the kind of file first.
  ASSERT_EQ(::mkfifo((box.Dir() / "pipe").c_str(), 0600), 0);
  std::vector<std::string> args;
  // The cases are built before any sandbox exists, so they cannot hold its paths. The words
  // FOLDER, FIFO and BROKEN stand in for them and are replaced here, only when they are the entire
  // argument.
  for (const std::string& a : GetParam().args) {
    if (a == "FOLDER" || a == "FIFO") {
      args.push_back(a == "FOLDER" ? box.Dir().string() : (box.Dir() / "pipe").string());
      continue;
    }
    args.push_back(a == "BROKEN" ? (box.Dir() / "broken.json").string() : a);
  }
  const auto run = RunClient(box, args);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_THAT(run.err, HasSubstr(GetParam().message));
  // Counts newlines, so the message must be exactly one line that is properly ended, with no usage
  // text after it.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_THAT(run.out, IsEmpty());
  // Stricter than the checks for a single command code: no request of any kind may be in the
  // trace, not even the reading of a variable.
  EXPECT_THAT(box.DriverRequests(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientBadInput,
    ::testing::Values(
        BadInputCase{"no_command", {}, "no command given"},
        BadInputCase{"unknown_command", {"frobnicate"}, "frobnicate"},
        BadInputCase{"malformed_target", {"discover", "--target", "02:2a:11:00:00"},
                     "--target: expected a MAC address"},
        BadInputCase{"target_with_bad_digit", {"discover", "--target", "02:2a:11:00:00:zz"},
                     "--target: expected a MAC address"},
        BadInputCase{"timeout_out_of_range", {"discover", "--timeout", "3600001"}, "--timeout"},
        BadInputCase{"timeout_not_a_number", {"discover", "--timeout", "soon"}, "--timeout"},
        BadInputCase{"interface_not_a_guid", {"--interface", "wlan0", "info"}, "--interface"},
        BadInputCase{"scenario_with_a_mistake", {"--scenario", "BROKEN", "discover"},
                     "$.adapters[0].guid"},
        BadInputCase{"scenario_missing", {"--scenario", "/nonexistent/x.json", "interfaces"},
                     "scenario /nonexistent/x.json: cannot read scenario file"},
        BadInputCase{"scenario_is_a_folder", {"--scenario", "FOLDER", "interfaces"},
                     ": not a regular file (it is a folder)"},
        // Read as a file, a FIFO without a writer would wait for ever.
        BadInputCase{"scenario_is_a_fifo", {"--scenario", "FIFO", "interfaces"},
                     "/pipe: not a regular file (it is a FIFO)"},
        BadInputCase{"decode_bad_hex", {"decode", "00 0"}, "expected hex bytes"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A scenario that cannot be read is said once and in one shape, "scenario
// PATH: what", whether --scenario, QEL_SCENARIO or sim start named it.
TEST(ClientScenario, AScenarioThatCannotBeReadIsSaidOnceInOneShapeWhereverItIsNamed) {
  // Compares complete error lines, so a message that is printed twice or worded differently on one
  // of the routes fails.
  ClientSandbox box;
  const std::string missing = (box.Dir() / "none.json").string();
  const std::string folder = (box.Dir() / "folder").string();
  // The folder is created while none.json is not, which gives the two kinds of failure: a path
  // that does not exist and one that exists but is not a regular file.
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(box.Dir() / "service");
  // Replaces the folder's mode with 0700, whatever the umask left, so that the sim start cases
  // have a private folder for the socket path in QEL_SIM_SOCKET.
  std::filesystem::permissions(box.Dir() / "service", std::filesystem::perms::owner_all);
  const std::string socket = (box.Dir() / "service" / "socket").string();
  // The text in brackets is the system's own wording for ENOENT, so the reason from the operating
  // system has to reach the user.
  const std::string unread = ": cannot read scenario file (No such file or directory)";
  const std::string notFile = ": not a regular file (it is a folder)";
  // The environment holds variables set for this case only, and err is everything expected on
  // standard error.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    std::string err;
  };
  const Case cases[] = {
      {{"--scenario", missing, "interfaces"}, {}, "qelwlan: scenario " + missing + unread + "\n"},
      {{"interfaces"}, {{"QEL_SCENARIO", missing}}, "qelwlan: scenario " + missing + unread + "\n"},
      {{"sim", "start", "--scenario", missing}, {{"QEL_SIM_SOCKET", socket}},
       "qelwlan: scenario " + missing + unread + "\n"},
      {{"sim", "start"}, {{"QEL_SIM_SOCKET", socket}, {"QEL_SCENARIO", missing}},
       "qelwlan: scenario " + missing + unread + "\n"},
      {{"--scenario", folder, "interfaces"}, {}, "qelwlan: scenario " + folder + notFile + "\n"},
      {{"sim", "start", "--scenario", folder}, {{"QEL_SIM_SOCKET", socket}},
       "qelwlan: scenario " + folder + notFile + "\n"},
  };
  for (const Case& c : cases) {
    const auto run = RunClient(box, c.args, "", ClientSetup::WithEnvironment(c.environment));
    // Expectations and not assertions, so one failing route does not hide the others; the printed
    // arguments tell which case it was.
    EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err) << ::testing::PrintToString(c.args);
  }
}

// The driver variables that discovery, handle information and frames need
// have defaults: an adapter given by its GUID and MAC alone works.
TEST(ClientScenario, AnAdapterWithOnlyGuidAndMacWorks) {
  // The scenario has no "variables" at all. Three commands run against it in turn, each of which
  // needs something from the defaults.
  ClientSandbox box;
  const auto path = box.Write("minimal.json", R"({"adapters": [
      {"guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01",
       "frames": [{"address": "02:aa:00:00:00:01", "data": "", "after_ms": 10}]}]})");
  const auto info = RunClient(box, {"--scenario", path.string(), "--json", "info"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  const Json j = ParseJson(info.out);
  EXPECT_EQ(j["driver_version"], "7.35.180.11 (r1) QV-DRV");
  EXPECT_EQ(j["p2p_supported"], true);
  const auto discover =
      RunClient(box, {"--scenario", path.string(), "discover", "--timeout", "50"});
  EXPECT_EQ(discover.exitCode, 0) << discover.err;
  const auto frames = RunClient(box, {"--scenario", path.string(), "frames", "--count", "1"});
  // The only frame report in this scenario has no bytes. It still counts towards --count 1, or the
  // command would go on waiting after it.
  EXPECT_EQ(frames.exitCode, 0) << frames.err;
  EXPECT_THAT(frames.out, HasSubstr("02:aa:00:00:00:01"));
}

TEST(ClientHelp, EveryLevelHasHelpAndExitsZero) {
  ClientSandbox box;
  const auto top = RunClient(box, {"--help"});
  EXPECT_EQ(top.exitCode, 0);
  // Each name has to appear in the top-level help and also accept --help itself. A new command
  // belongs in this list, as nothing else here would notice that its help is missing.
  for (const char* command : {"interfaces", "info", "discover", "peers", "ies", "decode", "frames",
                              "vendor-ie", "log", "connected", "rssi", "retry", "channel"}) {
    EXPECT_THAT(top.out, HasSubstr(command));
    const auto sub = RunClient(box, {command, "--help"});
    EXPECT_EQ(sub.exitCode, 0) << command;
    EXPECT_THAT(sub.out, HasSubstr("Usage:")) << command;
  }
  // Checked once after the loop, which is enough because the trace holds the requests of all the
  // runs in this box.
  EXPECT_THAT(box.DriverRequests(), IsEmpty());
}

TEST(ClientDecode, DecodesHexFromTheArgumentOrStandardInput) {
  ClientSandbox box;
  const auto arg = RunClient(box, {"decode", "00 03 61 62 63 03 01 0b"});
  ASSERT_EQ(arg.exitCode, 0) << arg.err;
  // The bytes are two elements, each an id, a length and then the data. 00 03 takes the three
  // bytes 61 62 63 as "abc", and 03 01 takes 0b, channel 11. The exact text also fixes "1 byte"
  // against "3 bytes".
  EXPECT_EQ(arg.out, "0 SSID, 3 bytes: ssid \"abc\"\n3 DS Parameter Set, 1 byte: channel 11\n");

  // A lone "-" makes the client read the hex from standard input, which is RunClient's third
  // argument. Of the six bytes announced, four identify the element and two are left, fewer than a
  // subelement's three-byte header, hence "truncated".
  const auto in = RunClient(box, {"decode", "-", "--json"}, "dd 06 50 6f 9a 0a 00 00\n");
  ASSERT_EQ(in.exitCode, 0) << in.err;
  const Json j = ParseJson(in.out);
  EXPECT_EQ(j["elements"][0]["name"], "Wi-Fi Display");
  EXPECT_EQ(j["elements"][0]["subelements"][0]["truncated"], true);
}

TEST(ClientIes, ShowsAPeersElementSetsDecoded) {
  ClientSandbox box;
  const auto table = RunClient(box, {"ies", "02:2a:11:00:00:01"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("Set 0: class 1, flags 0x1 (beacon), 88 bytes"));
  EXPECT_THAT(table.out, HasSubstr("Set 1: class 1, flags 0x2 (probe-response), 88 bytes"));
  EXPECT_THAT(table.out, HasSubstr("device name \"Living Room TV\""));

  // With --frames only the matching set is left, so it moves to index 0 and its flag value 2 shows
  // that it is the probe-response set.
  const auto json = RunClient(box, {"--json", "ies", "02:2a:11:00:00:02", "--frames", "probe-response"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Json j = ParseJson(json.out);
  ASSERT_EQ(j["sets"].size(), 1u);
  EXPECT_EQ(j["sets"][0]["frame_flags"], 2);
  EXPECT_EQ(j["sets"][0]["frames"][0], "probe-response");
  EXPECT_EQ(j["sets"][0]["elements"][0]["ssid"], "DIRECT-a1");

  // A peer the service holds nothing for: the library's status.
  const auto unknown = RunClient(box, {"ies", "02:99:00:00:00:01"});
  // 22 is 10 plus status 12: the address is well formed, so the refusal is the library's and not a
  // usage error.
  EXPECT_EQ(unknown.exitCode, 10 + 12);
  EXPECT_THAT(unknown.err, HasSubstr("QELWLANERR_BADSTATE (12)"));

  // One good kind next to a bad one: the whole list is refused with the usage code 2, and the
  // message quotes just the part that is wrong.
  const auto bad = RunClient(box, {"ies", "02:2a:11:00:00:01", "--frames", "beacon,probes"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_THAT(bad.err, HasSubstr("\"probes\" is not a frame kind"));
}

TEST(ClientLog, SwitchesTheLogInTheRegistryAndShowsIt) {
  ClientSandbox box;
  const auto on = RunClient(box, {"log", "on"});
  ASSERT_EQ(on.exitCode, 0) << on.err;
  EXPECT_THAT(ReadText(box.RegistryPath()), HasSubstr("\"EnableFileLog\"=dword:00000001"));
  // A run between switching the log on and showing it, so that there are entries from a command
  // that calls QelWlanHandleInfo.
  ASSERT_EQ(RunClient(box, {"info"}).exitCode, 0);

  const auto shown = RunClient(box, {"--json", "log", "show"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  const Json j = ParseJson(shown.out);
  EXPECT_EQ(j["enabled"], true);
  EXPECT_EQ(j["exists"], true);
  // The lines are joined first because only their presence somewhere in the log matters, not their
  // position.
  std::string all;
  for (const auto& line : j["lines"]) all += line.get<std::string>() + "\n";
  EXPECT_THAT(all, HasSubstr("QELWLANAPI START"));
  EXPECT_THAT(all, HasSubstr("QelWlanHandleInfo"));

  const auto off = RunClient(box, {"log", "off"});
  ASSERT_EQ(off.exitCode, 0) << off.err;
  EXPECT_THAT(ReadText(box.RegistryPath()), HasSubstr("\"EnableFileLog\"=dword:00000000"));
  const auto status = RunClient(box, {"log", "show", "--tail", "1"});
  EXPECT_THAT(status.out, HasSubstr("Diagnostic log: off"));
  // With --tail 1 a single log line is shown, so it has to be this one. It also shows that
  // switching the log off keeps what was already written.
  EXPECT_THAT(status.out, HasSubstr("DLL_PROCESS_DETACH"));
}

// Whether any set request (of a variable) reached the driver.
bool SentSet(const std::vector<std::string>& requests) {
  for (const std::string& line : requests) {
    // The four bytes after the common start differ from the zeros of the command framing that
    // CountSent looks for, which is how the two kinds of request are told apart.
    if (line.find(" in=3edafeffdeceadab") != std::string::npos) return true;
  }
  return false;
}

TEST(ClientFrames, ShowsReceivedFramesAsTheyArrive) {
  ClientSandbox box;
  const std::string provisionDiscovery =
      "d0000000021018aabb02022a11000001021018aabb0210000409506f9a090701dd0f0050f204104a00011010"
      "0800020008dd2f506f9a0902020025000d2300022a11000001018800070050f2040001001011000e4c69766"
      "96e6720526f6f6d205456";
  std::string scenario = kScenario;
  // Swaps the endless discovery for two frame entries: one real frame, and one report without
  // bytes that comes twice, after 100 and 120 ms. Together they make the three reports that
  // --count 3 waits for.
  scenario.replace(scenario.find(R"("discovery_duration_ms": -1,)"),
                   std::string(R"("discovery_duration_ms": -1,)").size(),
                   R"("frames": [ { "frame": ")" + provisionDiscovery + R"(", "after_ms": 50 },
                                  { "address": "02:aa:00:00:00:01", "data": "", "after_ms": 100,
                                    "count": 2, "interval_ms": 20 } ],)");
  const auto path = box.Write("frames.json", scenario);
  const auto json =
      RunClient(box, {"--scenario", path.string(), "--json", "frames", "--count", "3"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // One JSON object per line, per frame.
  std::vector<Json> frames;
  std::istringstream lines(json.out);
  for (std::string line; std::getline(lines, line);) frames.push_back(ParseJson(line));
  ASSERT_EQ(frames.size(), 3u);
  // The first entry gives no address of its own, so the one reported has to come from the frame
  // itself.
  EXPECT_EQ(frames[0]["address"], "02:2a:11:00:00:01");
  EXPECT_EQ(frames[0]["frame_class"], 1);
  EXPECT_EQ(frames[0]["frame_flags"], 16);
  // The hex text has 196 digits, which makes 98 bytes.
  EXPECT_EQ(frames[0]["length"], 98);
  EXPECT_EQ(frames[0]["kind"], "action: P2P provision discovery request");
  EXPECT_EQ(frames[1]["length"], 0);
  EXPECT_EQ(frames[2]["address"], "02:aa:00:00:00:01");

  const auto table = RunClient(box, {"--scenario", path.string(), "frames", "--count", "1"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  // After the arrival time (HH:MM:SS.micros).
  ASSERT_EQ(table.out.size(), 17 + 89u) << table.out;
  // The time takes 15 characters and the gap two, so the rest starts at 17; it is 89 characters
  // long with its newline. The size is asserted first because substr throws if the output is
  // shorter than 17.
  EXPECT_EQ(table.out.substr(17),
            "02:2a:11:00:00:01  class 1 flags 0x10  98 bytes  action: P2P provision discovery "
            "request\n");
}

TEST(ClientVendorElements, AddShowsTheDriversListAndBadInputSendsNothing) {
  ClientSandbox box;
  const auto added = RunClient(
      box, {"--json", "vendor-ie", "add", "--oui", "00:11:22", "--data", "01 02 03 04"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const Json j = ParseJson(added.out);
  EXPECT_EQ(j["count"], 1);
  // The length byte 07 is the three bytes of the OUI plus the four bytes of data.
  EXPECT_EQ(j["elements"][0]["hex"], "dd0700112201020304");
  EXPECT_EQ(j["elements"][0]["driver_flags"], 3);
  EXPECT_TRUE(SentSet(box.DriverRequests()));

  const auto list = RunClient(box, {"vendor-ie", "list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // The element added by the first run is not in this list: without a shared world, the second run
  // starts with none.
  EXPECT_EQ(list.out, "0 vendor elements added by the driver\n");

  // A new sandbox is needed because the first one's trace already holds the set request of the
  // successful add.
  ClientSandbox quiet;
  const auto shortOui = RunClient(quiet, {"vendor-ie", "add", "--oui", "00:11"});
  EXPECT_EQ(shortOui.exitCode, 2);
  EXPECT_THAT(shortOui.err, HasSubstr("--oui"));
  const auto badClass = RunClient(quiet, {"vendor-ie", "add", "--oui", "001122", "--frames", "3:1"});
  // 25 is 10 plus status 15. The OUI without colons is accepted, so the refusal is about --frames
  // and comes from the library. That is why only set requests are ruled out below, and not every
  // request.
  EXPECT_EQ(badClass.exitCode, 10 + 15);
  EXPECT_THAT(badClass.err, HasSubstr("QELWLANERR_FC (15)"));
  EXPECT_FALSE(SentSet(quiet.DriverRequests()));
}

// No discovery has run in either of these processes, and an empty result still counts as success
// with exit code 0.
TEST(ClientPeers, ShowsTheDriversLatestResultWhichIsEmptyInANewWorld) {
  ClientSandbox box;
  const auto run = RunClient(box, {"peers", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(ParseJson(run.out)["peers"].empty());
  const auto table = RunClient(box, {"peers"});
  EXPECT_EQ(table.out, "No peers found.\n");
}

}  // namespace
}  // namespace qel::test
