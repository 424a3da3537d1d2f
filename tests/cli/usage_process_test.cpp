// The client's command line as a new user meets it: numbers are decimal,
// hex may come unquoted and its errors say where, parser errors and library
// refusals are told in the client's own words with their exit codes (and as
// a JSON object with --json), a failed write of the output is a failure, and
// every command's help shows the options that apply to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ClientProcess.h"
#include "JsonOutput.h"

namespace qel::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Json = nlohmann::json;

// A number with a leading zero is decimal: 010 is ten, never eight. Each
// case's value is read back from the (simulated) driver.
struct DecimalCase {
  // Becomes the test's name suffix through the lambda at the end of the instantiation. GoogleTest
  // accepts just letters, digits and underscores there and wants the names of one suite to differ.
  const char* name;
  std::vector<std::string> args;
  // Searched for as a substring of standard output. The closing newline pins the end of the
  // number: with "10\n" an answer of 100 does not pass.
  const char* shown;
};

class ClientDecimalNumbers : public ::testing::TestWithParam<DecimalCase> {};

// Sets or asks for the value and checks the text the same run prints, so the number has gone
// through parsing and back out before it is compared.
TEST_P(ClientDecimalNumbers, LeadingZerosAreDecimal) {
  ClientSandbox box;
  const auto run = RunClient(box, GetParam().args);
  // Stops here on a failure and prints the client's error text; comparing the output of a refused
  // command would tell nothing more.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(GetParam().shown));
}

// Read as octal, 010 would be 8 and 0036 would be 30, so those cases tell the two readings apart
// by value. 01 and 00 are the same number either way; they show that the leading zero is accepted
// for a bsscfg and for an interface index.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientDecimalNumbers,
    ::testing::Values(
        DecimalCase{"retry_limit_010", {"retry", "set", "be", "--limit", "010"}, "First retry limit:   10\n"},
        // Octal 011 would be channel 9, which the driver refuses as a listen channel.
        DecimalCase{"listen_channel_011", {"channel", "listen", "011"}, "Listen channel of bsscfg 0: 11\n"},
        DecimalCase{"operating_channel_0036", {"channel", "operating", "0036"},
                    "Operating channel of bsscfg 0: 36\n"},
        DecimalCase{"bsscfg_01", {"channel", "operating", "--bsscfg", "01"}, "Operating channel of bsscfg 1: 6\n"},
        DecimalCase{"interface_index_00", {"--interface", "00", "info"},
                    "Interface:       {5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}\n"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Usage errors: the whole line on standard error, exit code 2, nothing on
// standard output and nothing sent to the driver.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  // Holds neither the "qelwlan: " prefix nor the final newline, since the test adds both before it
  // compares.
  const char* line;
};

class ClientUsageWords : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ClientUsageWords, SayWhatIsWrongInTheClientsWords) {
  ClientSandbox box;
  const auto run = RunClient(box, GetParam().args);
  // These are EXPECT and not ASSERT checks, so one run reports a wrong exit code, wrong text,
  // stray output and stray driver requests together.
  EXPECT_EQ(run.exitCode, 2);
  // Compares the whole of standard error, so a second line, such as a usage text after the
  // message, fails the test too.
  EXPECT_EQ(run.err, std::string("qelwlan: ") + GetParam().line + "\n");
  EXPECT_THAT(run.out, IsEmpty());
  // The sandbox is new for each case, so a request found here can come from this one run alone:
  // the arguments must be refused before the driver is asked anything.
  EXPECT_THAT(box.DriverRequests(), IsEmpty());
}

// The range cases sit just past the limit where they can: 255 is the last value allowed, 256 the
// first refused. Bytes in hex errors count from 1 and across arguments, so "00" "03" "6g" fails at
// byte 3, just as the single argument "00 03 6" does. Messages end with the help of the deepest
// command reached, for example `qelwlan retry set --help` and not `qelwlan retry --help`; the hex
// and interface index errors carry no such hint.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientUsageWords,
    ::testing::Values(
        UsageCase{"hex_number_refused",
                  {"retry", "set", "be", "--limit", "0x10"},
                  "--limit: expected a whole number from 0 to 255, got \"0x10\" (see qelwlan retry set --help)"},
        UsageCase{"number_out_of_range",
                  {"retry", "set", "be", "--limit", "256"},
                  "--limit: expected a whole number from 0 to 255, got \"256\" (see qelwlan retry set --help)"},
        UsageCase{"channel_out_of_range",
                  {"channel", "operating", "256"},
                  "CHANNEL: expected a whole number from 1 to 255, got \"256\" (see qelwlan channel operating --help)"},
        UsageCase{"timeout_not_a_number",
                  {"discover", "--timeout", "soon"},
                  "--timeout: expected a whole number from 0 to 3600000, got \"soon\" (see qelwlan discover --help)"},
        UsageCase{"count_with_a_sign",
                  {"frames", "--count", "+3"},
                  "--count: expected a whole number from 0 to 4294967295, got \"+3\" (see qelwlan frames --help)"},
        UsageCase{"option_given_twice",
                  {"retry", "set", "be", "--limit", "1", "--limit", "2"},
                  "--limit given more than once (see qelwlan retry set --help)"},
        UsageCase{"extra_arguments_in_typed_order",
                  {"rssi", "02:2a:11:00:00:01", "first", "second"},
                  "rssi: unexpected arguments \"first\" \"second\" (see qelwlan rssi --help)"},
        UsageCase{"unknown_option",
                  {"info", "--verbose"},
                  "info: unknown option \"--verbose\" (see qelwlan info --help)"},
        UsageCase{"missing_argument", {"rssi"}, "rssi: PEER is missing (see qelwlan rssi --help)"},
        UsageCase{"missing_subcommand",
                  {"retry"},
                  "retry: say which one: get, set, save or restore (see qelwlan retry --help)"},
        UsageCase{"no_command", {}, "no command given; say what to do, e.g. qelwlan discover (see qelwlan --help)"},
        UsageCase{"unknown_command", {"frobnicate"}, "unknown command \"frobnicate\" (see qelwlan --help)"},
        UsageCase{"watch_option_without_watch",
                  {"rssi", "02:2a:11:00:00:01", "--count", "3"},
                  "--count works only with --watch (see qelwlan rssi --help)"},
        UsageCase{"hex_error_names_the_byte",
                  {"decode", "00", "03", "6g"},
                  "decode: expected hex bytes (for example 00 03 61 62 63): byte 3 (\"6g\"): 'g' is not a "
                  "hex digit"},
        UsageCase{"hex_half_byte",
                  {"decode", "00 03 6"},
                  "decode: expected hex bytes (for example 00 03 61 62 63): byte 3 (\"6\") has one hex digit"},
        UsageCase{"oui_error_names_the_byte",
                  {"vendor-ie", "add", "--oui", "00:11:zz"},
                  "--oui: expected 3 bytes such as 00:11:22: byte 3 (\"zz\"): 'z' is not a hex digit"},
        UsageCase{"interface_index_beyond_the_list",
                  {"--interface", "3", "info"},
                  "--interface 3: no wireless interface has this index (only 0); `qelwlan interfaces` lists "
                  "them"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The bytes are two 802.11 elements: 00 03 61 62 63 is an SSID of length 3, "abc", and dd 05
// starts a vendor element with 5 bytes of data. The unquoted form also passes 00:50:f2 as one
// argument, so colons inside an argument must work next to plain bytes.
TEST(ClientDecode, UnquotedBytesDecodeLikeTheQuotedForm) {
  ClientSandbox box;
  const auto quoted = RunClient(box, {"decode", "00 03 61 62 63 dd 05 00 50 f2 02 01"});
  ASSERT_EQ(quoted.exitCode, 0) << quoted.err;
  const auto unquoted = RunClient(box, {"decode", "00", "03", "61", "62", "63", "dd", "05", "00:50:f2", "02", "01"});
  ASSERT_EQ(unquoted.exitCode, 0) << unquoted.err;
  EXPECT_EQ(unquoted.out, quoted.out);
  // Equal outputs alone would also pass if both forms decoded wrongly in the same way, so the
  // content is checked once as well.
  EXPECT_THAT(quoted.out, HasSubstr("ssid \"abc\""));
}

// The library's refusals: the status name stays in the message and gives
// the exit code; the rest says what the user did and what to do.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  // The library's status number. The exit code is 10 plus this, so status 9 gives 19 and 12 gives
  // 22, which keeps refusals apart from exit code 1 (failed write) and 2 (usage error).
  int status;
  // Must contain the status name, starting with QELWLANERR_ and followed by a space: the test cuts
  // the name out of this text to compare it with the JSON field. Without it, substr would throw
  // for a start position past the end.
  const char* line;
};

class ClientRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Runs the same command twice in one sandbox, first as text and then with --json. A case must
// therefore be refused the same way the second time, so it must not change the simulated driver's
// state.
TEST_P(ClientRefusals, SayWhatHappenedAsTextAndAsJson) {
  ClientSandbox box;
  const auto text = RunClient(box, GetParam().args);
  EXPECT_EQ(text.exitCode, 10 + GetParam().status);
  EXPECT_EQ(text.err, std::string("qelwlan: ") + GetParam().line + "\n");
  EXPECT_THAT(text.out, IsEmpty());

  std::vector<std::string> args = GetParam().args;
  // Put after the command's own arguments; the usage error test further down puts it before the
  // command, so both positions are covered.
  args.push_back("--json");
  const auto json = RunClient(box, args);
  EXPECT_EQ(json.exitCode, 10 + GetParam().status);
  // With --json the failure is read from standard output, where the text form leaves nothing.
  const Json j = ParseJson(json.out);
  EXPECT_EQ(j["error"], GetParam().line);
  EXPECT_EQ(j["status_code"], GetParam().status);
  const std::string line = GetParam().line;
  // For "info: QELWLANERR_WL (1): ..." the name starts at 6 and the next space is at 19, so
  // substr(6, 13) gives "QELWLANERR_WL".
  const std::size_t name = line.find("QELWLANERR_");
  EXPECT_EQ(j["status"], line.substr(name, line.find(' ', name) - name));
  EXPECT_EQ(j["exit_code"], 10 + GetParam().status);
}

// Three of these share status 1 and so exit code 11; only the wording tells them apart. Channel 7
// is inside the 1 to 255 range that the parser accepts, so this refusal has to come from the
// driver and not from a usage check.
INSTANTIATE_TEST_SUITE_P(
    DefaultWorld, ClientRefusals,
    ::testing::Values(
        RefusalCase{"unknown_interface",
                    {"--interface", "{00000000-0000-0000-0000-000000000001}", "info"},
                    1,
                    "info: QELWLANERR_WL (1): no wireless interface {00000000-0000-0000-0000-000000000001}; `qelwlan interfaces` "
                    "lists them"},
        RefusalCase{"rssi_of_an_unconnected_peer",
                    {"rssi", "02:2a:11:00:00:09"},
                    9,
                    "rssi: QELWLANERR_NORESOURCE (9): 02:2a:11:00:00:09 is not a connected Wi-Fi Direct peer "
                    "of this adapter (no device of it in the system); `qelwlan connected 02:2a:11:00:00:09` "
                    "tells whether it is connected"},
        RefusalCase{"ies_of_an_unknown_peer",
                    {"ies", "02:99:00:00:00:01"},
                    12,
                    "ies: QELWLANERR_BADSTATE (12): the adapter's service holds no elements from "
                    "02:99:00:00:00:01 (no peer with this address has been seen); `qelwlan discover` lists "
                    "the peers around"},
        RefusalCase{"listen_channel_not_social",
                    {"channel", "listen", "7"},
                    1,
                    "channel listen: QELWLANERR_WL (1): the driver refused listen channel 7: a listen "
                    "channel must be a social channel, 1, 6 or 11"},
        RefusalCase{"vendor_element_not_there",
                    {"vendor-ie", "del", "--oui", "00:11:22", "--data", "01 02"},
                    1,
                    "vendor-ie del: QELWLANERR_WL (1): the driver has no vendor element with OUI 00:11:22 "
                    "and data 01 02 to remove; `qelwlan vendor-ie list` shows the ones it has"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(ClientJsonFailures, UsageErrorsAreJsonObjectsToo) {
  ClientSandbox box;
  const auto run = RunClient(box, {"--json", "retry", "set", "be", "--limit", "300"});
  EXPECT_EQ(run.exitCode, 2);
  const Json j = ParseJson(run.out);
  EXPECT_THAT(j["error"].get<std::string>(), HasSubstr("expected a whole number from 0 to 255"));
  // A usage error is found before the library gives a status, so both status fields are null. As j
  // is const, looking up a key cannot add it as null and hide that it is absent.
  EXPECT_TRUE(j["status"].is_null());
  EXPECT_TRUE(j["status_code"].is_null());
  EXPECT_EQ(j["exit_code"], 2);
}

// Output may sit in a buffer until the end of the run, so a failed write can surface as late as
// the last flush. The exit code must still turn to 1.
TEST(ClientOutput, AFailedWriteIsAFailure) {
  ClientSandbox box;
  // Linux's /dev/full accepts being opened and fails writes with ENOSPC, which gives the "No space
  // left on device" text.
  const auto full = RunClient(box, {"interfaces"}, "", ClientSetup::WithStdout("/dev/full"));
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_THAT(full.err, HasSubstr("qelwlan: writing the output failed: No space left on device"));

  // A write to a pipe without a reader raises SIGPIPE, which by default ends the process silently.
  // Exit code 1 with a message shows that the client survives the signal and reports EPIPE itself.
  const auto closed = RunClient(box, {"--json", "discover", "--timeout", "20"}, "", ClientSetup::WithClosedPipe());
  EXPECT_EQ(closed.exitCode, 1);
  EXPECT_THAT(closed.err, HasSubstr("qelwlan: writing the output failed: Broken pipe"));

  // Help output is held to the same rule as a command's result, though here just the exit code is
  // checked.
  const auto help = RunClient(box, {"--help"}, "", ClientSetup::WithStdout("/dev/full"));
  EXPECT_EQ(help.exitCode, 1);
}

TEST(ClientHelp, EveryCommandShowsItsOwnAndTheGlobalOptionsInPlainWords) {
  ClientSandbox box;
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"interfaces"}, {"info"}, {"discover"}, {"peers"}, {"ies"},
                                             {"decode"}, {"frames"}, {"vendor-ie", "add"}, {"vendor-ie", "list"},
                                             {"connected"}, {"rssi"}, {"retry", "set"}, {"channel", "listen"},
                                             {"log", "show"}}) {
    std::vector<std::string> args = command;
    args.push_back("--help");
    const auto help = RunClient(box, args);
    // Names the command in failure messages, for example "vendor-ie add", because the loop runs
    // many commands inside one test.
    const std::string name = command.front() + (command.size() > 1 ? " " + command[1] : "");
    EXPECT_EQ(help.exitCode, 0) << name;
    EXPECT_THAT(help.out, AllOf(HasSubstr("Global options"), HasSubstr("--interface GUID|INDEX"),
                                HasSubstr("--json"), HasSubstr("--scenario FILE")))
        << name;
    // No type words of the parser, no ranges in its notation.
    for (const char* word : {"UINT", "INT ", "TEXT", "[0 - ", "FLOAT"}) {
      // The space in "INT " keeps longer words that merely begin with INT from matching, and "[0 -
      // " is the opening of a printed range.
      EXPECT_THAT(help.out, Not(HasSubstr(word))) << name << ": " << help.out;
    }
  }
  const auto rssi = RunClient(box, {"rssi", "--help"});
  EXPECT_THAT(rssi.out, AllOf(HasSubstr("--watch"), HasSubstr("--interval MS"), HasSubstr("PEER MAC")));
}

TEST(ClientVersion, ShowsTheProjectsVersion) {
  ClientSandbox box;
  const auto run = RunClient(box, {"--version"});
  EXPECT_EQ(run.exitCode, 0);
  // Built from the version macro, so a new version number needs no change here; the whole output
  // must match, with nothing before or after it.
  EXPECT_EQ(run.out, std::string("qelwlan ") + QELWLAN_VERSION_TEXT + "\n");
}

TEST(ClientInterfaces, TheIndexShownSelectsTheInterface) {
  ClientSandbox box;
  const auto table = RunClient(box, {"interfaces"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("INDEX  GUID"));
  // The leading newline ties the index to the start of a row. The six spaces after 0 fill the
  // column to seven characters, the width of "INDEX" and its two spaces.
  EXPECT_THAT(table.out, HasSubstr("\n0      {5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}"));
  const Json j = ParseJson(RunClient(box, {"--json", "interfaces"}).out);
  EXPECT_EQ(j["interfaces"][0]["index"], 0);
  const auto byIndex = RunClient(box, {"--json", "--interface", "0", "info"});
  ASSERT_EQ(byIndex.exitCode, 0) << byIndex.err;
  // The GUID must equal the one listed at index 0, which closes the circle from the shown index to
  // the selected interface.
  EXPECT_EQ(ParseJson(byIndex.out)["interface"], "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}");
}

// `log on` with no registry file named: the user's own registry file, made
// where the user's settings live, named by `log on` and `log show`; `log
// show` leaves out the lines its own loading of the library wrote.
TEST(ClientLog, WorksWithoutANamedRegistryFileAndShowsOtherProcessesOnly) {
  ClientSandbox box;
  const fs::path home = box.Dir() / "home";
  fs::create_directories(home);
  // HOME points into the sandbox, so the test leaves the real user's settings alone. The three
  // runs below share this set-up, because `log on` writes the registry file that `info` and `log
  // show` go by.
  const ClientSetup user = ClientSetup::WithEnvironment(
      {{"QEL_REGISTRY_FILE", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", home.string()}});
  // Just the home folder has been made so far; .config and qelwlan below it are left for `log on`
  // to create.
  const fs::path registry = home / ".config" / "qelwlan" / "registry.reg";

  const auto on = RunClient(box, {"log", "on"}, "", user);
  ASSERT_EQ(on.exitCode, 0) << on.err;
  EXPECT_THAT(on.out, HasSubstr("Switch kept in: " + registry.string() + "\n"));
  EXPECT_THAT(ReadText(registry), HasSubstr("\"EnableFileLog\"=dword:00000001"));

  // Comes after `log on` and before `log show`: this run supplies the log lines that the next one
  // is expected to show.
  ASSERT_EQ(RunClient(box, {"info"}, "", user).exitCode, 0);
  const auto shown = RunClient(box, {"--json", "log", "show"}, "", user);
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  const Json j = ParseJson(shown.out);
  EXPECT_EQ(j["enabled"], true);
  EXPECT_EQ(j["registry_file"], registry.string());
  // `info` started the library once; the show's own start is left out.
  std::size_t starts = 0;
  for (const auto& line : j["lines"]) {
    if (line.get<std::string>().find("QELWLANAPI START") != std::string::npos) ++starts;
  }
  // Exactly one also means that the earlier `log on` run contributes no start line.
  EXPECT_EQ(starts, 1u);
  // Calling back() on an empty array is undefined, so the test must stop here if no lines came.
  ASSERT_FALSE(j["lines"].empty());
  // The last line shown is the one `info` wrote when it unloaded the library, so nothing from the
  // `log show` process follows it.
  EXPECT_THAT(j["lines"].back().get<std::string>(), HasSubstr("DLL_PROCESS_DETACH"));

  // A registry file in a folder that does not exist: said so, not blamed on
  // missing privileges.
  const auto nowhere = RunClient(
      box, {"log", "on"}, "", ClientSetup::WithEnvironment({{"QEL_REGISTRY_FILE", (box.Dir() / "none" / "r.reg").string()}}));
  // Unlike the default place under HOME, the missing folder of a file named through the
  // environment is reported and not created.
  EXPECT_EQ(nowhere.exitCode, 1);
  EXPECT_THAT(nowhere.err, HasSubstr("does not exist"));
  EXPECT_THAT(nowhere.err, Not(HasSubstr("administrator")));
}

}  // namespace
}  // namespace qel::test
