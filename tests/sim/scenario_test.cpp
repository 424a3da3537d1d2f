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
      "bsscfg_variables": [ { "bsscfg": 1, "name": "wpa_auth", "type": "u32", "value": 128 } ],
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
  EXPECT_EQ(a.BsscfgVariable(1, "wpa_auth"), U32Bytes(128));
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
      {"{\"adapters\": [{" + adapter + R"(, "peers": [{"address": "02:00:00:00:00:09", "rssi": -300}]}]})",
       "$.adapters[0].peers[0].rssi: out of range"},
      {"{\"adapters\": [{" + adapter + R"(, "peers": [{"address": "02:00:00:00:00:09", "beacon_hex": "00", "beacon": {}}]}]})",
       "$.adapters[0].peers[0]: give"},
      {"{\"adapters\": [{" + adapter + R"(, "peers": [{"address": "02:00:00:00:00:09", "elements": {"p2p": {"device_name": "123456789012345678901234567890123"}}}]}]})",
       "$.adapters[0].peers[0].elements: a P2P device name"},
      {"{\"adapters\": [{" + adapter + R"(, "peers": [{"address": "02:00:00:00:00:09", "elements": {"wfd": {"port": 1}}}]}]})",
       "$.adapters[0].peers[0].elements.wfd: unknown key"},
      {"{\"adapters\": [{" + adapter + R"(, "interfaces": [{"mac": "02:00:00:00:00:09"}]}]})",
       "$.adapters[0].interfaces[0]: missing \"bsscfg\""},
      {"{\"adapters\": [{" + adapter + R"(, "discovery_duration_ms": -2}]})",
       "$.adapters[0].discovery_duration_ms: out of range"},
      {"{\"adapters\": [{" + adapter + R"(, "network_address": "00 01 02 03 04 05 06 07 08"}]})",
       "$.adapters[0].network_address: more than 8 bytes"},
      {R"({"adapters": [], "network_adapters": [{"wireless_adapter": 0}]})",
       "$.network_adapters[0].wireless_adapter: no adapter"},
      {std::string(R"({"adapters": [], "network_adapters": [{"name": "x", "friendly_name": ")") +
           "\xC3\x28" + R"("}]})",
       "$: not valid JSON"},  // ill-formed UTF-8
      {R"({"adapters": [], "adapter_list_growth": {"adapters": 1001, "calls": 1}})",
       "$.adapter_list_growth.adapters: out of range"},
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

TEST_F(ScenarioTest, PeersTakeRawOrStructuredElements) {
  std::string error;
  ASSERT_TRUE(World::Instance().LoadScenarioText(R"({"adapters": [{
      "guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01",
      "discovery_duration_ms": -1,
      "peers": [{ "address": "02:00:00:00:00:09", "rssi": -60,
                  "beacon_hex": "dd 03 01 02 03",
                  "probe_response": { "ssid": "DIRECT-zz", "channel": 11,
                                      "p2p": { "device_name": "Cam", "config_methods": "0x0080",
                                               "primary_device_type": "0004 0050f204 0001" },
                                      "extra": "dd0150" } }] }]})", &error)) << error;
  const auto peers = World::Instance().DefaultAdapter().Peers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].rssi, -60);
  EXPECT_EQ(peers[0].beaconIes, (Bytes{0xdd, 3, 1, 2, 3}));
  const Bytes expected = {
      0, 9, 'D', 'I', 'R', 'E', 'C', 'T', '-', 'z', 'z',  // SSID
      3, 1, 11,                                           // DS parameter set
      221, 36, 0x50, 0x6F, 0x9A, 0x09,                    // P2P element
      2, 2, 0, 0x25, 0x00,                                // capability attribute
      13, 24, 0,                                          // device info attribute
      2, 0, 0, 0, 0, 9,                                   // device address
      0x00, 0x80,                                         // config methods
      0x00, 0x04, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01,     // primary device type
      0,                                                  // no secondary types
      0x10, 0x11, 0x00, 0x03, 'C', 'a', 'm',              // device name
      0xdd, 0x01, 0x50};                                  // extra
  EXPECT_EQ(peers[0].probeResponseIes, expected);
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
