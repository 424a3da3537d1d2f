// Every scenario example in the documentation loads: a complete scenario as
// it is, a part of one (a section, a variable, an array entry) in the place
// the format gives it. A typo in an example, or a change of the format that
// the examples did not follow, fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/world.h"
#include "test_paths.h"

namespace qel::sim {
namespace {

struct Example {
  int line = 0;
  std::string text;
};

std::vector<Example> JsonBlocks(const std::string& path) {
  std::ifstream in(path);
  std::vector<Example> blocks;
  bool inside = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!inside && line == "```json") {
      inside = true;
      blocks.push_back({number + 1, ""});
    } else if (inside && line == "```") {
      inside = false;
    } else if (inside) {
      blocks.back().text += line + "\n";
    }
  }
  return blocks;
}

constexpr const char* kAdapter =
    R"({"guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01")";

// The scenarios an example can stand in, in the places the format has.
std::vector<std::string> Placements(const std::string& example) {
  const std::string adapter = kAdapter;
  if (example.find_first_not_of(" \n") == example.find('"')) {
    // Members of an object: of the top level, an adapter or its variables.
    return {R"({"adapters": [)" + adapter + "}], " + example + "}",
            R"({"adapters": [)" + adapter + ", " + example + "}]}",
            R"({"adapters": [)" + adapter + R"(, "variables": {)" + example + "}}]}"};
  }
  std::vector<std::string> placements = {example};  // a whole scenario
  for (const char* key : {"faults", "peers", "bsscfg_variables", "stations", "frames",
                          "interfaces", "joined_bss", "vendor_elements"}) {
    placements.push_back(R"({"adapters": [)" + adapter + R"(, ")" + key + "\": [" + example + "]}]}");
  }
  for (const char* key : {"service_faults", "network_adapters", "device_nodes"})
    placements.push_back(R"({"adapters": [)" + adapter + R"(}], ")" + key + "\": [" + example + "]}");
  return placements;
}

TEST(ScenarioDocsTest, EveryExampleOfTheScenarioFormatLoads) {
  const std::vector<Example> examples = JsonBlocks(std::string(kDocsDir) + "/scenario.md");
  ASSERT_GE(examples.size(), 10u);
  for (const Example& example : examples) {
    SCOPED_TRACE("docs/scenario.md line " + std::to_string(example.line));
    std::vector<std::string> errors;
    bool loaded = false;
    for (const std::string& scenario : Placements(example.text)) {
      std::string error;
      if (World::Instance().LoadScenarioText(scenario, &error)) {
        loaded = true;
        break;
      }
      errors.push_back(error);
    }
    std::ostringstream why;
    for (const std::string& e : errors) why << "\n  " << e;
    EXPECT_TRUE(loaded) << "no placement loads:" << why.str();
  }
  World::Instance().Reset();
}

// The default scenario shown in the documentation is the embedded one.
TEST(ScenarioDocsTest, TheDocumentedDefaultScenarioIsTheEmbeddedOne) {
  const std::vector<Example> examples = JsonBlocks(std::string(kDocsDir) + "/scenario.md");
  bool found = false;
  for (const Example& example : examples) {
    found = found || example.text == std::string(World::DefaultScenarioText()) + "\n" ||
            example.text == std::string(World::DefaultScenarioText());
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace qel::sim
