// Load-time behaviour as real processes: a small host program linked with the
// library runs with its own registry file and temporary directory.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"

// Runs probe programs as child processes and judges the library by the log file it writes. A test
// writes the registry file that switches logging on or off, starts a probe with a list of steps,
// waits for it to end and compares the parsed messages with the expected sequence. Separate
// processes are needed because attach and detach happen when a program loads and unloads the
// library. Directory, registry file and log are private to one test, and the log grows across runs
// until the test clears it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// What the tests need from one log line. The time, date and thread number are checked for their
// form while parsing but not kept.
struct Line {
  std::string process;
  long pid;
  std::string message;
};

class LoadTest : public ::testing::Test {
 protected:
  // Uses a directory named after the test and empties it first. A log left from an earlier run
  // would be appended to and spoil the expected message lists.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(kApiTestDir) / "load" / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmp");
  }

  // Replaces the whole file with a single value under the library's key. The line is copied as it
  // stands, so it must already be in .reg syntax, quotes included.
  void WriteRegistry(const std::string& valueLine) {
    std::ofstream(dir_ / "registry.reg")
        << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\Quenvale\\802.11]\n"
        << valueLine << "\n";
  }

  // Runs the probe with the given steps; returns its exit status.
  int RunProbe(const std::vector<std::string>& steps) {
    return Run(kApiProbe, steps);
  }

  // Starts the program with the test's own registry file and temporary directory and returns its
  // exit status. A failed start or an end by signal gives -1, which no test takes for success.
  int Run(const char* program, const std::vector<std::string>& arguments) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      // Inherited settings are dropped, not just overridden. A second TMP entry would make the
      // lookup ambiguous, and a scenario or another temporary directory from the caller's
      // environment could change the run.
      if (entry.rfind("TMP=", 0) == 0 || entry.rfind("TEMP=", 0) == 0 ||
          entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("QEL_REGISTRY_FILE=", 0) == 0 ||
          entry.rfind("QEL_SCENARIO=", 0) == 0) {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("TMP=" + (dir_ / "tmp").string());
    env.push_back("QEL_REGISTRY_FILE=" + (dir_ / "registry.reg").string());
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These arrays point into the strings of args and env, so both vectors must be complete before
    // this point and must outlive the spawn. posix_spawn needs a null pointer at the end of each
    // array.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), envp.data()) != 0) {
      return -1;
    }
    int status = 0;
    // Waiting for the exit means that the detach line is already in the log when the caller reads
    // it.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path LogFile() const { return dir_ / "tmp" / "Log" / "qelwlanapi.log"; }

  // Every line of the log, checked for the line format.
  std::vector<Line> ReadLog() {
    std::ifstream in(LogFile(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // The groups are process name, process number and message. The name may contain hyphens, since
    // the greedy match splits at the last one before the digits: "a-b-12" gives "a-b" and 12.
    static const std::regex shape(
        "[0-9]{2}:[0-9]{2}:[0-9]{2}, [A-Z][a-z]{2}, [A-Z][a-z]{2} [0-9]{2}, [0-9]{2}\t"
        "tid-[0-9]+\t([^\t]+)-([0-9]+)\t([^\r\n]*)\r\n");
    std::vector<Line> lines;
    std::size_t consumed = 0;
    for (std::sregex_iterator it(all.begin(), all.end(), shape), end; it != end; ++it) {
      // The iterator skips text that does not match, so each match must begin where the previous
      // one ended. With 5 stray characters before the first line, position is 5 while consumed is
      // 0. Stray text after the last match is caught by the size check below.
      EXPECT_EQ(static_cast<std::size_t>(it->position()), consumed) << "malformed log text";
      consumed = static_cast<std::size_t>(it->position() + it->length());
      lines.push_back({(*it)[1], std::stol((*it)[2]), (*it)[3]});
    }
    EXPECT_EQ(consumed, all.size()) << "malformed log text at the end";
    return lines;
  }

  static std::vector<std::string> Messages(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const Line& l : lines) out.push_back(l.message);
    return out;
  }

  fs::path dir_;
};

const char kBanner[] = "***********************QELWLANAPI START*****************************";

TEST_F(LoadTest, RegistrySwitch) {
  struct Case {
    const char* valueLine;  // null: no registry file at all
    bool on;
  };
  // The cases show the rule: a value of at most 4 bytes switches logging on if any of its bytes is
  // not zero, whatever its type. So 80000000 and the two bytes 00,01 count as on. The 8-byte value
  // is off despite its 01, and "1234" is off because four UTF-16 characters and the terminator
  // make 10 bytes.
  const Case cases[] = {
      {nullptr, false},
      {"\"Other\"=dword:00000001", false},
      {"\"EnableFileLog\"=dword:00000000", false},
      {"\"EnableFileLog\"=dword:00000001", true},
      {"\"EnableFileLog\"=dword:80000000", true},
      {"\"EnableFileLog\"=\"0\"", true},  // REG_SZ: bytes 30 00 00 00, not examined as a type
      {"\"EnableFileLog\"=hex:00,01", true},
      {"\"EnableFileLog\"=hex:00,00,00,00", false},
      {"\"EnableFileLog\"=hex(b):01,00,00,00,00,00,00,00", false},  // 8 bytes: too long
      {"\"EnableFileLog\"=\"1234\"", false},                        // 10 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valueLine != nullptr ? c.valueLine : "no registry file");
    // Cleared for each case, because the log is appended to and the check below asks whether this
    // run created the folder.
    fs::remove_all(dir_ / "tmp");
    fs::create_directories(dir_ / "tmp");
    fs::remove(dir_ / "registry.reg");
    if (c.valueLine != nullptr) WriteRegistry(c.valueLine);
    ASSERT_EQ(RunProbe({"init", "deinit"}), 0);
    EXPECT_EQ(fs::exists(dir_ / "tmp" / "Log"), c.on) << "the folder is made only when logging";
    if (c.on) {
      EXPECT_EQ(Messages(ReadLog()),
                (std::vector<std::string>{kBanner, "DLL_PROCESS_ATTACH - Initialization",
                                          "QelWlanInitialize", "QelWlanDeinitialize",
                                          "DLL_PROCESS_DETACH"}));
    }
  }
}

TEST_F(LoadTest, EntryAndFailureLines) {
  WriteRegistry("\"EnableFileLog\"=dword:00000001");
  // The probe exits with 0 although several steps are refused, so the refusals have to be read
  // from the log.
  ASSERT_EQ(RunProbe({"open", "version2", "init", "init", "open", "open", "close", "deinit"}), 0);
  const auto lines = ReadLog();
  EXPECT_EQ(Messages(lines),
            (std::vector<std::string>{
                kBanner, "DLL_PROCESS_ATTACH - Initialization",
                "QelWlanOpen - {5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}",
                "QelWlanOpen failed, error=QELWLANERR_INIT", "QelWlanInitialize",
                "QelWlanInitialize failed - incorrect version \"2\" specified", "QelWlanInitialize",
                "QelWlanInitialize", "WlanCtxInit failed, error=QELWLANERR_INIT",
                "QelWlanOpen - {5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}",
                "QelWlanOpen - {5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}",
                "QelWlanOpen failed, error=QELWLANERR_NORESOURCE", "QelWlanClose",
                "QelWlanDeinitialize", "DLL_PROCESS_DETACH"}));
  for (const Line& l : lines) EXPECT_EQ(l.process, "qelwlanapi_probe");
}

TEST_F(LoadTest, SecondProcessAppendsToTheSameFile) {
  WriteRegistry("\"EnableFileLog\"=dword:00000001");
  ASSERT_EQ(RunProbe({"init", "deinit"}), 0);
  ASSERT_EQ(RunProbe({"init", "deinit"}), 0);
  const auto lines = ReadLog();
  ASSERT_EQ(lines.size(), 10u);
  std::map<long, int> perProcess;
  for (const Line& l : lines) ++perProcess[l.pid];
  ASSERT_EQ(perProcess.size(), 2u) << "each line names its process";
  EXPECT_EQ(lines[0].message, kBanner);
  EXPECT_EQ(lines[5].message, kBanner);
  EXPECT_NE(lines[0].pid, lines[5].pid);
  EXPECT_EQ(lines[4].pid, lines[0].pid);
}

TEST_F(LoadTest, AttachAndDetachFollowLoadAndUnload) {
  WriteRegistry("\"EnableFileLog\"=dword:00000001");
  // The expected log shows two loads in one process: the first with an initialise and deinitialise
  // between attach and detach, the second with nothing between them. The banner is written again
  // at the second load, so it marks a load and not a process.
  ASSERT_EQ(Run(kApiDlopenProbe, {kApiLibrary}), 0);
  EXPECT_EQ(Messages(ReadLog()),
            (std::vector<std::string>{kBanner, "DLL_PROCESS_ATTACH - Initialization",
                                      "QelWlanInitialize", "QelWlanDeinitialize",
                                      "DLL_PROCESS_DETACH", kBanner,
                                      "DLL_PROCESS_ATTACH - Initialization",
                                      "DLL_PROCESS_DETACH"}));
}

}  // namespace
