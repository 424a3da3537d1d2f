// WinExec and SetCurrentDirectoryA: command-line parsing, the program's
// start without a shell, Windows error codes.
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "platform/posix/dospath.h"
#include "process_harness.h"

namespace qel::test {
namespace {

TEST(CommandLineTest, TailSplitsLikeAProgramsStartUpCode) {
  struct Case {
    std::u16string tail;
    std::vector<std::u16string> args;
  };
  // Quotes group text without ending an argument, so a"b c"d is one argument, and an empty pair
  // still yields an empty one. Three backslashes and a quote give one backslash and a literal
  // quote.
  const Case cases[] = {
      {u"", {}},
      {u"  \t ", {}},
      {u" a b\tc ", {u"a", u"b", u"c"}},
      {u"\"a b\" c", {u"a b", u"c"}},
      {u"a\"b c\"d", {u"ab cd"}},
      {u"\"\"", {u""}},
      {u"a\\\\b", {u"a\\\\b"}},              // backslashes not before a quote stay
      {u"a\\\\\"b c\"", {u"a\\b c"}},         // 2n + quote: n, the quote groups
      {u"a\\\\\\\"b", {u"a\\\"b"}},           // 2n+1 + quote: n and a literal quote
      {u"\"a \"\"b\"\" c\"", {u"a \"b\" c"}},  // doubled quote inside quotes
      {u"\"open end", {u"open end"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qel::platform::SplitCommandLineArguments(c.tail), c.args);
  }
}

// Maps drive Q: to a temporary folder of small shell scripts. A started script reports through the
// record file, which is how a test sees what ran, with which arguments and where.
class WinExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    record_ = tmp_.Path() / "record";
    // Writes the script's own path, each argument in brackets and then the working directory. The
    // brackets show where an argument with blanks begins and ends; pwd -P matches the canonical
    // paths the tests expect.
    const std::string script = "#!/bin/sh\n{ echo \"$0\"; for a in \"$@\"; do echo \"[$a]\"; done; pwd -P; } > '" +
                               record_.string() + "'\n";
    WriteFile(tmp_.Path() / "two words" / "prog", script, fs::perms(0755));
    // Sits where an unquoted "Q:\two words\prog" ends if cut at its first blank, so its record
    // tells that case from the real program.
    WriteFile(tmp_.Path() / "two", "#!/bin/sh\necho trap > '" + record_.string() + "'\n",
              fs::perms(0755));
    WriteFile(tmp_.Path() / "plain" / "prog", script, fs::perms(0755));
    // This file has the executable bit but no #! line, while noexec has a valid script but no
    // executable bit; each fails for its own reason.
    WriteFile(tmp_.Path() / "plain" / "data.txt", "not a program\n", fs::perms(0755));
    WriteFile(tmp_.Path() / "plain" / "noexec", script, fs::perms(0644));
    ASSERT_TRUE(qel::platform::MapDrive('Q', fs::canonical(tmp_.Path()).string()));
  }
  void TearDown() override {
    // Leave the temporary folder before tmp_ is destroyed, which happens after TearDown.
    fs::current_path(home_);
    qel::platform::MapDrive('Q', "");
  }

  // The program runs on its own after WinExec returns, so its record has to be polled for. Any
  // complete record of prog has at least two lines, path and directory; the trap has one. The
  // short sleep lets argument lines that follow arrive. On a timeout the caller compares whatever
  // is there.
  std::vector<std::string> Record() {
    WaitFor([&] {
      const auto lines = ReadLines(record_);
      return !lines.empty() && (lines[0] == "trap" || lines.size() >= 2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ReadLines(record_);
  }

  fs::path home_;
  TempFolder tmp_;
  fs::path record_;
};

TEST_F(WinExecTest, StartsTheProgramDirectlyWithItsArgumentsAndOurDirectory) {
  const fs::path root = fs::canonical(tmp_.Path());
  ASSERT_TRUE(SetCurrentDirectoryA("Q:\\plain\\"));
  EXPECT_EQ(fs::current_path(), root / "plain");
  struct Case {
    const char* commandLine;
    std::vector<std::string> record;
  };
  // The last case finds a bare name in the current directory, and $HOME and the backquotes arrive
  // unexpanded, which a shell would not allow.
  const Case cases[] = {
      {"\"Q:\\two words\\prog\"", {(root / "two words" / "prog").string(), (root / "plain").string()}},
      {"Q:\\two words\\prog", {"trap"}},  // unquoted: ends at the blank
      {"  prog \"x y\" $HOME;`id`",
       {(root / "plain" / "prog").string(), "[x y]", "[$HOME;`id`]", (root / "plain").string()}},
  };
  for (const Case& c : cases) {
    // Otherwise the wait could be satisfied by the previous case's record.
    fs::remove(record_);
    EXPECT_GT(WinExec(c.commandLine, SW_SHOW), 31u) << c.commandLine;
    EXPECT_EQ(Record(), c.record) << c.commandLine;
  }
  // Detached: nothing is left for this process to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // With children still running waitpid would return 0; ECHILD means there are none at all.
  EXPECT_EQ(errno, ECHILD);
}

// Descriptors opened without close-on-exec stay with the caller.
TEST_F(WinExecTest, StartedProgramInheritsOnlyTheStandardStreams) {
  constexpr int kInheritable = 100;
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // A descriptor made by dup2 has close-on-exec cleared, so a plain exec would pass it on. It must
  // stay open until WinExec has returned.
  ASSERT_EQ(::dup2(opened, kInheritable), kInheritable);
  ::close(opened);
  // The list is written to a .part file and then renamed, so once the record exists it is
  // complete.
  WriteFile(tmp_.Path() / "plain" / "fds",
            "#!/bin/sh\nfor fd in 0 1 2 " + std::to_string(kInheritable) +
                "; do [ -e /proc/$$/fd/$fd ] && echo \"[$fd]\"; done > '" + record_.string() +
                ".part'\nmv '" + record_.string() + ".part' '" + record_.string() + "'\n",
            fs::perms(0755));
  EXPECT_GT(WinExec("Q:\\plain\\fds", SW_SHOW), 31u);
  ::close(kInheritable);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(record_); }));
  // The standard streams that this process has (the loop's own output is
  // always there), and nothing else.
  std::vector<std::string> expected;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd == 1 || ::fcntl(fd, F_GETFD) >= 0) expected.push_back("[" + std::to_string(fd) + "]");
  }
  EXPECT_EQ(ReadLines(record_), expected);
}

TEST_F(WinExecTest, FailuresGiveWindowsCodes) {
  struct Case {
    const char* commandLine;
    UINT code;
  };
  // A missing file in an existing folder gives "file not found"; a missing folder, or a file used
  // as one, gives "path not found". These codes are all below 32, so they cannot be mistaken for
  // success.
  const Case cases[] = {
      {"\"Q:\\plain\\missing.exe\"", ERROR_FILE_NOT_FOUND},
      {"Q:\\nowhere\\prog", ERROR_PATH_NOT_FOUND},
      {"Q:\\plain\\prog\\sub", ERROR_PATH_NOT_FOUND},
      {"Q:\\plain\\noexec", ERROR_BAD_FORMAT},
      {"Q:\\plain\\data.txt", ERROR_BAD_FORMAT},  // executable bit, no executable format
      {"Q:\\plain", ERROR_BAD_FORMAT},
      {"\\\\server\\share\\prog", ERROR_PATH_NOT_FOUND},
      {"", ERROR_FILE_NOT_FOUND},
      {"\"\"", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Clears the code left by the previous case, which could otherwise pass for this one's.
    SetLastError(0);
    EXPECT_EQ(WinExec(c.commandLine, SW_SHOW), c.code) << c.commandLine;
    EXPECT_EQ(GetLastError(), c.code) << c.commandLine;
  }
  // noexec holds the recording script, so a record here would mean that it ran.
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(WinExecTest, SetCurrentDirectoryFailures) {
  const fs::path before = fs::current_path();
  struct Case {
    const char* path;
    DWORD error;
  };
  const Case cases[] = {
      {"Q:\\missing\\", ERROR_FILE_NOT_FOUND},
      {"Q:\\plain\\prog", 267},  // a file, not a folder
      {"", ERROR_INVALID_PARAMETER},
      {nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(SetCurrentDirectoryA(c.path));
    EXPECT_EQ(GetLastError(), c.error);
    // A failed call must leave the process where it was.
    EXPECT_EQ(fs::current_path(), before);
  }
}

}  // namespace
}  // namespace qel::test
