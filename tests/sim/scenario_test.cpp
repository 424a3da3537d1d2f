// Scenario files: what a valid one builds, how an invalid one is refused
// (naming the path), and Reset back to the start-up scenario.
#include <gtest/gtest.h>

#include "request_blocks.h"
#include "sim/guid_text.h"

namespace qel::sim {
namespace {

using testing::Bytes;
using testing::Client;
using testing::QueryBlock;
using testing::SetBlock;
using testing::U32Bytes;
using testing::VariableBuffer;

constexpr const char* kScenario = R"({
  "adapters": [
    { "guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01",
      "variables": {
        "ver": { "type": "text", "value": "1.0" },
        "qel_ndp2p": { "type": "u32", "value": "0x1" },
        "blob": { "type": "hex", "value": "de ad be ef" },
        "mask": { "type": "hex", "value": "0000", "size": 2, "readonly": true }
      },
      "bsscfg_variables": [ { "bsscfg": 1, "name": "chanspec", "type": "u32", "value": 4102 } ],
      "faults": [ { "framing": "query", "variable": "blob", "skip": 1, "times": 1,
                    "action": "refuse", "error": 31 } ] },
    { "guid": "{AAAAAAAA-2222-3333-4444-555555555555}", "mac": "02-00-00-00-00-02" }
  ],
  "service_faults": [ { "call": "WlanOpenHandle", "error": 5, "skip": 1, "times": 1 } ]
})";

class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override { World::Instance().Reset(); }
  void TearDown() override { World::Instance().Reset(); }
};

TEST_F(ScenarioTest, ValidScenarioBuildsAdaptersVariablesAndFaults) {
  std::string error;
  ASSERT_TRUE(World::Instance().LoadScenarioText(kScenario, &error)) << error;
  World& world = World::Instance();
  ASSERT_EQ(world.Adapters().size(), 2u);
  const GUID first = *ParseGuidText("{11111111-2222-3333-4444-555555555555}");
  Adapter& a = world.DefaultAdapter();
  EXPECT_EQ(a.Guid(), first);
  EXPECT_EQ(a.Mac(), (MacAddress{2, 0, 0, 0, 0, 1}));
  EXPECT_EQ(a.Variable("ver"), (Bytes{'1', '.', '0', 0}));
  EXPECT_EQ(a.Variable("qel_ndp2p"), U32Bytes(1));
  EXPECT_EQ(a.Variable("blob"), (Bytes{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(a.BsscfgVariable(1, "chanspec"), U32Bytes(4102));
  EXPECT_EQ(world.FindAdapter(*ParseGuidText("{AAAAAAAA-2222-3333-4444-555555555555}"))->Mac()[5], 2);
  EXPECT_EQ(world.FindAdapter(World::DefaultAdapterGuid()), nullptr);

  Client client;  // the first open passes the service rule
  ASSERT_EQ(client.opened(), ERROR_SUCCESS);
  HANDLE h = nullptr;
  DWORD negotiated = 0;
  EXPECT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &h), ERROR_ACCESS_DENIED);

  const auto blob = [&] { return client.Send(QueryBlock(VariableBuffer("blob")), first).error; };
  EXPECT_EQ(blob(), ERROR_SUCCESS);
  EXPECT_EQ(blob(), ERROR_GEN_FAILURE);
  EXPECT_EQ(blob(), ERROR_SUCCESS);
  // "u32" fixes the size at 4; "readonly" refuses sets.
  EXPECT_EQ(client.Send(SetBlock(VariableBuffer("qel_ndp2p", {1}, 0)), first).error,
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(client.Send(SetBlock(VariableBuffer("mask", {1, 1}, 0)), first).error,
            ERROR_NOT_SUPPORTED);
}

TEST_F(ScenarioTest, InvalidScenariosAreRefusedWithTheirPathAndChangeNothing) {
  const std::string adapter = R"("guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01")";
  struct Case {
    std::string json;
    std::string path;  // expected at the start of the error
  };
  const Case cases[] = {
      {"{", "$: not valid JSON"},
      {"[]", "$: expected an object"},
      {R"({"adapter": []})", "$: unknown key \"adapter\""},
      {R"({})", "$: missing \"adapters\""},
      {R"({"adapters": [{"guid": "11111111-2222-3333-4444-555555555555", "mac": "02:00:00:00:00:01"}]})",
       "$.adapters[0].guid"},
      {R"({"adapters": [{"guid": "{11111111-2222-3333-4444-55555555555G}", "mac": "02:00:00:00:00:01"}]})",
       "$.adapters[0].guid"},
      {"{\"adapters\": [{" + adapter + "}, {" + adapter + "}]}", "$.adapters[1].guid: two adapters"},
      {R"({"adapters": [{"guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:01"}]})",
       "$.adapters[0].mac"},
      {"{\"adapters\": [{" + adapter + R"(, "variables": {"x": {"type": "u32", "value": 4294967296}}}]})",
       "$.adapters[0].variables.x.value: out of range"},
      {"{\"adapters\": [{" + adapter + R"(, "variables": {"x": {"type": "u32", "value": -1}}}]})",
       "$.adapters[0].variables.x.value"},
      {"{\"adapters\": [{" + adapter + R"(, "variables": {"x": {"type": "hex", "value": "abc"}}}]})",
       "$.adapters[0].variables.x.value: not hexadecimal"},
      {"{\"adapters\": [{" + adapter + R"(, "variables": {"x": {"type": "float", "value": 1}}}]})",
       "$.adapters[0].variables.x.type"},
      {"{\"adapters\": [{" + adapter + R"(, "variables": {"x": {"type": "hex", "value": "00", "size": 2}}}]})",
       "$.adapters[0].variables.x.size"},
      {"{\"adapters\": [{" + adapter + R"(, "variables": {"a b": {"type": "u32", "value": 1}}}]})",
       "$.adapters[0].variables.a b: a variable name"},
      {"{\"adapters\": [{" + adapter + R"(, "bsscfg_variables": [{"bsscfg": 256, "name": "c", "type": "u32", "value": 1}]}]})",
       "$.adapters[0].bsscfg_variables[0].bsscfg: out of range"},
      {"{\"adapters\": [{" + adapter + R"(, "faults": [{"action": "explode"}]}]})",
       "$.adapters[0].faults[0].action"},
      {"{\"adapters\": [{" + adapter + R"(, "faults": [{"action": "truncate"}]}]})",
       "$.adapters[0].faults[0]: missing \"length\""},
      {"{\"adapters\": [{" + adapter + R"(, "faults": [{"action": "need_length", "error": 5, "length": 1}]}]})",
       "$.adapters[0].faults[0].error"},
      {"{\"adapters\": [{" + adapter + R"(, "faults": [{"action": "refuse", "variable": "v", "command": 1}]}]})",
       "$.adapters[0].faults[0]: a rule names"},
      {R"({"adapters": [], "service_faults": [{"call": "CreateFileW", "error": 5}]})",
       "$.service_faults[0].call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string error;
    EXPECT_FALSE(World::Instance().LoadScenarioText(c.json, &error));
    EXPECT_EQ(error.rfind(c.path, 0), 0u) << error;
    ASSERT_NE(World::Instance().FindAdapter(World::DefaultAdapterGuid()), nullptr);
  }
  std::string error;
  EXPECT_FALSE(World::Instance().LoadScenarioFile("/nonexistent/scenario.json", &error));
  EXPECT_NE(error.find("/nonexistent/scenario.json"), std::string::npos);
}

TEST_F(ScenarioTest, ResetRestoresTheStartUpScenarioAndKeepsHandlesOpen) {
  Client client;
  ASSERT_EQ(client.opened(), ERROR_SUCCESS);
  Adapter& a = World::Instance().DefaultAdapter();
  a.SetU32Variable("qel_ndp2p", 1);
  FaultRule all;
  a.AddFault(all);
  World::Instance().FailWlanAllocation(1);
  EXPECT_EQ(client.Send(QueryBlock(VariableBuffer("ver"))).error, ERROR_GEN_FAILURE);
  ASSERT_FALSE(World::Instance().GetTrace().Records().empty());

  World::Instance().Reset();
  EXPECT_TRUE(World::Instance().GetTrace().Records().empty());
  void* block = WlanAllocateMemory(8);
  EXPECT_NE(block, nullptr);
  WlanFreeMemory(block);
  const auto r = client.Send(QueryBlock(VariableBuffer("qel_ndp2p")));
  ASSERT_EQ(r.error, ERROR_SUCCESS);
  EXPECT_EQ(ReadLe32(r.block, 16), 0u);
}

}  // namespace
}  // namespace qel::sim
