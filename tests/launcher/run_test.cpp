// Run as a real process: a copy of the program in a temporary CD folder, a
// simulated PCI bus, a trace of its port accesses, a fake installer that
// records how it was started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "process_harness.h"
#include "test_paths.h"

namespace qel::test {
namespace {

constexpr char kBox[] = "[Error] No supported hardware detected.";
constexpr char kAdapter[] = "14e4 43b1 1a3b 2123";
constexpr std::size_t kFullScanLines = 2 * 130 * 32 * 8;

std::string Hex8(unsigned long v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", v);
  return text;
}

unsigned long SubsystemAddress(unsigned long bus, unsigned long dev, unsigned long fn) {
  return 0x80000000ul | bus << 16 | dev << 11 | fn << 8 | 0x2c;
}

// Trace lines of a scan that ends at the match (bus, dev, fn): one address
// write and one identifier read per function up to it, and one more pair
// for each present function, the match and `presentBefore` others.
std::size_t LinesUntilMatch(unsigned long bus, unsigned long dev, unsigned long fn,
                            std::size_t presentBefore) {
  return 2 * (((bus * 32 + dev) * 8 + fn) + 1) + 2 * (presentBefore + 1);
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = root_.Path() / "runtime";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
  }

  // Puts a copy of Run (its own inode: its own shared section) at `program`.
  fs::path InstallRun(const fs::path& program) {
    fs::create_directories(program.parent_path());
    fs::copy_file(fs::path(kBinDir) / "Run", program, fs::copy_options::overwrite_existing);
    return program;
  }

  // A fake installer that appends its arguments and current directory to
  // `record`, one per line: "argv0=...", "argc=N", "cwd=...".
  void InstallSetup(const fs::path& cd, const fs::path& record) {
    WriteFile(cd / "RP392F" / "Install" / "Setup.exe",
              "#!/bin/sh\n{ echo \"argv0=$0\"; echo \"argc=$#\"; echo \"cwd=$(pwd -P)\"; } >> '" +
                  record.string() + "'\n",
              fs::perms(0755));
  }

  fs::path Bus(const std::string& lines) {
    const fs::path file = root_.Path() / ("bus" + std::to_string(++files_));
    WriteFile(file, lines);
    return file;
  }
  // A bus with the supported adapter at 00:00.0.
  fs::path AdapterBus() { return Bus(std::string("00:00.0 ") + kAdapter); }

  SpawnOptions Options(const fs::path& bus, const std::string& tag, int stdinFd = -1) {
    SpawnOptions o;
    o.env["XDG_RUNTIME_DIR"] = runtime_.string();
    o.env["LD_LIBRARY_PATH"] = kBinDir;
    o.env["QEL_PCI_BUS_FILE"] = bus.string();
    o.env["QEL_PORT_TRACE"] = Trace(tag).string();
    o.env["QEL_ANSI_CODEPAGE"] = "65001";
    o.env["QEL_DRIVE_MAP"] = "";
    o.stdinFd = stdinFd;
    o.output = Output(tag);
    return o;
  }
  fs::path Trace(const std::string& tag) const { return root_.Path() / (tag + ".trace"); }
  fs::path Output(const std::string& tag) const { return root_.Path() / (tag + ".out"); }

  TempFolder root_;
  fs::path runtime_;
  int files_ = 0;
};

struct ProbeCase {
  const char* name;
  std::string bus;
  bool found;
  unsigned long lastAddress;  // found: the subsystem address of the match
  std::size_t traceLines;
};

TEST_F(RunTest, ProbeFindsOnlyTheSupportedAdapterAndStopsAtTheFirst) {
  const std::string a = kAdapter;
  const ProbeCase cases[] = {
      {"at 0/0/0", "00:00.0 " + a, true, SubsystemAddress(0, 0, 0), LinesUntilMatch(0, 0, 0, 0)},
      {"on bus 129", "81:1f.7 " + a, true, SubsystemAddress(129, 31, 7), LinesUntilMatch(129, 31, 7, 0)},
      {"on bus 130", "82:00.0 " + a, false, 0, kFullScanLines},
      {"other subsystem", "00:00.0 14e4 43b1 1a3b 2124", false, 0, kFullScanLines + 2},
      {"other device", "00:00.0 14e4 43b2 1a3b 2123", false, 0, kFullScanLines + 2},
      {"function 3 alone", "05:03.3 " + a, true, SubsystemAddress(5, 3, 3), LinesUntilMatch(5, 3, 3, 0)},
      {"first of two", "03:00.0 " + a + "\n02:1f.7 " + a + "\n00:01.0 8086 1234 8086 0001",
       true, SubsystemAddress(2, 31, 7), LinesUntilMatch(2, 31, 7, 1)},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = "probe" + std::to_string(++files_);
    const fs::path cd = root_.Path() / tag;
    const fs::path record = root_.Path() / (tag + ".setup");
    InstallSetup(cd, record);
    Process run(InstallRun(cd / "Run"), Options(Bus(c.bus), tag));
    ASSERT_EQ(run.Wait(), 0);
    const auto trace = ReadLines(Trace(tag));
    ASSERT_EQ(trace.size(), c.traceLines);
    if (c.found) {
      EXPECT_EQ(trace[trace.size() - 2], "out 0cf8 " + Hex8(c.lastAddress));
      EXPECT_EQ(trace.back(), "in 0cfc 21231a3b");
      EXPECT_TRUE(WaitFor([&] { return fs::exists(record); })) << "installer not started";
      EXPECT_EQ(ReadFile(Output(tag)), "");
    } else {
      EXPECT_NE(ReadFile(Output(tag)).find(kBox), std::string::npos);
      EXPECT_FALSE(fs::exists(record));
    }
  }
}

TEST_F(RunTest, EmptyBusCostsOneAddressWriteAndOneDataReadPerFunction) {
  Process run(InstallRun(root_.Path() / "cd" / "Run"), Options(Bus("# nothing\n"), "empty"));
  ASSERT_EQ(run.Wait(), 0);
  const auto trace = ReadLines(Trace("empty"));
  ASSERT_EQ(trace.size(), kFullScanLines);
  std::size_t i = 0;
  for (unsigned long bus = 0; bus < 130; ++bus) {
    for (unsigned long dev = 0; dev < 32; ++dev) {
      for (unsigned long fn = 0; fn < 8; ++fn) {
        const std::string address = Hex8(0x80000000ul | bus << 16 | dev << 11 | fn << 8);
        ASSERT_EQ(trace[i++], "out 0cf8 " + address);
        ASSERT_EQ(trace[i++], "in 0cfc ffffffff");
      }
    }
  }
  EXPECT_EQ(ReadFile(Output("empty")), std::string(kBox) + "\n[OK] \n");
}

struct InstallerCase {
  const char* name;
  std::string cdFolder;   // under the test's root
  std::string program;    // file name of Run
  bool onDriveRoot;       // the CD folder mapped as drive D:, Run at D:\Run
  std::string codePage;
};

// The installer runs from its full path, with the launcher's folder as its
// current directory, and keeps running after the launcher has ended.
TEST_F(RunTest, StartsTheInstallerUnderItsOwnFolder) {
  const InstallerCase cases[] = {
      {"plain folder", "cd", "Run", false, "65001"},
      {"folder with blanks", "My CD Drive", "Run", false, "65001"},
      {"drive root", "cdroot", "Run", true, "65001"},
      // In code page 932 the character U+8868 is 95 5C: its trail byte is
      // the code of a backslash and must not be taken for one.
      {"double-byte code page", "\u8868CD", "Run\u8868", false, "932"},
  };
  for (const InstallerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path cd = root_.Path() / c.cdFolder;
    const fs::path record = root_.Path() / (std::string(c.name) + ".setup");
    InstallSetup(cd, record);
    // What an unquoted command line would start instead.
    const fs::path trapRecord = root_.Path() / (std::string(c.name) + ".trap");
    WriteFile(root_.Path() / "My", "#!/bin/sh\necho trap >> '" + trapRecord.string() + "'\n",
              fs::perms(0755));
    SpawnOptions options = Options(AdapterBus(), c.name);
    options.env["QEL_ANSI_CODEPAGE"] = c.codePage;
    if (c.onDriveRoot) options.env["QEL_DRIVE_MAP"] = "D=" + cd.string();
    Process run(InstallRun(cd / c.program), options);
    ASSERT_EQ(run.Wait(), 0);
    ASSERT_TRUE(WaitFor([&] { return ReadLines(record).size() >= 3; })) << "installer not started";
    const auto lines = ReadLines(record);
    const fs::path canonicalCd = fs::canonical(cd);
    EXPECT_EQ(lines[0], "argv0=" + (canonicalCd / "RP392F" / "Install" / "Setup.exe").string());
    EXPECT_EQ(lines[1], "argc=0");
    EXPECT_EQ(lines[2], "cwd=" + canonicalCd.string());
    EXPECT_FALSE(fs::exists(trapRecord));
    EXPECT_EQ(ReadFile(Output(c.name)), "");
  }
}

TEST_F(RunTest, LauncherDoesNotWaitForTheInstaller) {
  const fs::path cd = root_.Path() / "cd";
  const fs::path done = root_.Path() / "installer-done";
  const fs::path fifo = root_.Path() / "release";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The installer blocks until the test releases it.
  WriteFile(cd / "RP392F" / "Install" / "Setup.exe",
            "#!/bin/sh\nread line < '" + fifo.string() + "'\necho done > '" + done.string() + "'\n",
            fs::perms(0755));
  Process run(InstallRun(cd / "Run"), Options(AdapterBus(), "nowait"));
  ASSERT_EQ(run.Wait(), 0);
  EXPECT_FALSE(fs::exists(done));
  std::ofstream(fifo) << "go\n";
  EXPECT_TRUE(WaitFor([&] { return fs::exists(done); }));
}

// A folder under `base` in which Run's path, as the launcher reads it in DOS
// form on drive Z: ("Z:" and the host path), is exactly `length` bytes long.
fs::path FolderForProgramPathOfLength(const fs::path& base, std::size_t length) {
  fs::path folder = fs::weakly_canonical(base);
  const std::size_t fixed = std::string("Z:").size() + std::string("/Run").size();
  for (std::size_t have = fixed + folder.string().size(); have < length;) {
    const std::size_t part = std::min<std::size_t>(200, length - have - 1);  // "/" + part
    folder /= std::string(part, 'p');
    have += part + 1;
  }
  return folder;
}

// Only a whole program path that a quoted command line can hold starts the
// installer; anything else starts nothing and shows nothing.
TEST_F(RunTest, TheInstallerStartsOnlyFromAWholeQuotablePath) {
  struct Case {
    const char* name;
    fs::path cd;
    bool setupPresent;
    bool started;
  };
  // What a command line cut at the quotation mark would start instead.
  const fs::path trapRecord = root_.Path() / "trap";
  WriteFile(root_.Path() / "a", "#!/bin/sh\necho trap >> '" + trapRecord.string() + "'\n",
            fs::perms(0755));
  // What a folder named "x\y" read as two folders would start instead.
  InstallSetup(root_.Path() / "x" / "y", trapRecord);
  const Case cases[] = {
      {"Setup.exe missing", root_.Path() / "nosetup", false, false},
      {"program path of 511 bytes", FolderForProgramPathOfLength(root_.Path() / "fit", 511), true, true},
      {"program path of 512 bytes, cut short",
       FolderForProgramPathOfLength(root_.Path() / "cut", 512), true, false},
      {"quotation mark in the folder", root_.Path() / "a\"b", true, false},
      // "x\y" would read as the folders x and y: the path has no DOS form.
      {"backslash in the folder", root_.Path() / "x\\y", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path record = root_.Path() / (std::string(c.name) + ".setup");
    if (c.setupPresent) InstallSetup(c.cd, record);
    Process run(InstallRun(c.cd / "Run"), Options(AdapterBus(), c.name));
    ASSERT_EQ(run.Wait(), 0);
    EXPECT_EQ(ReadFile(Output(c.name)), "");
    if (c.started) {
      EXPECT_TRUE(WaitFor([&] { return ReadLines(record).size() >= 3; })) << "installer not started";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(fs::exists(record));
    }
  }
  EXPECT_FALSE(fs::exists(trapRecord));
}

TEST_F(RunTest, LaterCopiesEndAtOnceWhileOneRunsAndTheNextStartAfterwardsRunsAgain) {
  const fs::path program = InstallRun(root_.Path() / "cd" / "Run");
  const fs::path bus = Bus("");
  for (const bool killFirst : {false, true}) {
    SCOPED_TRACE(killFirst ? "first copy killed" : "first copy confirmed");
    InputPipe input;
    Process first(program, Options(bus, "first", input.ReadEnd()));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(Output("first")).find(kBox) != std::string::npos; }));
    for (const char* tag : {"second", "third"}) {
      Process later(program, Options(bus, tag));
      EXPECT_EQ(later.Wait(), 0) << tag;
      EXPECT_EQ(ReadFile(Output(tag)), "") << tag;
      EXPECT_FALSE(fs::exists(Trace(tag))) << tag << " touched a port";
    }
    EXPECT_FALSE(first.Wait(std::chrono::milliseconds(0))) << "the box did not wait";
    if (killFirst) {
      first.Kill();
      EXPECT_EQ(first.Wait(), -SIGKILL);
    } else {
      input.CloseWriteEnd();
      EXPECT_EQ(first.Wait(), 0);
    }
    fs::remove(Trace("again"));
    Process again(program, Options(bus, "again"));
    EXPECT_EQ(again.Wait(), 0);
    EXPECT_NE(ReadFile(Output("again")).find(kBox), std::string::npos);
    EXPECT_EQ(ReadLines(Trace("again")).size(), kFullScanLines);
  }
}

TEST_F(RunTest, OfManySimultaneousStartsExactlyOneProceeds) {
  constexpr int kStarts = 20;
  const fs::path program = InstallRun(root_.Path() / "cd" / "Run");
  const fs::path bus = Bus("");
  InputPipe input;
  std::vector<std::unique_ptr<Process>> runs;
  for (int i = 0; i < kStarts; ++i) {
    runs.push_back(std::make_unique<Process>(program, Options(bus, "run" + std::to_string(i),
                                                              input.ReadEnd())));
    ASSERT_TRUE(runs.back()->Started());
  }
  // All but the one that shows its box end by themselves.
  int ended = 0;
  ASSERT_TRUE(WaitFor([&] {
    ended = 0;
    for (auto& r : runs) ended += r->Wait(std::chrono::milliseconds(0)).has_value() ? 1 : 0;
    return ended == kStarts - 1;
  })) << ended << " ended";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int proceeded = 0;
  for (int i = 0; i < kStarts; ++i) {
    const std::string tag = "run" + std::to_string(i);
    if (fs::exists(Trace(tag))) {
      ++proceeded;
      EXPECT_FALSE(runs[static_cast<std::size_t>(i)]->Wait(std::chrono::milliseconds(0)));
      EXPECT_TRUE(WaitFor([&] { return ReadFile(Output(tag)).find(kBox) != std::string::npos; }));
    } else {
      EXPECT_EQ(runs[static_cast<std::size_t>(i)]->Wait(), 0);
      EXPECT_EQ(ReadFile(Output(tag)), "");
    }
  }
  EXPECT_EQ(proceeded, 1);
  input.CloseWriteEnd();
  for (auto& r : runs) EXPECT_EQ(r->Wait(), 0);
}

// The sweep through the port library: each data port read of a scan that
// finds the adapter in turn answers all ones, for k = 1 until the scan no
// longer meets the failure. A run that missed the adapter because of it shows
// the message; one that still saw it starts the installer; every run ends with 0
// and leaves nothing behind, so the clean run after it starts the installer.
TEST_F(RunTest, EachFailingPortReadOfTheScanEndsCleanly) {
  const fs::path cd = root_.Path() / "cd";
  const fs::path record = root_.Path() / "setup";
  InstallSetup(cd, record);
  const fs::path program = InstallRun(cd / "Run");
  // Two present functions before the adapter at 00:03.0.
  const fs::path bus =
      Bus("00:00.0 8086 1234 0000 0000\n00:02.0 8086 5678 8086 0001\n00:03.0 " +
          std::string(kAdapter));

  Process clean(program, Options(bus, "clean"));
  ASSERT_EQ(clean.Wait(), 0);
  // Data reads in order; a failing read of another function only hides that
  // function. The scan misses the adapter when its identifier or its
  // subsystem read fails.
  std::size_t reads = 0;
  std::size_t adapterId = 0;
  for (const std::string& line : ReadLines(Trace("clean"))) {
    if (line.rfind("in 0cfc", 0) != 0) continue;
    ++reads;
    if (line == "in 0cfc 43b114e4") adapterId = reads;
  }
  ASSERT_EQ(reads, 3u * 8 + 1 + 3);  // identifiers up to the match, three subsystems
  ASSERT_EQ(adapterId, reads - 1);
  std::size_t starts = 1;
  ASSERT_TRUE(WaitFor([&] { return ReadLines(record).size() == 3 * starts; }));

  for (std::size_t k = 1; k <= reads + 1; ++k) {
    SCOPED_TRACE("failing read " + std::to_string(k));
    const std::string tag = "fail" + std::to_string(k);
    SpawnOptions options = Options(bus, tag);
    options.env["QEL_PORT_FAIL_READ"] = std::to_string(k);
    Process failed(program, options);
    ASSERT_EQ(failed.Wait(), 0);
    const bool seen = k != adapterId && k != reads;
    if (seen) {
      EXPECT_EQ(ReadFile(Output(tag)), "");
      ++starts;
    } else {
      EXPECT_EQ(ReadFile(Output(tag)), std::string(kBox) + "\n[OK] \n");
    }
    const std::string after = "after" + std::to_string(k);
    Process again(program, Options(bus, after));
    ASSERT_EQ(again.Wait(), 0);
    EXPECT_EQ(ReadFile(Output(after)), "");
    ++starts;
    ASSERT_TRUE(WaitFor([&] { return ReadLines(record).size() >= 3 * starts; }));
  }
  // No run that missed the adapter started the installer.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(ReadLines(record).size(), 3 * starts);
}

// The sweep through the program start: the adapter is found, but the
// installer cannot be started; the launcher ends with 0 without a word, and
// once the installer is back the next start runs it.
TEST_F(RunTest, EachFailingInstallerStartEndsCleanly) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& setup)> spoil;
  };
  const Case cases[] = {
      {"Setup.exe missing", [](const fs::path& setup) { fs::remove(setup); }},
      {"Setup.exe a folder",
       [](const fs::path& setup) {
         fs::remove(setup);
         fs::create_directory(setup);
       }},
      {"Setup.exe not executable",
       [](const fs::path& setup) { fs::permissions(setup, fs::perms(0644)); }},
  };
  const fs::path cd = root_.Path() / "cd";
  const fs::path setup = cd / "RP392F" / "Install" / "Setup.exe";
  const fs::path program = InstallRun(cd / "Run");
  const fs::path bus = AdapterBus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path record = root_.Path() / (std::string(c.name) + ".setup");
    InstallSetup(cd, record);
    c.spoil(setup);
    Process failed(program, Options(bus, c.name));
    EXPECT_EQ(failed.Wait(), 0);
    EXPECT_EQ(ReadFile(Output(c.name)), "");

    std::error_code ignored;
    fs::remove_all(setup, ignored);
    InstallSetup(cd, record);
    Process again(program, Options(bus, std::string(c.name) + " again"));
    EXPECT_EQ(again.Wait(), 0);
    EXPECT_TRUE(WaitFor([&] { return ReadLines(record).size() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ReadLines(record).size(), 3u) << "the spoilt start ran an installer";
  }
}

// This machine has no such adapter: the scan reads the host's bus and finds
// nothing. Every function that sysfs lists on buses 0 to 129 costs one more pair.
TEST_F(RunTest, HostBusWithoutTheAdapterGivesTheMessage) {
  std::size_t present = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/sys/bus/pci/devices", error)) {
    const std::string name = entry.path().filename().string();  // 0000:bb:dd.f
    if (name.size() == 12 && name.compare(0, 5, "0000:") == 0 &&
        std::stoul(name.substr(5, 2), nullptr, 16) < 130) {
      ++present;
    }
  }
  SpawnOptions options = Options(fs::path(), "host");
  options.env["QEL_PCI_BUS_FILE"] = "";
  Process run(InstallRun(root_.Path() / "cd" / "Run"), options);
  ASSERT_EQ(run.Wait(), 0);
  EXPECT_EQ(ReadFile(Output("host")), std::string(kBox) + "\n[OK] \n");
  EXPECT_EQ(ReadLines(Trace("host")).size(), kFullScanLines + 2 * present);
}

}  // namespace
}  // namespace qel::test
