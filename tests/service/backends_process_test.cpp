// The two backends at the seam answer alike: one scripted sequence of calls
// (backend_script.cpp) run on the embedded world and through the shared
// service gives the same results and last errors and the same trace lines.
#include "service_fixture.h"

namespace qel::test::service {
namespace {

// A trace line without what differs between two runs by nature: the
// sequence number, the time, the thread and the process.
std::vector<std::string> Comparable(const fs::path& trace) {
  std::vector<std::string> lines;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string field;
    std::string kept;
    for (int i = 0; fields >> field; ++i) {
      if (i < 2 || field.rfind("tid=", 0) == 0 || field.rfind("pid=", 0) == 0) continue;
      kept += (kept.empty() ? "" : " ") + field;
    }
    lines.push_back(kept);
  }
  return lines;
}

TEST_F(SharedService, EmbeddedAndRemoteBackendsGiveTheSameResultsAndTrace) {
  StartService();
  Program remote({kBackendScriptProgram}, sandbox_.Dir() / "remote.out");
  ASSERT_EQ(remote.Wait(30s), 0) << remote.Output();
  const fs::path embeddedTrace = sandbox_.Dir() / "embedded-trace.log";
  Program embedded({kBackendScriptProgram}, sandbox_.Dir() / "embedded.out",
                   {"QEL_SIM=embedded", "QEL_TRACE=" + embeddedTrace.string()});
  ASSERT_EQ(embedded.Wait(30s), 0) << embedded.Output();

  // The script reached the world: its calls succeeded where they should.
  EXPECT_THAT(embedded.Output(), HasSubstr("open 0 negotiated=2"));
  EXPECT_THAT(embedded.Output(), HasSubstr("  interface "));
  EXPECT_THAT(embedded.Output(), HasSubstr("control query 0 "));
  EXPECT_THAT(embedded.Output(), HasSubstr("enum device 0 devinst="));
  EXPECT_EQ(remote.Output(), embedded.Output());

  const std::vector<std::string> viaService = Comparable(TracePath());
  const std::vector<std::string> inProcess = Comparable(embeddedTrace);
  EXPECT_GT(inProcess.size(), 30u);
  EXPECT_EQ(viaService.size(), inProcess.size());
  for (std::size_t i = 0; i < std::min(viaService.size(), inProcess.size()); ++i)
    EXPECT_EQ(viaService[i], inProcess[i]) << "trace line " << i + 1;
}

}  // namespace
}  // namespace qel::test::service
