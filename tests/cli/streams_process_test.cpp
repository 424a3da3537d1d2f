// What the client shows as it comes: received frames with their arrival
// times, as text, as JSON Lines that a reader gets line by line, and as a
// capture file that tshark reads back; signal and link polls with --watch;
// tables that stay aligned with wide characters; discovery JSON without the
// decoded elements.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "ClientProcess.h"

namespace qel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using Json = nlohmann::json;

// A provision discovery request of the default world's TV peer, whose P2P
// element carries a capability and a device info attribute.
constexpr const char* kProvisionDiscovery =
    "d0000000021018aabb02022a11000001021018aabb0210000409506f9a090701dd0f0050f204104a00011010"
    "0800020008dd2f506f9a0902020025000d2300022a11000001018800070050f2040001001011000e4c69766"
    "96e6720526f6f6d205456";

// One adapter that reports the frame `count` times, `interval` ms apart, and
// an empty report (a frame event without bytes) after them.
std::string FramesScenario(int count, int intervalMs) {
  // The empty report is timed to come last. With a count of 3 and an interval of 30, the frames
  // come at 50, 80 and 110 ms and the empty report at 100 + 3 * 30 = 190 ms. A --count of one more
  // than count therefore ends on it.
  return std::string(R"json({ "adapters": [ {
    "guid": "{11111111-2222-3333-4444-555555555555}",
    "mac": "02:00:00:00:00:01",
    "variables": {
      "qel_ndp2p": { "type": "u32", "value": 0 },
      "p2p_dev": { "type": "u32", "value": 1 },
      "event_msgs": { "type": "hex", "value": "00000000000000000000000000000000", "size": 16 }
    },
    "frames": [ { "frame": ")json") +
         kProvisionDiscovery + R"json(", "after_ms": 50, "count": )json" + std::to_string(count) +
         R"json(, "interval_ms": )json" + std::to_string(intervalMs) + R"json( },
                { "address": "02:aa:00:00:00:01", "data": "", "after_ms": )json" +
         std::to_string(100 + count * intervalMs) + R"json( } ] } ] })json";
}

// The newline at the end does not add an empty line, so the size is the number of lines printed. A
// last line that is not finished yet counts too, which matters when it is used on the output of a
// running client.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ClientFrames, TextLinesCarryTheArrivalTime) {
  ClientSandbox box;
  const auto path = box.Write("frames.json", FramesScenario(2, 20));
  const auto run = RunClient(box, {"--scenario", path.string(), "frames", "--count", "3"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_THAT(lines[0], MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}  02:2a:11:00:00:01  class 1 flags "
                                     "0x10  98 bytes  action: P2P provision discovery request"));
  // MatchesRegex has to match the whole line, so nothing may follow. The empty report still gets a
  // line, with "no frame bytes" in place of a kind.
  EXPECT_THAT(lines[2], MatchesRegex("[0-9:.]{15}  02:aa:00:00:00:01  class 1 flags 0x10  0 bytes  no frame bytes"));
}

// Each frame is a JSON object on its own line, written when the frame
// arrives: the first line is there and parses while the client still waits
// for the next frame, seconds later.
TEST(ClientFrames, JsonLinesArriveOneByOneAsTheFramesDo) {
  ClientSandbox box;
  // The frames are due at 50 ms and 4050 ms. The long gap lets the test look at the first line
  // well before the second can arrive.
  const auto path = box.Write("frames.json", FramesScenario(2, 4000));
  ClientProcess process(box, {"--scenario", path.string(), "--json", "frames", "--seconds", "0"});
  const auto start = std::chrono::steady_clock::now();
  while (process.OutputSoFar().find('\n') == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string first = process.OutputSoFar();
  // The client must still be running here: this proves that the line was written out on its
  // arrival and not held in a buffer until exit.
  EXPECT_TRUE(process.Running());
  const auto lines = Lines(first);
  ASSERT_EQ(lines.size(), 1u) << first;
  const Json j = Json::parse(lines[0]);
  EXPECT_EQ(j["address"], "02:2a:11:00:00:01");
  EXPECT_EQ(j["kind"], "action: P2P provision discovery request");
  EXPECT_EQ(j["length"], 98);
  EXPECT_EQ(j["interface"], "{11111111-2222-3333-4444-555555555555}");
  EXPECT_THAT(j["time"].get<std::string>(),
              MatchesRegex("20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z"));
  process.Signal(SIGINT);
  const auto run = process.Wait();
  // No count is given and --seconds is 0, so the interrupt is how this run is ended, and it counts
  // as success, unlike in a cancelled discovery.
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // Falls back to the two usual folders when PATH is not set. An empty entry in PATH gives a bare
  // file name, which means the current folder, as it does in a shell.
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  // An empty string means not found; the callers then skip their test instead of failing it.
  return {};
}

// Runs a program with its output captured; returns the exit code.
int RunTool(const std::vector<std::string>& args, std::string* out) {
  std::string command;
  // The quotes keep the shell from acting on characters such as the || in a display filter. An
  // argument must not contain a single quote itself, as it would end the quoting.
  for (const std::string& a : args) command += "'" + a + "' ";
  FILE* pipe = ::popen((command + "2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  out->clear();
  // Reads until the program closes its output, before pclose waits for it; a program with more
  // output than the pipe can hold would otherwise never finish.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out->append(buffer, n);
  const int status = ::pclose(pipe);
  // -1 stands for a program that did not end by itself, for instance through a signal, and also
  // for a pipe that could not be opened, so it never looks like an exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The capture file reads back in tshark with every frame that had bytes,
// none malformed, at the arrival times the JSON lines give, and the P2P
// attributes decoded.
TEST(ClientFrames, CaptureFileReadsBackInTshark) {
  const std::string tshark = FindProgram("tshark");
  if (tshark.empty()) GTEST_SKIP() << "tshark is not installed (Debian package tshark)";
  ClientSandbox box;
  const auto scenario = box.Write("frames.json", FramesScenario(3, 30));
  const fs::path capture = box.Dir() / "frames.pcap";
  const auto run = RunClient(
      box, {"--scenario", scenario.string(), "--json", "frames", "--count", "4", "--pcap", capture.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto lines = Lines(run.out);
  // Three frames with bytes and the empty report: the JSON has a line for each of the four, while
  // the capture below has only three records.
  ASSERT_EQ(lines.size(), 4u);

  std::string out;
  ASSERT_EQ(RunTool({tshark, "-r", capture.string(), "-T", "fields", "-e", "frame.time_epoch", "-e",
                     "wlan.fc.type_subtype", "-e", "frame.len"},
                    &out),
            0);
  const auto records = Lines(out);
  // The fourth report had no bytes: nothing to capture.
  ASSERT_EQ(records.size(), 3u) << out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The conversion makes a new string, which the reference keeps alive after the parsed object
    // is gone. In the time text the dot is at index 19, so the six digits of the microseconds
    // start at 20. More digits may follow them in tshark's field.
    const std::string& time = Json::parse(lines[i])["time"];
    // 2026-12-15T13:22:56.123456Z against epoch seconds: the microseconds agree.
    EXPECT_THAT(records[i], HasSubstr("." + time.substr(20, 6))) << records[i];
    // The length is again 98, the frame's own size, so the capture holds it bare, without a header
    // added in front.
    EXPECT_THAT(records[i], HasSubstr("\t0x000d\t98")) << records[i];
  }
  // The filter lets only malformed frames and errors through, so empty output is the good result.
  // The exit code is checked as well, because a tshark that failed would also print nothing.
  ASSERT_EQ(RunTool({tshark, "-r", capture.string(), "-Y", "_ws.malformed || _ws.expert.severity >= error"}, &out), 0);
  EXPECT_EQ(out, "");
  ASSERT_EQ(RunTool({tshark, "-r", capture.string(), "-V", "-c", "1"}, &out), 0);
  EXPECT_THAT(out, HasSubstr("Encapsulation type: IEEE 802.11 Wireless LAN"));
  EXPECT_THAT(out, HasSubstr("P2P Capability"));
  EXPECT_THAT(out, HasSubstr("P2P Device Info"));
  EXPECT_THAT(out, HasSubstr("Living Room TV"));
}

// `qelwlan frames --pcap - | tshark -r -`: the capture on standard output,
// read by tshark from the pipe; the lines go to standard error.
TEST(ClientFrames, CaptureOnStandardOutputReadsInTsharkFromAPipe) {
  const std::string tshark = FindProgram("tshark");
  if (tshark.empty()) GTEST_SKIP() << "tshark is not installed (Debian package tshark)";
  ClientSandbox box;
  const auto scenario = box.Write("frames.json", FramesScenario(3, 30));
  const fs::path lines = box.Dir() / "lines.txt";
  std::string unset;
  std::string set;
  // popen starts a shell and not a ClientProcess, so the sandbox's environment has to be put on
  // the command line. An empty value is taken to mean that the variable must be unset.
  for (const auto& [key, value] : box.Environment()) {
    if (value.empty()) {
      unset += " -u " + key;
    } else {
      set += " '" + key + "=" + value + "'";
    }
  }
  // The -u options have to come before the assignments, since env stops reading options at the
  // first assignment.
  std::string command = "env" + unset + set;
  // Only standard error goes to the file. Standard output carries nothing but the capture, since
  // any text mixed into it would spoil what tshark reads.
  command += std::string(" '") + kQelwlanProgram + "' --scenario '" + scenario.string() +
             "' frames --count 3 --pcap - 2>'" + lines.string() + "' | '" + tshark +
             "' -r - -T fields -e wlan.fc.type_subtype -e frame.len";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // The status of a pipeline is that of its last command, so this is tshark's. The client's own
  // lines are printed on failure to show what it was doing.
  ASSERT_EQ(::pclose(pipe), 0) << ReadText(lines);
  EXPECT_EQ(Lines(out), (std::vector<std::string>{"0x000d\t98", "0x000d\t98", "0x000d\t98"})) << out;
  const std::string text = ReadText(lines);
  EXPECT_THAT(text, HasSubstr("Waiting for frames"));
  EXPECT_THAT(text, HasSubstr("class 1 flags 0x10  98 bytes  action: P2P provision discovery request"));

  // JSON cannot share standard output with the capture.
  const auto json = RunClient(box, {"--json", "frames", "--pcap", "-"});
  EXPECT_EQ(json.exitCode, 2);
  EXPECT_THAT(json.err, HasSubstr("--pcap - writes the capture on standard output"));
}

TEST(ClientFrames, CaptureFileRefusesALink) {
  ClientSandbox box;
  // The link points to a file that does not exist. Opening it for writing in the ordinary way
  // would create that file, so its absence below shows that the link was not followed.
  fs::create_symlink(box.Dir() / "elsewhere", box.Dir() / "link.pcap");
  const auto run = RunClient(box, {"frames", "--pcap", (box.Dir() / "link.pcap").string()});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_THAT(run.err, HasSubstr("links are not followed"));
  EXPECT_FALSE(fs::exists(box.Dir() / "elsewhere"));
  // The capture path is refused before the driver is asked for anything.
  EXPECT_THAT(box.DriverRequests(), ::testing::IsEmpty());
}

// The textLine is a regular expression, so literal dots in it need a backslash. The value is a
// Json so that one case can compare a number and another a boolean.
struct WatchCase {
  const char* name;
  std::vector<std::string> args;
  const char* textLine;  // after the time
  const char* key;
  Json value;
};

class ClientWatch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(ClientWatch, ALinePerIntervalUntilCount) {
  ClientSandbox box;
  std::vector<std::string> args = GetParam().args;
  // Both runs get the same options, and the JSON run adds --json at the end, so the two differ
  // only in the form of their output.
  for (const char* a : {"--watch", "--interval", "100", "--count", "3"}) args.push_back(a);
  const auto text = RunClient(box, args);
  ASSERT_EQ(text.exitCode, 0) << text.err;
  const auto lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 3u) << text.out;
  for (const std::string& line : lines) {
    EXPECT_THAT(line, MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}  " + std::string(GetParam().textLine)));
  }
  args.push_back("--json");
  const auto json = RunClient(box, args);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const auto objects = Lines(json.out);
  ASSERT_EQ(objects.size(), 3u) << json.out;
  std::string previous;
  for (const std::string& line : objects) {
    const Json j = Json::parse(line);
    EXPECT_EQ(j[GetParam().key], GetParam().value);
    // Times of this fixed width sort as text in the order of time. The first one is compared with
    // an empty string, which any time exceeds; after that each must be strictly later than the one
    // before.
    EXPECT_GT(j["time"].get<std::string>(), previous);
    previous = j["time"];
  }
}

INSTANTIATE_TEST_SUITE_P(
    DefaultWorld, ClientWatch,
    ::testing::Values(WatchCase{"rssi", {"rssi", "02:2a:11:00:00:03"}, "02:2a:11:00:00:03  -71 dBm #\\.\\.\\.",
                                "rssi", -71},
                      WatchCase{"connected", {"connected", "02:2a:11:00:00:02"},
                                "02:2a:11:00:00:02  connected yes", "connected", true}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(ClientWatch, CtrlCEndsAWatchWithoutCount) {
  ClientSandbox box;
  ClientProcess process(box, {"rssi", "02:2a:11:00:00:01", "--watch", "--interval", "100"});
  const auto start = std::chrono::steady_clock::now();
  // Waits for a second line, since a single one would also come from a client that polls once and
  // stops.
  while (Lines(process.OutputSoFar()).size() < 2) {
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  process.Signal(SIGINT);
  const auto run = process.Wait(std::chrono::seconds(20));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("-42 dBm ####"));
}

// Columns are in display cells: a CJK character or an emoji takes two.
std::size_t Cells(const std::string& text) {
  std::size_t cells = 0;
  // Steps through UTF-8 one character at a time. The text must be well formed and cut between
  // characters, as the loop trusts the lead byte for the length.
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Keeps the lead byte's own data bits: five for two bytes, four for three, three for four.
    // Each further byte adds six. For E5 AE A2 this gives 5, then 0x16E, then 0x5BA2.
    const unsigned lead = n == 1 ? b : b & (0xFFu >> (n + 1));
    char32_t cp = lead;
    for (std::size_t k = 1; k < n; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    }
    // The two ranges cover the characters used in the test below and are not a full width table;
    // anything outside them counts as one cell.
    cells += (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0x1F300 && cp <= 0x1FAFF) ? 2 : 1;
    i += n;
  }
  return cells;
}

TEST(ClientTables, WideCharactersKeepTheColumnsStraight) {
  ClientSandbox box;
  const auto scenario = box.Write("wide.json", R"json({ "adapters": [ {
    "guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01",
    "variables": {
      "ver": { "type": "text", "value": "1.0 test driver" },
      "qel_ndp2p": { "type": "u32", "value": 0 },
      "p2p_dev": { "type": "u32", "value": 1 },
      "event_msgs": { "type": "hex", "value": "00000000000000000000000000000000", "size": 16 }
    },
    "peers": [
      { "address": "02:aa:00:00:00:01", "rssi": -48,
        "elements": { "ssid": "DIRECT-w1", "p2p": { "device_name": "客厅的电视📺",
                                                    "primary_device_type": "0007 0050f204 0001" } } },
      { "address": "02:aa:00:00:00:02", "rssi": -60,
        "elements": { "ssid": "DIRECT-w2", "p2p": { "device_name": "Plain",
                                                    "primary_device_type": "0003 0050f204 0001" } } } ] } ] })json");
  const auto run = RunClient(box, {"--scenario", scenario.string(), "discover", "--timeout", "50"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_THAT(run.out, HasSubstr("客厅的电视📺"));
  // The TYPE column starts at the same cell on every line.
  const std::size_t typeColumn = Cells(lines[0].substr(0, lines[0].find("TYPE")));
  // The name in the wide row takes 19 bytes but 12 cells, five characters and an emoji at two
  // each, so padding by bytes would shift its TYPE column. The word to look for is chosen by what
  // the line holds, so the order of the two peers does not matter.
  for (const std::string& line : {lines[1], lines[2]}) {
    const std::size_t at = line.find(line.find("display") != std::string::npos ? "display" : "printer");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(Cells(line.substr(0, at)), typeColumn) << line;
  }
}

TEST(ClientDiscover, BriefJsonLeavesOutTheDecodedElements) {
  ClientSandbox box;
  const auto run = RunClient(box, {"--json", "discover", "--timeout", "50", "--brief"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json j = Json::parse(run.out);
  ASSERT_EQ(j["peers"].size(), 3u);
  for (const Json& peer : j["peers"]) {
    // The keys have to be absent altogether, not null or empty. The length stays, so a reader can
    // still tell that the peer sent a beacon.
    EXPECT_FALSE(peer.contains("beacon"));
    EXPECT_FALSE(peer.contains("probe_response"));
    EXPECT_GT(peer["beacon_length"].get<int>(), 0);
  }
  EXPECT_EQ(j["peers"][0]["device_name"], "Living Room TV");
}

}  // namespace
}  // namespace qel::test
