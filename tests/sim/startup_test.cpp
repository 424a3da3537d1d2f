// Start-up from the environment: QEL_SCENARIO names the scenario file the
// world is created from, QEL_TRACE the file every call is appended to. Both
// are set before the world exists (before main).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "request_blocks.h"
#include "sim/guid_text.h"

namespace qel::sim {
namespace {

using testing::Client;
using testing::QueryBlock;
using testing::VariableBuffer;

struct Files {
  std::string dir;
  std::string scenario;
  std::string trace;
  Files() {
    char tmpl[] = "/tmp/qelsim-startup-XXXXXX";
    dir = ::mkdtemp(tmpl);
    scenario = dir + "/scenario.json";
    trace = dir + "/trace.log";
    std::ofstream(scenario) << R"({"adapters": [{"guid": "{0A0B0C0D-1111-2222-3333-444455556666}",
      "mac": "02:aa:bb:cc:dd:ee", "variables": {"ver": {"type": "text", "value": "9.9"}}}]})";
    ::setenv("QEL_SCENARIO", scenario.c_str(), 1);
    ::setenv("QEL_TRACE", trace.c_str(), 1);
  }
  ~Files() {
    std::remove(scenario.c_str());
    std::remove(trace.c_str());
    ::rmdir(dir.c_str());
  }
};
const Files g_files;

TEST(StartupTest, WorldComesFromTheScenarioFileAndTracesToTheFile) {
  World& world = World::Instance();
  EXPECT_EQ(world.StartupError(), "");
  const GUID guid = *ParseGuidText("{0A0B0C0D-1111-2222-3333-444455556666}");
  ASSERT_EQ(world.Adapters().size(), 1u);
  EXPECT_EQ(world.DefaultAdapter().Guid(), guid);

  {
    Client client;
    ASSERT_EQ(client.opened(), ERROR_SUCCESS);
    EXPECT_EQ(client.Send(QueryBlock(VariableBuffer("ver")), guid).error, ERROR_SUCCESS);
  }
  world.DefaultAdapter().SetVariable("ver", {});
  world.Reset();  // back to the file's scenario, not the embedded one
  EXPECT_EQ(world.DefaultAdapter().Variable("ver"), (testing::Bytes{'9', '.', '9', 0}));

  std::ifstream in(g_files.trace);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" WlanOpenHandle handle=0x"), std::string::npos) << lines[0];
  // The query line carries the exact bytes sent and the answer.
  std::istringstream words(lines[1]);
  std::vector<std::string> w;
  for (std::string word; words >> word;) w.push_back(word);
  ASSERT_EQ(w.size(), 13u) << lines[1];
  // The calling process names itself.
  EXPECT_EQ(w[3], "pid=" + std::to_string(::getpid()));
  EXPECT_EQ(w[4], "WlanIhvControl");
  EXPECT_EQ(w[6], "if={0A0B0C0D-1111-2222-3333-444455556666}");
  EXPECT_EQ(w[7], "type=driver");
  EXPECT_EQ(w[8].substr(0, 43), "in=3fdafeff2615e4ff10010000deceadab76657200");
  EXPECT_EQ(w[8].size(), 3u + 2u * 272u);
  EXPECT_EQ(w[9], "ret=0");
  EXPECT_EQ(w[10], "returned=20");
  EXPECT_EQ(w[11], "out=3fdafeff2615e4ff10010000deceadab392e3900");
  EXPECT_NE(lines[2].find(" WlanCloseHandle "), std::string::npos);
}

}  // namespace
}  // namespace qel::sim
