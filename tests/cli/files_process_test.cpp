// The user's files are never destroyed: a registry file or trace file of
// the wrong kind is refused by name and left as it was (never waited on
// when it is a FIFO), a capture file stays as it was when the run fails
// before it starts, and a vendor element change is reported as made even
// when the list that follows is long.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "ClientProcess.h"
#include "JsonOutput.h"

namespace qel::test {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// A path of the sandbox made into one kind of file; `content` is what a
// regular file holds, to compare after the run.
struct FileKind {
  const char* name;
  std::function<void(const fs::path&)> make;
  const char* reason;  // in the message that names the file
  bool regular = false;
};

const std::vector<FileKind>& RegistryKinds() {
  static const std::vector<FileKind> kinds = {
      {"a file over 16 MiB",
       [](const fs::path& p) {
         std::ofstream out(p, std::ios::binary);
         std::string line = "; " + std::string(1022, 'x') + "\n";
         out << "Windows Registry Editor Version 5.00\n";
         for (int i = 0; i < 17 * 1024; ++i) out << line;
       },
       "larger than 16 MiB", true},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder"},
      {"a binary file",
       [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string("\x7f" "ELF\x02\x01\0\0\xff", 9); },
       "not a registry file", true},
      {"a text file of another kind",
       [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "export PATH=$HOME/bin:$PATH\n"; },
       "not a registry file", true},
  };
  return kinds;
}

std::string ContentOf(const fs::path& p) { return fs::is_regular_file(p) ? ReadText(p) : std::string(); }

// `log on` against each kind of registry file it must not rewrite: it fails
// naming the file and why, the file is as it was, and a command that only
// reads the registry neither hangs nor fails, but says the file is not used.
TEST(ClientRegistryFile, AFileTheReaderRefusesIsNamedAndLeftAsItWas) {
  for (const FileKind& kind : RegistryKinds()) {
    SCOPED_TRACE(kind.name);
    ClientSandbox box;
    kind.make(box.RegistryPath());
    const std::string before = ContentOf(box.RegistryPath());
    const auto before_size = kind.regular ? fs::file_size(box.RegistryPath()) : 0;

    const auto on = RunClient(box, {"log", "on"});
    EXPECT_EQ(on.exitCode, 1) << on.err;
    EXPECT_THAT(on.err, HasSubstr(box.RegistryPath().string()));
    EXPECT_THAT(on.err, HasSubstr(kind.reason));
    EXPECT_THAT(on.err, HasSubstr("left as it is"));
    if (kind.regular) {
      EXPECT_EQ(fs::file_size(box.RegistryPath()), before_size);
      EXPECT_TRUE(ContentOf(box.RegistryPath()) == before) << "the file changed";
    } else {
      EXPECT_EQ(fs::status(box.RegistryPath()).type(),
                std::string(kind.name) == "a FIFO" ? fs::file_type::fifo : fs::file_type::directory);
    }

    const auto info = RunClient(box, {"info"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_THAT(info.err, HasSubstr("the registry file " + box.RegistryPath().string() + " is not used"));
    const auto show = RunClient(box, {"--json", "log", "show"});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_THAT(ParseJson(show.out)["registry_problem"].get<std::string>(), HasSubstr(kind.reason));
  }
}

// QEL_TRACE naming anything but a regular file stops the command before the
// world starts, naming the path and why; a FIFO is never waited on. A
// missing file is created owner-only.
TEST(ClientTraceFile, OnlyARegularFileIsTakenAndAMissingOneIsCreatedOwnerOnly) {
  const std::vector<FileKind> kinds = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder"},
      {"a symbolic link", [](const fs::path& p) { fs::create_symlink(p.string() + ".target", p); },
       "symbolic link"},
      {"a path in a missing folder", [](const fs::path&) {}, "its folder does not exist"},
  };
  for (const FileKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ClientSandbox box;
    const fs::path trace = std::string(kind.name) == "a path in a missing folder"
                               ? box.Dir() / "none" / "trace.log"
                               : box.TracePath();
    kind.make(trace);
    const auto run =
        RunClient(box, {"interfaces"}, "", ClientSetup::WithEnvironment({{"QEL_TRACE", trace.string()}}));
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr("QEL_TRACE " + trace.string() + ": "));
    EXPECT_THAT(run.err, HasSubstr(kind.reason));
    EXPECT_FALSE(fs::exists(trace.string() + ".target")) << "the link was followed";
  }

  ClientSandbox box;
  ASSERT_FALSE(fs::exists(box.TracePath()));
  ::umask(022);
  const auto run = RunClient(box, {"interfaces"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(fs::is_regular_file(box.TracePath()));
  EXPECT_EQ(fs::status(box.TracePath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(ReadText(box.TracePath()), HasSubstr(" WlanEnumInterfaces "));
}

// A frames run that fails before it starts (bad input, no service) leaves
// an earlier capture at the path as it was.
TEST(ClientFramesCapture, ARunThatFailsBeforeItStartsLeavesTheFileAsItWas) {
  ClientSandbox box;
  const fs::path capture = box.Write("earlier.pcap", "an earlier capture, kept");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    int exitCode;
  };
  const Case cases[] = {
      {"an interface index that does not exist", {"--interface", "7"}, {}, 2},
      {"no service where one is required",
       {},
       {{"QEL_SIM", "service"}, {"QEL_SIM_SOCKET", (box.Dir() / "no-service.sock").string()}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"frames", "--seconds", "1", "--pcap", capture.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = RunClient(box, args, "", ClientSetup::WithEnvironment(c.environment));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(ReadText(capture), "an earlier capture, kept");
  }
}

// A scenario whose adapter holds `count` vendor elements with `body` bytes
// of data each (after the 3-byte OUI).
std::string VendorScenario(int count, std::size_t body) {
  std::string elements;
  for (int i = 0; i < count; ++i) {
    char head[32];
    std::snprintf(head, sizeof head, "dd%02zx001122%02x", body + 3, i);
    elements += std::string(i == 0 ? "" : ",") + R"({ "flags": 3, "element": ")" + head +
                std::string(2 * (body - 1), 'a') + R"(" })";
  }
  return R"({ "adapters": [ { "guid": "{11111111-2222-3333-4444-555555555555}",
    "mac": "02:00:00:00:00:01", "vendor_elements": [ )" +
         elements + " ] } ] }";
}

// 16 elements of 252 bytes make a list over the 4096 bytes read at first:
// a change is reported as made and the list is read whole; `list` reads it
// whole too, and a --buffer too small for it is named in the message.
TEST(ClientVendorElements, AListOver4096BytesIsReadWholeAndTheChangeReportedAsMade) {
  ClientSandbox box;
  const auto scenario = box.Write("vendor.json", VendorScenario(16, 252));
  const std::vector<std::string> world = {"--scenario", scenario.string()};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), world.begin(), world.end());
    return RunClient(box, args);
  };
  const auto added =
      run({"--json", "vendor-ie", "add", "--oui", "00:11:22", "--data", std::string(252 * 2, 'b')});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const Json j = ParseJson(added.out);
  EXPECT_EQ(j["added"], true);
  EXPECT_EQ(j["count"], 17);
  EXPECT_EQ(j["elements"].size(), 17u);

  const auto removed = run({"vendor-ie", "del", "--oui", "00:11:22", "--data", "00" + std::string(251 * 2, 'a')});
  ASSERT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_THAT(removed.out, HasSubstr("Vendor element removed.\n15 vendor elements added by the driver"));

  const auto listed = run({"vendor-ie", "list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_THAT(listed.out, HasSubstr("16 vendor elements added by the driver"));
  const auto small = run({"vendor-ie", "list", "--buffer", "17"});
  EXPECT_EQ(small.exitCode, 11) << small.err;
  EXPECT_THAT(small.err, HasSubstr("does not fit in --buffer 17 bytes"));
}

// Limits are named: the driver's 64 elements, 252 bytes of data, the flags
// of a class (a flag the class lacks is refused beside others too).
TEST(ClientVendorElements, LimitsAreNamed) {
  ClientSandbox box;
  const auto full = box.Write("full.json", VendorScenario(64, 4));
  const auto run = RunClient(box, {"--scenario", full.string(), "vendor-ie", "add", "--oui", "00:11:22",
                                   "--frames", "beacon"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_THAT(run.err, HasSubstr("the driver holds at most 64 vendor elements and has 64"));

  ClientSandbox quiet;
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--data", std::string(253 * 2, 'c')}, "--data: at most 252 bytes"},
      {{"--frames", "1:8"}, "flags 0x8, which class 1 does not have"},
      {{"--frames", "1:0x0a"}, "flags 0x8, which class 1 does not have"},
      {{"--frames", "beacon,2:0x200"}, "flags 0x200, which class 2 does not have"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"vendor-ie", "add", "--oui", "00:11:22"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto refused = RunClient(quiet, args);
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr(c.message));
  }
  EXPECT_THAT(quiet.DriverRequests(), ::testing::IsEmpty()) << "refused before anything was sent";
}

// Refusals that name their cause: a bsscfg without channels, a restore
// blob the library refuses, a scenario number out of any range (with its
// JSON path).
TEST(ClientMessages, ARefusalNamesItsCause) {
  ClientSandbox box;
  std::string blob = "QELRETRY";
  blob += std::string("\x01\x00\x0a\x00", 4) + "garbled!!!";
  const auto restoreFile = box.Write("garbled.retry", blob);
  const auto scenario = box.Write("huge.json", R"json({ "adapters": [ {
    "guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01",
    "link_params": { "ampdumac": 1e400 } } ] })json");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {{"channel", "listen", "--bsscfg", "2"}, 10 + 11, "the driver keeps no listen channel for bsscfg 2"},
      {{"channel", "operating", "--bsscfg", "3"}, 10 + 11, "the driver keeps no operating channel for bsscfg 3"},
      {{"retry", "restore", "be", "--file", restoreFile.string()}, 10 + 6,
       "(10 bytes) is not a restore blob of this adapter"},
      {{"--scenario", scenario.string(), "interfaces"}, 2, "$.adapters[0].link_params.ampdumac: a number beyond"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto run = RunClient(box, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
  }
}

// `sim map FILE` writes its picture as `frames --pcap` writes its capture:
// "-" is standard output, a new file is owner-only, a regular file is
// replaced, and a name that cannot be written safely is refused (exit 2)
// with nothing at the path changed: a FIFO is not waited on, a link not
// followed.
TEST(ClientMapFile, TheFileIsOpenedAsTheCaptureFileIs) {
  const std::string scenario = std::string(kScenariosDir) + "/living-room.json";
  struct Case {
    const char* what;
    // Makes the path in the sandbox; returns the argument to give.
    std::function<std::string(const ClientSandbox&)> make;
    std::vector<std::string> extra;  // before "sim map"
    int exitCode;
    const char* message;  // in standard error
  };
  const auto at = [](const char* name) { return [name](const ClientSandbox& b) { return (b.Dir() / name).string(); }; };
  const Case cases[] = {
      {"a new file", at("room.svg"), {}, 0, "Wrote the map of the medium to "},
      {"an existing file, replaced",
       [](const ClientSandbox& b) { return b.Write("room.svg", std::string(20000, 'x')).string(); }, {}, 0,
       "Wrote the map of the medium to "},
      {"standard output", [](const ClientSandbox&) { return std::string("-"); }, {}, 0,
       "Wrote the map of the medium to - (standard output)"},
      {"standard output with --json", [](const ClientSandbox&) { return std::string("-"); }, {"--json"}, 2,
       "sim map - writes the picture on standard output, where --json would write too"},
      {"an empty name", [](const ClientSandbox&) { return std::string(); }, {}, 2, "sim map: an empty path"},
      {"a FIFO",
       [](const ClientSandbox& b) {
         const fs::path p = b.Dir() / "room.svg";
         EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
         return p.string();
       },
       {}, 2, "not a regular file"},
      {"a folder",
       [](const ClientSandbox& b) {
         fs::create_directory(b.Dir() / "room.svg");
         return (b.Dir() / "room.svg").string();
       },
       {}, 2, "not a regular file"},
      {"a link to a missing file",
       [](const ClientSandbox& b) {
         fs::create_symlink(b.Dir() / "elsewhere.svg", b.Dir() / "room.svg");
         return (b.Dir() / "room.svg").string();
       },
       {}, 2, "links are not followed"},
      {"a link to a file",
       [](const ClientSandbox& b) {
         b.Write("kept.txt", "kept");
         fs::create_symlink(b.Dir() / "kept.txt", b.Dir() / "room.svg");
         return (b.Dir() / "room.svg").string();
       },
       {}, 2, "links are not followed"},
      {"a path in a missing folder", at("none/room.svg"), {}, 1, "cannot be written"},
  };
  ASSERT_FALSE(fs::exists("-")) << "a file named - in the client's folder before the run";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSandbox box;
    const std::string file = c.make(box);
    std::vector<std::string> args = {"--scenario", scenario};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    for (const std::string a : {"sim", "map"}) args.push_back(a);
    args.push_back(file);
    // A run that waited on the FIFO would not end in time (exit code -1).
    const auto run = RunClient(box, args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // The line that names the file goes to standard output unless the
    // picture is there.
    EXPECT_THAT(c.exitCode == 0 && file != "-" ? run.out : run.err, HasSubstr(c.message));
    EXPECT_FALSE(fs::exists("-")) << "a file named - was written";
    const fs::path path = box.Dir() / "room.svg";
    if (c.exitCode == 0 && file == "-") {
      EXPECT_EQ(run.out.rfind("<svg", 0), 0u) << run.out.substr(0, 80);
      EXPECT_THAT(run.out, HasSubstr("Living Room TV"));
      EXPECT_FALSE(fs::exists(path));
    } else if (c.exitCode == 0) {
      const std::string svg = ReadText(path);
      EXPECT_EQ(svg.rfind("<svg", 0), 0u) << svg.substr(0, 80);
      EXPECT_EQ(svg.find('x' + std::string(100, 'x')), std::string::npos) << "the old file is left in part";
      if (std::string(c.what) == "a new file") {
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
      }
    }
    // Nothing was written through a link.
    EXPECT_FALSE(fs::exists(box.Dir() / "elsewhere.svg"));
    if (fs::exists(box.Dir() / "kept.txt")) {
      EXPECT_EQ(ReadText(box.Dir() / "kept.txt"), "kept");
    }
  }
}

}  // namespace
}  // namespace qel::test
