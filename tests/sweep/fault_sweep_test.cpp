// Every scripted use of the exports, swept with one injected failure per
// run (FaultSweep.h). Each script is one test; its summary (runs, failures
// injected per step) is printed and kept as test properties.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "FaultSweep.h"
#include "InternalTestSupport.h"

namespace qel::sweep {
namespace {

// Runs when googletest registers the parameterized tests, after static initialisation, so the
// script registrars of the other source files have already added their scripts. Only the name is
// the test parameter; the test body looks the script up again by it.
std::vector<std::string> ScriptNames() {
  std::vector<std::string> names;
  for (const Script& s : Scripts()) names.push_back(s.name);
  return names;
}

class FaultSweepTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { qel::wlanapi::test::ExpectLoaded(); }
};

TEST_P(FaultSweepTest, EveryFailureGivesItsCodeAndLeavesNothingBehind) {
  const Script* script = nullptr;
  for (const Script& s : Scripts()) {
    if (s.name == GetParam()) script = &s;
  }
  ASSERT_NE(script, nullptr);
  const SweepSummary summary = SweepScript(*script);
  std::size_t faults = 0;
  std::string perStep;
  for (const auto& [step, n] : summary.faultsPerStep) {
    faults += n;
    perStep += " " + step + "=" + std::to_string(n);
    RecordProperty("faults:" + step, std::to_string(n));
  }
  RecordProperty("runs", std::to_string(summary.runs));
  std::string perClass;
  for (const auto& [kind, n] : summary.faultsPerClass) {
    // A class can have failures counted without an entry in runsPerClass; its run count is then
    // printed as 0.
    const auto runs = summary.runsPerClass.find(kind);
    perClass += "\n  " + kind + ": " + std::to_string(runs != summary.runsPerClass.end() ? runs->second : 0) +
                " runs, " + std::to_string(n) + " failures injected";
    RecordProperty("faults-of-class:" + kind, std::to_string(n));
  }
  std::printf("[sweep] %s: %zu runs, %zu failures injected:%s%s\n%s", script->name.c_str(),
              summary.runs, faults, perStep.c_str(), perClass.c_str(), summary.cleanRun.c_str());
  // Guards against an empty pass: a script that returned early or reached no injection point could
  // otherwise succeed without testing a failure. It comes last, so the summary is printed either
  // way.
  EXPECT_GT(faults, 0u) << "the script met no failure point";
}

// The script's name becomes the test's suffix, so names must be unique and made of letters, digits
// and underscores; googletest rejects others.
INSTANTIATE_TEST_SUITE_P(Scripts, FaultSweepTest, ::testing::ValuesIn(ScriptNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

}  // namespace
}  // namespace qel::sweep
