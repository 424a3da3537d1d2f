// QEL_SCENARIO naming a file that cannot be read: the world starts empty and
// says why on standard error, naming the file. The world reads the variable
// once, when it is created, so each case runs in a child process (a death
// test), and no test of this program creates the world in the parent.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/world.h"

namespace qel::sim {
namespace {

void StartWith(const std::string& path) {
  ::setenv("QEL_SCENARIO", path.c_str(), 1);
  std::exit(World::Instance().Adapters().empty() ? 0 : 1);
}

TEST(StartupErrorTest, AStartUpScenarioThatCannotBeReadIsReportedWithItsPath) {
  char pattern[] = "/tmp/qelsim-startup-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string twice = dir + "/twice";
  std::ofstream(twice) << R"({"adapters": [], "adapters": []})";

  // The line begins with the name of the program that prints it.
  const std::string program = std::string(program_invocation_short_name) + ": ";
  EXPECT_EXIT(StartWith(fifo), ::testing::ExitedWithCode(0),
              program + "scenario " + fifo + ": not a regular file \\(it is a FIFO\\)");
  EXPECT_EXIT(StartWith(twice), ::testing::ExitedWithCode(0),
              program + "scenario " + twice + ": \\$: \"adapters\" given twice");
  EXPECT_EXIT(StartWith(dir), ::testing::ExitedWithCode(0),
              program + "scenario " + dir + ": not a regular file \\(it is a folder\\)");
  EXPECT_EXIT(StartWith("/dev/zero"), ::testing::ExitedWithCode(0),
              program + "scenario /dev/zero: not a regular file \\(it is a character device\\)");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qel::sim
