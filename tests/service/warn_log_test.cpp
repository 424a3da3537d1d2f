// The service's log: the warnings of the start wait for the log and begin it,
// the start-up report keeps a bounded number of them, and the log never grows
// past its limit (the full one becomes qelsimd.log.1, both within twice the
// limit). The warnings' state is the process's, so one test walks through it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "warn.h"

namespace {

namespace fs = std::filesystem;
using namespace qel::sim::service;
using ::testing::HasSubstr;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ServiceLog, StartWarningsBeginTheLogWhichStaysWithinItsLimit) {
  char pattern[] = "/tmp/qelsimd-log-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path log = dir / "qelsimd.log";
  std::ofstream(log) << "qelsimd: the run before\n";
  // Standard error takes every line too; it is not what is tested here.
  const int savedErr = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);

  const unsigned long before = WarningCount();
  for (int i = 0; i < 40; ++i) Warn("start %d", i);
  std::string error;
  ASSERT_TRUE(OpenLog(log.string(), &error)) << error;
  EXPECT_EQ(LogPath(), log.string());
  EXPECT_EQ(Read(dir / "qelsimd.log.1"), "qelsimd: the run before\n");
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "qelsimd: start " + std::to_string(i) + "\n";
  expected += "qelsimd: 8 more warnings before this log was opened are left out\n";
  EXPECT_EQ(Read(log), expected);

  const auto early = TakeEarlyWarnings();
  ASSERT_EQ(early.size(), 33u);
  EXPECT_EQ(early.front(), "qelsimd: start 0\n");
  EXPECT_EQ(early.back(), "qelsimd: and 8 more warnings in " + log.string() + "\n");
  Warn("after the start");
  EXPECT_TRUE(TakeEarlyWarnings().empty());
  EXPECT_THAT(Read(log), HasSubstr("qelsimd: after the start\n"));

  // About 2.7 MiB of lines: the log starts again twice.
  const std::string filler(400, 'x');
  for (int i = 0; i < 7000; ++i) Warn("line %d %s", i, filler.c_str());
  ::dup2(savedErr, STDERR_FILENO);
  ::close(savedErr);
  ::close(null);
  EXPECT_EQ(WarningCount() - before, 40u + 1u + 7000u);
  const auto size = fs::file_size(log);
  const auto older = fs::file_size(dir / "qelsimd.log.1");
  EXPECT_LE(size, kMaxLogBytes);
  EXPECT_LE(older, kMaxLogBytes);
  EXPECT_GT(older, kMaxLogBytes - 512) << "a full log is at most one line short of the limit";
  const std::string text = Read(log);
  EXPECT_THAT(text, HasSubstr("qelsimd: line 6999 " + filler + "\n"));
  // Whole lines only: the log begins with one and ends with its newline.
  EXPECT_EQ(text.rfind("qelsimd: line ", 0), 0u);
  EXPECT_EQ(text.back(), '\n');
  fs::remove_all(dir);
}

}  // namespace
