// The client's link commands as a process: frame retry limits and their
// restore file, Wi-Fi Display channels, whether a peer is connected and its
// signal strength, against the embedded default world (three connected
// peers; retry limits per access category, 7 and 4; bsscfg 0 listening on
// channel 11 and operating on channel 1, bsscfg 1 operating on channel 6).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ClientProcess.h"
#include "JsonOutput.h"

namespace qel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = nlohmann::json;

// One command line with what its two runs must show: args is used as it stands for text, and with
// --json put in front for JSON.
struct LinkCase {
  const char* name;
  std::vector<std::string> args;
  // The test adds a newline to each entry, so an entry must reach the end of its output line: a
  // limit of 7 does not match 70.
  std::vector<std::string> text;                   // lines the text output holds
  std::vector<std::pair<std::string, Json>> json;  // JSON pointer, value
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in place
// of the bytes of the struct.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class ClientLinkCommands : public ::testing::TestWithParam<LinkCase> {};

// Each case runs twice, as text and as JSON. A setter's case shows a value
// other than the world's default: the command set it, then read it back.
TEST_P(ClientLinkCommands, ShowTextAndJson) {
  // Both runs share this sandbox, but each is a process of its own, so a setter's case sets its
  // value again in the JSON run.
  ClientSandbox box;
  const auto text = RunClient(box, GetParam().args);
  ASSERT_EQ(text.exitCode, 0) << text.err;
  for (const std::string& line : GetParam().text) EXPECT_THAT(text.out, HasSubstr(line + "\n"));

  std::vector<std::string> args = GetParam().args;
  // --json belongs before the command's own words, hence the insertion at the front.
  args.insert(args.begin(), "--json");
  const auto json = RunClient(box, args);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Json j = ParseJson(json.out);
  EXPECT_EQ(j["interface"], "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}");
  for (const auto& [pointer, value] : GetParam().json) {
    // A pointer that leads nowhere yields null here instead of throwing, so a missing member fails
    // as a mismatch that names the pointer, and the remaining pairs are still checked.
    EXPECT_EQ(j.value(Json::json_pointer(pointer), Json()), value) << pointer;
  }
}

// A category is accepted in either case and printed in lower case (VI gives vi), and a peer
// address with dashes comes back with colons. retry set takes a single --limit and puts it in both
// places: 12 shows as the first and the second limit. channel with a number sets it and without
// one reads it, on bsscfg 0 unless --bsscfg says otherwise. The signal bars shrink with the level:
// -42 dBm fills four, -58 three and -71 one.
INSTANTIATE_TEST_SUITE_P(
    DefaultWorld, ClientLinkCommands,
    ::testing::Values(
        LinkCase{"retry_get",
                 {"retry", "get", "be"},
                 {"Access category:     be (best effort)", "First retry limit:   7",
                  "Second retry limit:  4"},
                 {{"/access_category", "be"}, {"/access_category_index", 0},
                  {"/first_retry_limit", 7}, {"/second_retry_limit", 4}}},
        LinkCase{"retry_set",
                 {"retry", "set", "VI", "--limit", "12"},
                 {"Retry limit set to 12.", "Access category:     vi (video)",
                  "First retry limit:   12", "Second retry limit:  12"},
                 {{"/access_category", "vi"}, {"/first_retry_limit", 12},
                  {"/second_retry_limit", 12}}},
        LinkCase{"listen_get",
                 {"channel", "listen"},
                 {"Listen channel of bsscfg 0: 11"},
                 {{"/bsscfg", 0}, {"/listen_channel", 11}}},
        LinkCase{"listen_set",
                 {"channel", "listen", "6"},
                 {"Listen channel of bsscfg 0: 6"},
                 {{"/bsscfg", 0}, {"/listen_channel", 6}}},
        LinkCase{"operating_get_of_bsscfg_1",
                 {"channel", "operating", "--bsscfg", "1"},
                 {"Operating channel of bsscfg 1: 6"},
                 {{"/bsscfg", 1}, {"/operating_channel", 6}}},
        LinkCase{"operating_set",
                 {"channel", "operating", "36"},
                 {"Operating channel of bsscfg 0: 36"},
                 {{"/bsscfg", 0}, {"/operating_channel", 36}}},
        LinkCase{"display_connected_as_station",
                 {"connected", "02:2a:11:00:00:01"},
                 {"Peer:       02:2a:11:00:00:01", "Connected:  yes"},
                 {{"/peer", "02:2a:11:00:00:01"}, {"/connected", true}}},
        LinkCase{"printer_connected_by_interface_address",
                 {"connected", "02-2A-11-00-00-02"},
                 {"Peer:       02:2a:11:00:00:02", "Connected:  yes"},
                 {{"/peer", "02:2a:11:00:00:02"}, {"/connected", true}}},
        LinkCase{"phone_connected_as_group_owner",
                 {"connected", "02:2a:11:00:00:03"},
                 {"Connected:  yes"},
                 {{"/connected", true}}},
        LinkCase{"stranger_not_connected",
                 {"connected", "02:2a:11:00:00:09"},
                 {"Connected:  no"},
                 {{"/connected", false}}},
        LinkCase{"display_rssi",
                 {"rssi", "02:2a:11:00:00:01"},
                 {"Peer:    02:2a:11:00:00:01", "Signal:  -42 dBm ####"},
                 {{"/peer", "02:2a:11:00:00:01"}, {"/rssi", -42}}},
        LinkCase{"printer_rssi", {"rssi", "02:2a:11:00:00:02"}, {"Signal:  -58 dBm ###."}, {{"/rssi", -58}}},
        LinkCase{"phone_rssi", {"rssi", "02:2a:11:00:00:03"}, {"Signal:  -71 dBm #..."}, {{"/rssi", -71}}}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A status from the library ends the client with 10 plus that status, which keeps it apart from 2,
// the code of a usage error. The message gives the command, the status name and its number.
TEST(ClientLinkErrors, LibraryStatusOfALinkCommandGivesItsExitCode) {
  ClientSandbox box;
  // No Wi-Fi Direct device node names this peer.
  const auto rssi = RunClient(box, {"rssi", "02:2a:11:00:00:09"});
  // The address is well formed, so the command gets past the argument check and fails with status
  // 9, exit code 19.
  EXPECT_EQ(rssi.exitCode, 10 + 9);
  EXPECT_THAT(rssi.err, HasSubstr("rssi: QELWLANERR_NORESOURCE (9)"));
  EXPECT_THAT(rssi.out, IsEmpty());
  // The driver's listen channel must be a social channel (1, 6, 11).
  const auto listen = RunClient(box, {"channel", "listen", "5"});
  // Channel 5 lies within the 1 to 255 that the command line accepts, so the refusal comes as a
  // library status, exit code 11, and not as a usage error.
  EXPECT_EQ(listen.exitCode, 10 + 1);
  EXPECT_THAT(listen.err, HasSubstr("channel listen: QELWLANERR_WL (1)"));
}

// The restore file's layout: "QELRETRY", version 1, the category, the blob
// length (16-bit little-endian), the blob.
std::string RestoreFile(std::uint8_t category, const std::string& blob) {
  // The header takes 8 + 1 + 1 + 2 = 12 bytes, so a 10-byte blob makes a file of 22 bytes. The
  // cases for files cut short or too long count on these sizes.
  std::string file = "QELRETRY";
  file += '\x01';
  file += static_cast<char>(category);
  // Low byte first: a length of 10 is written 0a 00. Two bytes hold at most 65535, so a longer
  // blob would get a wrong length.
  file += static_cast<char>(blob.size() & 0xFF);
  file += static_cast<char>(blob.size() >> 8);
  return file + blob;
}

// A world whose adapter keeps the limits of video at 12 and 12 (short retry
// limit at byte 0, long at byte 2 of the category's entry).
constexpr const char* kVideoTwelve = R"json({
  "adapters": [ {
    "guid": "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}",
    "mac": "02:10:18:aa:bb:01",
    "link_params": {
      "ampdumac": 3,
      "wme_tx_params": "070304020000 070304020000 0c030c020000 070304020000"
    }
  } ]
})json";

// The same adapter kind that keeps retry limits per traffic identifier.
constexpr const char* kPerTid = R"json({
  "adapters": [ {
    "guid": "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}",
    "mac": "02:10:18:aa:bb:01",
    "link_params": { "ampdumac": 0 }
  } ]
})json";

// Carries one file through several runs in the same sandbox: saved from a world with 12 and 12,
// restored into the default world, refused by an adapter of the other kind, then overwritten by a
// save from the default world.
TEST(ClientRetryRestoreFile, SavedInOneWorldPutsTheLimitsBackInAnother) {
  ClientSandbox box;
  const auto twelve = box.Write("twelve.json", kVideoTwelve);
  const auto file = box.Dir() / "video.retry";
  const auto saved =
      RunClient(box, {"--scenario", twelve.string(), "--json", "retry", "save", "vi", "--file", file.string()});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  const Json s = ParseJson(saved.out);
  // vi is category 2, so its entry is the third group of wme_tx_params, 0c030c020000. Byte 0 is
  // the first limit, 0c or 12, and byte 2 the second.
  EXPECT_EQ(s["first_retry_limit"], 12);
  EXPECT_EQ(s["blob_length"], 10);
  // The blob is the four characters "AC  " (41 43 20 20) followed by the six bytes of the
  // category's entry, ten in all.
  EXPECT_EQ(s["blob_hex"], "41432020" "0c030c020000");
  // The explicit length 10 is needed because the blob ends in NUL bytes, at which a plain literal
  // would stop.
  EXPECT_EQ(ReadText(file), RestoreFile(2, std::string("AC  \x0c\x03\x0c\x02\x00\x00", 10)));
  // The file must be readable and writable by its owner and by nobody else.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The default world starts at 7 and 4; the file brings 12 and 12.
  const auto restored = RunClient(box, {"retry", "restore", "vi", "--file", file.string()});
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_THAT(restored.out, HasSubstr("Restored from " + file.string() + ".\n"));
  EXPECT_THAT(restored.out, HasSubstr("First retry limit:   12\nSecond retry limit:  12\n"));

  // An adapter that keeps its limits per TID takes no blob of the other kind.
  const auto perTid = box.Write("tid.json", kPerTid);
  // The file is well formed and names the right category, so the client's own file checks pass it.
  // What does not fit is the blob, which only shows when the adapter's kind is known.
  const auto refused =
      RunClient(box, {"--scenario", perTid.string(), "retry", "restore", "vi", "--file", file.string()});
  // The refusal is therefore a library status, 6, giving exit code 16 and not the 2 of a bad file.
  EXPECT_EQ(refused.exitCode, 10 + 6);
  EXPECT_THAT(refused.err, HasSubstr("retry restore: QELWLANERR_ARG (6)"));

  // A save over an existing file replaces it whole.
  const auto again = RunClient(box, {"retry", "save", "vi", "--file", file.string()});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  // Only bytes 0 and 2 of the entry differ from the first save: 07 and 04 where both were 0c.
  EXPECT_EQ(ReadText(file), RestoreFile(2, std::string("AC  \x07\x03\x04\x02\x00\x00", 10)));
}

// The blob of best effort as the default world's adapter hands it out.
const std::string kBeBlob("AC  \x07\x03\x04\x02\x00\x00", 10);

// A command line that must be refused before the driver is asked for anything, the file it names,
// and a part of the message expected.
struct LinkBadInput {
  const char* name;
  std::vector<std::string> args;  // FILE: the case's file in the sandbox
  std::string file;               // its content; "<link>" makes it a symbolic link, "" no file
  const char* message;
};

void PrintTo(const LinkBadInput& c, std::ostream* os) { *os << c.name; }

class ClientLinkBadInput : public ::testing::TestWithParam<LinkBadInput> {};

// Sets up the case's file, puts its path into the arguments and runs the client once. Besides the
// message, it checks that the refusal has no side effects: no output, no driver request, and an
// unchanged link target.
TEST_P(ClientLinkBadInput, IsRefusedAsUsageErrorWithNothingSent) {
  ClientSandbox box;
  const fs::path path = box.Dir() / "case.retry";
  // The target is a valid restore file for be. A restore that followed the link would succeed, so
  // the refusal can only be due to the link itself.
  const fs::path target = box.Write("target.retry", RestoreFile(0, kBeBlob));
  if (GetParam().file == "<link>") {
    fs::create_symlink(target, path);
  } else if (!GetParam().file.empty()) {
    box.Write("case.retry", GetParam().file);
  }
  std::vector<std::string> args;
  // Only an argument that is exactly FILE is replaced. The path is known only once the sandbox
  // exists, so the case table cannot hold it.
  for (const std::string& a : GetParam().args) args.push_back(a == "FILE" ? path.string() : a);
  const auto run = RunClient(box, args);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_THAT(run.err, HasSubstr(GetParam().message));
  // Exactly one newline means the error is a single line, with no usage text after it.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_THAT(run.out, IsEmpty());
  // An empty list shows that the arguments and the file were judged before any request went out.
  EXPECT_THAT(box.DriverRequests(), IsEmpty());
  // Nothing is written through a link.
  EXPECT_EQ(ReadText(target), RestoreFile(0, kBeBlob));
}

// The file cases fix the order of the checks. 100000 bytes of x are refused for size, not for
// their content. "QELRETRY" and the version are 9 bytes, short of the 12-byte header. The registry
// text is 29 bytes, long enough to be refused for its kind. With a sound header, the announced
// size is 12 + 10 = 22, so 20 bytes are cut short and 23 are too many. A category number is
// refused on the command line, although JSON output shows one, and channels 0 and 300 fall on
// either side of 1 to 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientLinkBadInput,
    ::testing::Values(
        LinkBadInput{"unknown_access_category", {"retry", "get", "bulk"}, "", "AC: expected be, bk, vi or vo"},
        LinkBadInput{"category_by_number", {"retry", "get", "0"}, "", "AC: expected be, bk, vi or vo"},
        LinkBadInput{"limit_out_of_range", {"retry", "set", "be", "--limit", "256"}, "", "--limit"},
        LinkBadInput{"negative_limit", {"retry", "set", "be", "--limit", "-1"}, "", "--limit"},
        LinkBadInput{"channel_0", {"channel", "listen", "0"}, "", "CHANNEL: expected a whole number from 1 to 255, got \"0\""},
        LinkBadInput{"channel_300", {"channel", "operating", "300"}, "", "CHANNEL: expected a whole number from 1 to 255, got \"300\""},
        LinkBadInput{"bsscfg_4", {"channel", "operating", "--bsscfg", "4"}, "", "--bsscfg"},
        LinkBadInput{"connected_malformed_peer", {"connected", "02:2a:11:00:00"}, "", "PEER: expected a MAC address"},
        LinkBadInput{"rssi_malformed_peer", {"rssi", "02:2a:11:00:00:0g"}, "", "PEER: expected a MAC address"},
        LinkBadInput{"restore_file_missing", {"retry", "restore", "be", "--file", "FILE"}, "", "no such file"},
        LinkBadInput{"restore_file_shorter_than_header",
                     {"retry", "restore", "be", "--file", "FILE"}, "QELRETRY\x01", "too short"},
        LinkBadInput{"restore_blob_cut_short",
                     {"retry", "restore", "be", "--file", "FILE"}, RestoreFile(0, kBeBlob).substr(0, 20),
                     "20 bytes where its header announces 22 (cut short)"},
        LinkBadInput{"restore_file_with_trailing_bytes",
                     {"retry", "restore", "be", "--file", "FILE"}, RestoreFile(0, kBeBlob) + "x",
                     "23 bytes where its header announces 22"},
        LinkBadInput{"restore_file_far_too_long",
                     {"retry", "restore", "be", "--file", "FILE"}, std::string(100000, 'x'),
                     "larger than 76 bytes"},
        LinkBadInput{"restore_file_of_another_kind",
                     {"retry", "restore", "be", "--file", "FILE"}, "Windows Registry Editor 5.00\n",
                     "not a retry restore file"},
        LinkBadInput{"restore_file_of_another_category",
                     {"retry", "restore", "vo", "--file", "FILE"}, RestoreFile(0, kBeBlob),
                     "holds the retry limits of be (best effort), not of vo (voice)"},
        LinkBadInput{"restore_file_with_empty_blob",
                     {"retry", "restore", "be", "--file", "FILE"}, RestoreFile(0, ""), "blob length 0"},
        LinkBadInput{"restore_through_a_link",
                     {"retry", "restore", "be", "--file", "FILE"}, "<link>", "a symbolic link"},
        LinkBadInput{"save_through_a_link",
                     {"retry", "save", "be", "--file", "FILE"}, "<link>", "a symbolic link"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The sandbox's own folder serves as the path, so it surely exists and the refusal is about its
// kind, not about a missing file.
TEST(ClientRetryRestoreFile, RefusesAFolderToReadOrWrite) {
  ClientSandbox box;
  for (const char* command : {"save", "restore"}) {
    const auto run = RunClient(box, {"retry", command, "be", "--file", box.Dir().string()});
    EXPECT_EQ(run.exitCode, 2) << command;
    EXPECT_THAT(run.err, HasSubstr("not a regular file")) << command;
  }
  // This holds for save too: the path is refused before the limits are read from the driver.
  EXPECT_THAT(box.DriverRequests(), IsEmpty());
}

}  // namespace
}  // namespace qel::test
