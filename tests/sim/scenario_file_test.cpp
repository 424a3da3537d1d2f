// Scenario files read safely: only regular files, never more than the limit,
// never waiting for a writer, and every error naming the file. Also when the
// file comes from QEL_SCENARIO, where the world reads it at start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/scenario.h"
#include "sim/world.h"

namespace qel::sim {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks how scenario files are opened, bounded and refused, and how the error names them. Each
// test gets a temporary folder of its own, made before it runs and removed with its contents after
// it, and small helpers put the files it needs there. The tests then call the loader directly, or
// through the World, and compare the message, which starts with "scenario", the path as it was
// passed, and the reason.
class ScenarioFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/qelsim-scenario-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the path is returned to a reader.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string Fifo() const {
    // Nothing opens the pipe for writing, so a loader that opened it in the ordinary blocking way
    // would hang here instead of failing.
    const std::string path = dir_ + "/pipe";
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  // A file one byte over the limit, most of it a hole.
  std::string OverTheLimit() const {
    const std::string path = dir_ + "/huge";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    // Extending with ftruncate sets the size without writing data, so a file past the limit costs
    // almost no disk space or time.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(limits::kMaxScenarioBytes + 1)), 0);
    ::close(fd);
    return path;
  }

  std::string dir_;
};

constexpr const char* kMinimal =
    R"({"adapters": [{"guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01"}]})";

TEST_F(ScenarioFileTest, OnlyARegularFileWithinTheLimitIsReadAndEveryErrorNamesTheFile) {
  struct Case {
    const char* name;
    std::string path;
    std::string what;  // follows "scenario <path>: "
  };
  const Case cases[] = {
      {"fifo", Fifo(), "not a regular file (it is a FIFO)"},
      {"folder", dir_, "not a regular file (it is a folder)"},
      {"endless device", "/dev/zero", "not a regular file (it is a character device)"},
      {"over the limit", OverTheLimit(), "larger than 16 MiB, the most a scenario file may hold"},
      {"missing", dir_ + "/none.json", "cannot read scenario file (No such file or directory)"},
      {"empty", Write("empty.json", ""), "empty: a scenario is a JSON object"},
      {"cut short", Write("short.json", "{\n  \"adapters\": [\n"), "line 3: the JSON ends early"},
      {"not JSON", Write("text.json", "{\n  \"adapters\": [x]}"), "line 2, column 16: not valid JSON"},
      {"two keys alike",
       Write("twice.json", R"({"adapters": [{"guid": "{11111111-2222-3333-4444-555555555555}",
                                "mac": "02:00:00:00:00:01", "mac": "02:00:00:00:00:02"}]})"),
       "$.adapters[0]: \"mac\" given twice"},
      {"a value of a wrong kind", Write("kind.json", R"({"adapters": {}})"),
       "$.adapters: expected an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScenarioData data;
    std::string error;
    EXPECT_FALSE(LoadScenarioFile(c.path, &data, &error));
    EXPECT_EQ(error, "scenario " + c.path + ": " + c.what);
    EXPECT_THAT(error, ::testing::Not(HasSubstr("json.exception")));
  }
  // A valid file must still load, or a loader that refused everything would pass the loop above.
  ScenarioData data;
  std::string error;
  EXPECT_TRUE(LoadScenarioFile(Write("good.json", kMinimal), &data, &error)) << error;
  EXPECT_EQ(data.adapters.size(), 1u);
}

TEST_F(ScenarioFileTest, TheWorldNamesTheFileItCouldNotLoad) {
  // The wording after the JSON path is left open here; the test pins the file name and the path of
  // the field.
  const std::string path = Write("broken.json", R"({"adapters": [{"guid": "{1-2}"}]})");
  std::string error;
  EXPECT_FALSE(World::Instance().LoadScenarioFile(path, &error));
  EXPECT_THAT(error, StartsWith("scenario " + path + ": $.adapters[0].guid: "));
  EXPECT_FALSE(World::Instance().LoadScenarioFile(dir_, &error));
  EXPECT_EQ(error, "scenario " + dir_ + ": not a regular file (it is a folder)");
}

}  // namespace
}  // namespace qel::sim
