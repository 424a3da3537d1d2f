// Scenario files: what a valid one builds, how an invalid one is refused
// (naming the path), and Reset back to the start-up scenario.
#include <gtest/gtest.h>

#include "request_blocks.h"
#include "sim/guid_text.h"
#include "sim/vendor_elements.h"

namespace qel::sim {
namespace {

using testing::Bytes;
using testing::Client;
using testing::QueryBlock;
using testing::SetBlock;
using testing::U32Bytes;
using testing::VariableBuffer;

// Loads scenario JSON and checks what it builds or the message that refuses it. The ScenarioTest
// cases load into the World that the whole process shares, then look at its adapters directly or
// send request blocks through a Client, as a program using the driver would. The ScenarioChecks
// cases parse into a local ScenarioData and leave the World alone. Refusals are written as tables
// of JSON and expected error, and the helpers that paste JSON together leave it to the caller to
// supply commas.
constexpr const char* kFullScenario = R"({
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

// The World is a singleton, so variables, faults, trace and the loaded scenario outlive a test.
// Reset before the body removes what an earlier test left, and Reset after it does the same for
// tests that do not use this fixture.
class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override { World::Instance().Reset(); }
  void TearDown() override { World::Instance().Reset(); }
};

// Checks each part of kFullScenario twice where it can: as stored state, read from the adapter,
// and as behaviour, through calls a client makes. The calls that meet a fault rule depend on their
// order, because the rules count calls.
TEST_F(ScenarioTest, ValidScenarioBuildsAdaptersVariablesAndFaults) {
  std::string error;
  ASSERT_TRUE(World::Instance().LoadScenarioText(kFullScenario, &error)) << error;
  World& world = World::Instance();
  ASSERT_EQ(world.Adapters().size(), 2u);
  const GUID first = *ParseGuidText("{11111111-2222-3333-4444-555555555555}");
  // The default adapter of a loaded scenario is the first one listed here, not the one with
  // World::DefaultAdapterGuid().
  Adapter& a = world.DefaultAdapter();
  EXPECT_EQ(a.Guid(), first);
  EXPECT_EQ(a.Mac(), (MacAddress{2, 0, 0, 0, 0, 1}));
  // A "text" value is stored with a closing NUL, so "1.0" takes four bytes.
  EXPECT_EQ(a.Variable("ver"), (Bytes{'1', '.', '0', 0}));
  // A "u32" value may be written as text in hexadecimal; "0x1" is stored as the four little-endian
  // bytes 01 00 00 00.
  EXPECT_EQ(a.Variable("qel_ndp2p"), U32Bytes(1));
  EXPECT_EQ(a.Variable("blob"), (Bytes{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(a.BsscfgVariable(1, "wpa_auth"), U32Bytes(128));
  // The second adapter writes its MAC with dashes instead of colons, and both forms must be read
  // alike.
  EXPECT_EQ(world.FindAdapter(*ParseGuidText("{AAAAAAAA-2222-3333-4444-555555555555}"))->Mac()[5], 2);
  // Loading replaces the adapters instead of adding to them, so the adapter of the start-up
  // scenario can no longer be found.
  EXPECT_EQ(world.FindAdapter(World::DefaultAdapterGuid()), nullptr);

  Client client;  // the first open passes the service rule
  ASSERT_EQ(client.opened(), ERROR_SUCCESS);
  HANDLE h = nullptr;
  DWORD negotiated = 0;
  // The service rule has skip 1 and times 1: the client's open above was the one skipped, and this
  // second open gets error 5, ERROR_ACCESS_DENIED. Another WlanOpenHandle before this line would
  // use the rule up and make this one succeed.
  EXPECT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &h), ERROR_ACCESS_DENIED);

  // Each call of this lambda sends one query and so moves the rule on "blob" one step: skip 1 lets
  // the first through, times 1 refuses the second with error 31, ERROR_GEN_FAILURE, and the third
  // succeeds because the rule is spent.
  const auto blob = [&] { return client.Send(QueryBlock(VariableBuffer("blob")), first).error; };
  EXPECT_EQ(blob(), ERROR_SUCCESS);
  EXPECT_EQ(blob(), ERROR_GEN_FAILURE);
  EXPECT_EQ(blob(), ERROR_SUCCESS);
  // "u32" fixes the size at 4; "readonly" refuses sets.
  EXPECT_EQ(client.Send(SetBlock(VariableBuffer("qel_ndp2p", {1}, 0)), first).error,
            ERROR_INVALID_PARAMETER);
  // Two bytes are the size "mask" was given, so the size cannot be the reason for the refusal, and
  // "readonly" is. The size argument 0 turns off the zero fill, which would otherwise be sent as
  // part of the value.
  EXPECT_EQ(client.Send(SetBlock(VariableBuffer("mask", {1, 1}, 0)), first).error,
            ERROR_NOT_SUPPORTED);
}

// Each case breaks one rule of the format and is refused through the World, so that two things can
// be checked: the error starts with the place of the fault, and the scenario loaded before is
// still in force.
TEST_F(ScenarioTest, InvalidScenariosAreRefusedWithTheirPathAndChangeNothing) {
  // Members without the braces around them, so that a case can add more members to the same
  // adapter object before closing it.
  const std::string adapter = R"("guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01")";
  struct Case {
    std::string json;
    std::string path;  // expected at the start of the error
  };
  // Several values sit just past an edge: 4294967296 is 2^32, one more than a u32 holds; "abc" has
  // an odd number of digits; the device name has 33 characters. In the ill-formed UTF-8 case 70
  // characters come before byte C3, which opens a two-byte sequence at column 71; 28 cannot
  // continue it, so the error is at column 72. Those two bytes stand in an ordinary literal
  // because a raw string does not process escapes.
  const Case cases[] = {
      {"{", "line 1: the JSON ends early"},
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
       "line 1, column 72: not valid JSON"},  // ill-formed UTF-8
      {R"({"adapters": [], "adapter_list_growth": {"adapters": 1001, "calls": 1}})",
       "$.adapter_list_growth.adapters: out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string error;
    EXPECT_FALSE(World::Instance().LoadScenarioText(c.json, &error));
    // With start position 0, rfind can match at the very start and nowhere else, so this is a test
    // for a prefix. The rest of the message is free to change.
    EXPECT_EQ(error.rfind(c.path, 0), 0u) << error;
    // None of the cases uses the start-up adapter's GUID, so finding that adapter shows that the
    // refused scenario did not replace the world, even in part. It is an ASSERT because after a
    // wrong replacement the later cases would prove nothing.
    ASSERT_NE(World::Instance().FindAdapter(World::DefaultAdapterGuid()), nullptr);
  }
  std::string error;
  // A file that cannot be opened is refused through the same interface, and its name has to be in
  // the message.
  EXPECT_FALSE(World::Instance().LoadScenarioFile("/nonexistent/scenario.json", &error));
  EXPECT_NE(error.find("/nonexistent/scenario.json"), std::string::npos);
}

constexpr const char* kGuidAndMac =
    R"("guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01")";

// `members` goes straight after the "mac" member, so it is either empty or starts with a comma. It
// lands in the same object as "guid" and "mac", which lets a test repeat one of those keys on
// purpose.
std::string OneAdapter(const std::string& members) {
  return std::string(R"({"adapters": [{)") + kGuidAndMac + members + "}]}";
}

// First checks the default values and their constraints on a minimal adapter, then loads a second
// scenario to see how "variables" changes those defaults.
TEST_F(ScenarioTest, AnAdapterWithOnlyGuidAndMacHasTheDocumentedDriverVariables) {
  std::string error;
  ASSERT_TRUE(World::Instance().LoadScenarioText(OneAdapter(""), &error)) << error;
  Adapter& a = World::Instance().DefaultAdapter();
  const std::string version = "7.35.180.11 (r1) QV-DRV";
  Bytes versionBytes(version.begin(), version.end());
  // The string's iterators leave out its terminator, while the driver's text variables end in a
  // NUL, so it is added by hand.
  versionBytes.push_back(0);
  EXPECT_EQ(a.Variable("ver"), versionBytes);
  EXPECT_EQ(a.Variable("qel_ndp2p"), U32Bytes(0));
  EXPECT_EQ(a.Variable("p2p_dev"), U32Bytes(1));
  EXPECT_EQ(a.Variable("event_msgs"), Bytes(16, 0));
  EXPECT_EQ(a.Variable("scb_probe"), (Bytes{0x3c, 0, 0, 0, 0x0a, 0, 0, 0, 5, 0, 0, 0}));

  // With their constraints: read-only, fixed sizes.
  Client client;
  ASSERT_EQ(client.opened(), ERROR_SUCCESS);
  const GUID guid = a.Guid();
  // The value has the four bytes of a u32, so the refusal comes from the variable being read-only.
  // A wrong size gives ERROR_INVALID_PARAMETER instead, as the next check shows.
  EXPECT_EQ(client.Send(SetBlock(VariableBuffer("p2p_dev", U32Bytes(2), 0)), guid).error,
            ERROR_NOT_SUPPORTED);
  // The default is 16 bytes long and the size is fixed: 15 bytes are refused here and 16 accepted
  // below. Both buffers are built without zero fill, since the fill would change the length being
  // tested.
  EXPECT_EQ(client.Send(SetBlock(VariableBuffer("event_msgs", Bytes(15, 0), 0)), guid).error,
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(client.Send(SetBlock(VariableBuffer("event_msgs", Bytes(16, 1), 0)), guid).error,
            ERROR_SUCCESS);

  // A variable given replaces its default; null removes it.
  ASSERT_TRUE(World::Instance().LoadScenarioText(
      OneAdapter(R"(, "variables": {"ver": {"type": "text", "value": "2.0"}, "p2p_dev": null})"),
      &error))
      << error;
  // The second load replaced the adapters, so the adapter is fetched again and `a` is not used
  // from here on.
  Adapter& b = World::Instance().DefaultAdapter();
  EXPECT_EQ(b.Variable("ver"), (Bytes{'2', '.', '0', 0}));
  // A null removes the variable altogether, which reads as no value and not as an empty one.
  // "qel_ndp2p", which the scenario does not mention, keeps its default.
  EXPECT_EQ(b.Variable("p2p_dev"), std::nullopt);
  EXPECT_EQ(b.Variable("qel_ndp2p"), U32Bytes(0));
}

// The driver model computes these variables from other sections of the scenario, so a stored value
// under the same name would compete with that state. The error has to send the writer to the
// section that does set it.
TEST_F(ScenarioTest, VariablesThatTheDriverModelAnswersItselfAreRefused) {
  struct Case {
    const char* name;
    const char* section;
  };
  const Case cases[] = {
      {"ampdumac", "link_params"},       {"wme_tx_params", "link_params"},
      {"ampdu_retry_limit_tid", "link_params"}, {"chanspec", "link_params"},
      {"p2p_vndr_ie", "vendor_elements"}, {"p2p_if", "interfaces"},
      {"sta_info", "stations"},           {"autho_sta_list", "stations"},
  };
  // Each name is tried in both places a variable can be given. The explanation is the same and the
  // path differs: "variables" is keyed by name, giving $.adapters[0].variables.chanspec, while
  // "bsscfg_variables" is an array, giving its index and the "name" member.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = std::string("set in \"") + c.section + "\", not as a variable";
    std::string error;
    EXPECT_FALSE(World::Instance().LoadScenarioText(
        OneAdapter(std::string(R"(, "variables": {")") + c.name +
                   R"(": {"type": "hex", "value": "00"}})"),
        &error));
    EXPECT_EQ(error, std::string("$.adapters[0].variables.") + c.name + ": " + want);
    EXPECT_FALSE(World::Instance().LoadScenarioText(
        OneAdapter(std::string(R"(, "bsscfg_variables": [{"bsscfg": 1, "name": ")") + c.name +
                   R"(", "type": "hex", "value": "00"}])"),
        &error));
    EXPECT_EQ(error, "$.adapters[0].bsscfg_variables[0].name: " + want);
  }
  // Every variable the driver model answers with a handler of its own is
  // among them, so that a new one cannot be given as a stored variable.
  World::Instance().Reset();
  // The names come from the adapter itself and not from the table above, so a handler added to the
  // model without a matching refusal in the scenario checker fails here.
  for (const std::string& name : World::Instance().DefaultAdapter().VariableHandlerNames()) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_FALSE(World::Instance().LoadScenarioText(
        OneAdapter(R"(, "variables": {")" + name + R"(": {"type": "hex", "value": "00"}})"),
        &error));
    // This loop knows the handler's name but not its section, so it looks for the common end of
    // the message.
    EXPECT_NE(error.find("not as a variable"), std::string::npos) << error;
  }
}

// Follows vendor elements from the JSON into the per-bsscfg lists, then out through the driver's
// own query, and last through the refusals of malformed elements and of a list that is too long.
TEST_F(ScenarioTest, VendorElementsFillTheDriversListsPerBsscfg) {
  std::string error;
  ASSERT_TRUE(World::Instance().LoadScenarioText(OneAdapter(R"(, "vendor_elements": [
      {"flags": 3, "element": "dd 05 00 11 22 01 02"},
      {"bsscfg": 1, "flags": "0x10", "element": "dd 03 50 6f 9a"},
      {"flags": 1, "element": "dd 04 00 11 22 07"} ])"),
                                                 &error))
      << error;
  VendorElementList& list = World::Instance().DefaultAdapter().VendorElements();
  // The list holds the element without its ID and length bytes: "dd 05 00 11 22 01 02" is kept as
  // the five bytes from 00 on. An entry without "bsscfg" goes to bsscfg 0, and the order of the
  // scenario is kept even with an entry for bsscfg 1 between the two.
  EXPECT_EQ(list.Elements(0), (std::vector<VendorElement>{{3, {0x00, 0x11, 0x22, 0x01, 0x02}},
                                                         {1, {0x00, 0x11, 0x22, 0x07}}}));
  EXPECT_EQ(list.Elements(1), (std::vector<VendorElement>{{0x10, {0x50, 0x6f, 0x9a}}}));

  // The driver answers them: a get of bsscfg 0's list with flag 1 finds both.
  Client client;
  ASSERT_EQ(client.opened(), ERROR_SUCCESS);
  // The parameters of the get are the flag mask as four bytes and then the element ID 221.
  Bytes params = U32Bytes(1);
  params.push_back(221);
  const auto r = client.Send(QueryBlock(VariableBuffer("p2p_vndr_ie", params)),
                             World::Instance().DefaultAdapter().Guid());
  ASSERT_EQ(r.error, ERROR_SUCCESS);
  // Offset 16 is where the payload starts, behind the four 32-bit words that QueryBlock writes.
  // The count is 2 because the flags 3 and 1 both contain bit 1; the element with flags 0x10
  // belongs to bsscfg 1.
  EXPECT_EQ(ReadLe32(r.block, 16), 2u);

  std::string many = R"(, "vendor_elements": [)";
  // Makes 65 entries, one more than a bsscfg may hold. Indices start at 0, so the entry refused is
  // the one at index 64.
  for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + R"({"flags": 1, "element": "dd 03 00 11 22"})";
  many += "]";
  struct Case {
    std::string members;
    std::string error;
  };
  // Two of the cases differ in a way that is easy to miss: "dd 04 00 11 22" declares 4 bytes and
  // has 3, while "dd 02 00 11" has a correct length byte but is too short for the 3 bytes of an
  // OUI.
  const Case cases[] = {
      {R"(, "vendor_elements": [{"flags": 1, "element": "dc 03 00 11 22"}])",
       "$.adapters[0].vendor_elements[0].element: a vendor element has ID 221 (dd)"},
      {R"(, "vendor_elements": [{"flags": 1, "element": "dd 04 00 11 22"}])",
       "$.adapters[0].vendor_elements[0].element: the length byte says 4, the element has 3 bytes behind it"},
      {R"(, "vendor_elements": [{"flags": 1, "element": "dd 02 00 11"}])",
       "$.adapters[0].vendor_elements[0].element: an element has its ID, its length and at least the 3 bytes of an OUI"},
      {R"(, "vendor_elements": [{"element": "dd 03 00 11 22"}])",
       "$.adapters[0].vendor_elements[0]: missing \"flags\""},
      {R"(, "vendor_elements": [{"flags": 1, "element": "dd 03 00 11 22", "bsscfg": 256}])",
       "$.adapters[0].vendor_elements[0].bsscfg: out of range (at most 255)"},
      {many, "$.adapters[0].vendor_elements[64]: more than 64 elements on bsscfg 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_FALSE(World::Instance().LoadScenarioText(OneAdapter(c.members), &error));
    EXPECT_EQ(error, c.error);
  }
}

// A reader that puts members into a map would quietly keep one of the two values, so repeated keys
// have to be noticed during reading. The path in the error is that of the object holding both
// keys, and the key itself follows in quotes.
TEST_F(ScenarioTest, AKeyGivenTwiceInAnyObjectIsRefusedWithItsPath) {
  struct Case {
    std::string json;
    std::string error;
  };
  // The last case checks that indices are followed through nested arrays: the repeated "ssid" is
  // in the second peer of the second adapter, so the path has index 1 twice. Its adapters also
  // share a MAC, and the error is still the repeated key.
  const Case cases[] = {
      {R"({"adapters": [], "adapters": []})", "$: \"adapters\" given twice"},
      {OneAdapter(R"(, "mac": "02:00:00:00:00:02")"), "$.adapters[0]: \"mac\" given twice"},
      {OneAdapter(R"(, "variables": {"x": {"type": "u32", "value": 1, "value": 2}})"),
       "$.adapters[0].variables.x: \"value\" given twice"},
      {OneAdapter(R"(, "variables": {"x": {"type": "u32", "value": 1}, "x": {"type": "u32", "value": 2}})"),
       "$.adapters[0].variables: \"x\" given twice"},
      {R"({"adapters": [{"guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01"},
                       {"guid": "{21111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01",
                        "peers": [{"address": "02:00:00:00:00:09"},
                                  {"address": "02:00:00:00:00:08", "elements": {"ssid": "a", "ssid": "b"}}]}]})",
       "$.adapters[1].peers[1].elements: \"ssid\" given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string error;
    EXPECT_FALSE(World::Instance().LoadScenarioText(c.json, &error));
    EXPECT_EQ(error, c.error);
  }
}

// Two hosts "a" and "b" (and "c", "d"), without adapters, and `members` after
// them at the top level.
std::string FourHostsAnd(const std::string& members) {
  // `members` follows the closing bracket of "hosts", so it starts with a comma. The hosts have no
  // adapters, which leaves the rule under test as the one thing that can be refused.
  return R"({"hosts": [{"name": "a", "adapters": []}, {"name": "b", "adapters": []},
                       {"name": "c", "adapters": []}, {"name": "d", "adapters": []}])" +
         members + "}";
}

// Each rule of the format's checker, refused with the JSON path of what
// breaks it; and beside each, the valid neighbour that must still load.
TEST(ScenarioChecks, EachRuleIsRefusedWithItsPathAndItsValidNeighbourLoads) {
  // ParseScenario fills a local ScenarioData, so these cases do not change the World and need no
  // fixture to reset it.
  struct Case {
    std::string json;
    std::string error;  // "" when the scenario is valid
  };
  // The largest 64-bit value, 2^64 - 1. It appears both as the bound quoted in the seed errors and
  // as a seed that must load, which fails if the number passes through a double on the way.
  const std::string u64 = "18446744073709551615";
  // A value of the wrong kind and a value too large give different messages: for "at_ms", text,
  // 1.5 and -1 get "expected a whole number", and 86400001, one past the limit, gets "out of
  // range". A number written as 1e3 counts as a fraction and is refused although it equals 1000.
  // Text is accepted for codes such as "error", "flags" and "if_type" but not for counts such as
  // "times" or "mtu"; as a code "0x100000000" is 2^32, one too many.
  const Case cases[] = {
      // A host is in at most one group at a time.
      {FourHostsAnd(R"(, "groups": [{"hosts": ["a", "b"]}, {"hosts": ["c", "a"]}])"),
       "$.groups[1].hosts[1]: host \"a\" is in a group already ($.groups[0]); a host is in at "
       "most one group at a time"},
      {FourHostsAnd(R"(, "groups": [{"hosts": ["a", "b"]}, {"hosts": ["b", "c"]}])"),
       "$.groups[1].hosts[0]: host \"b\" is in a group already ($.groups[0]); a host is in at "
       "most one group at a time"},
      {FourHostsAnd(R"(, "groups": [{"hosts": ["a", "a"]}])"),
       "$.groups[0].hosts: a group of host \"a\" with itself"},
      {FourHostsAnd(R"(, "groups": [{"hosts": ["a", "b"]}, {"hosts": ["c", "d"]}],
                       "timeline": [{"at_ms": 5, "disconnect": {"hosts": ["a", "b"]}},
                                    {"at_ms": 6, "connect": {"hosts": ["a", "c"]}}])"),
       ""},
      // A pair loss rule: two different hosts, one rule per pair in either order.
      {FourHostsAnd(R"(, "medium": {"pair_loss": [{"hosts": ["b", "b"], "loss_rate": 0.5}]})"),
       "$.medium.pair_loss[0].hosts: a pair of host \"b\" with itself"},
      {FourHostsAnd(R"(, "medium": {"pair_loss": [{"hosts": ["a", "b"], "loss_rate": 0.5},
                                                 {"hosts": ["a", "c"], "loss_rate": 0.5},
                                                 {"hosts": ["b", "a"], "loss_rate": 0.1}]})"),
       "$.medium.pair_loss[2].hosts: a second rule for the pair b and a (the first is "
       "$.medium.pair_loss[0])"},
      {FourHostsAnd(R"(, "medium": {"pair_loss": [{"hosts": ["a", "b"], "loss_rate": 0.5},
                                                 {"hosts": ["a", "b"], "loss_rate": 0.5}]})"),
       "$.medium.pair_loss[1].hosts: a second rule for the pair a and b (the first is "
       "$.medium.pair_loss[0])"},
      {FourHostsAnd(R"(, "medium": {"pair_loss": [{"hosts": ["a", "b"], "loss_rate": 0.5},
                                                 {"hosts": ["c", "b"], "loss_rate": 0.5}]})"),
       ""},
      // Numbers are numbers: text only where the format says a code may be text.
      {FourHostsAnd(R"(, "timeline": [{"at_ms": "1000", "move": {"host": "a", "position": [1, 1]}}])"),
       "$.timeline[0].at_ms: expected a whole number from 0 to 86400000"},
      {FourHostsAnd(R"(, "timeline": [{"at_ms": 1.5, "move": {"host": "a", "position": [1, 1]}}])"),
       "$.timeline[0].at_ms: expected a whole number from 0 to 86400000"},
      {FourHostsAnd(R"(, "timeline": [{"at_ms": -1, "move": {"host": "a", "position": [1, 1]}}])"),
       "$.timeline[0].at_ms: expected a whole number from 0 to 86400000"},
      {FourHostsAnd(R"(, "timeline": [{"at_ms": 86400001, "move": {"host": "a", "position": [1, 1]}}])"),
       "$.timeline[0].at_ms: out of range (at most 86400000)"},
      {FourHostsAnd(R"(, "medium": {"seed": 1.5})"), "$.medium.seed: expected a whole number from 0 to " + u64},
      {FourHostsAnd(R"(, "medium": {"seed": "7"})"), "$.medium.seed: expected a whole number from 0 to " + u64},
      {FourHostsAnd(R"(, "medium": {"seed": 1e3})"), "$.medium.seed: expected a whole number from 0 to " + u64},
      {FourHostsAnd(R"(, "medium": {"seed": )" + u64 + "}"), ""},
      {OneAdapter(R"(, "faults": [{"action": "refuse", "variable": "v", "times": "1"}])"),
       "$.adapters[0].faults[0].times: expected -1 (no end) or a whole number from 0 to 1000000000"},
      {OneAdapter(R"(, "faults": [{"action": "refuse", "variable": "v", "skip": 0.5}])"),
       "$.adapters[0].faults[0].skip: expected -1 (no end) or a whole number from 0 to 1000000000"},
      {OneAdapter(R"(, "faults": [{"action": "refuse", "variable": "v", "times": -1, "error": "0x1F"}])"), ""},
      {OneAdapter(R"(, "faults": [{"action": "refuse", "variable": "v", "error": 1.5}])"),
       "$.adapters[0].faults[0].error: expected a whole number from 0 to 4294967295 (or its text, "
       "decimal or \"0x\" hexadecimal)"},
      {OneAdapter(R"(, "faults": [{"action": "refuse", "variable": "v", "error": "0x100000000"}])"),
       "$.adapters[0].faults[0].error: out of range (at most 4294967295)"},
      {OneAdapter(R"(, "faults": [{"action": "refuse", "variable": "v", "error": "0x1G"}])"),
       "$.adapters[0].faults[0].error: not a number: \"0x1G\""},
      {OneAdapter(R"(, "vendor_elements": [{"flags": "0x10", "element": "dd 03 00 11 22", "bsscfg": "1"}])"),
       "$.adapters[0].vendor_elements[0].bsscfg: expected a whole number from 0 to 255"},
      {OneAdapter(R"(, "peers": [{"address": "02:00:00:00:00:09", "rssi": -40.5}])"),
       "$.adapters[0].peers[0].rssi: expected a whole number from -128 to 127"},
      {OneAdapter(R"(, "peers": [{"address": "02:00:00:00:00:09", "elements": {"channel": "6"}}])"),
       "$.adapters[0].peers[0].elements.channel: expected a whole number from 0 to 255"},
      {OneAdapter(R"(, "stations": [{"bsscfg": 1, "address": "02:00:00:00:00:09", "idle": "3"}])"),
       "$.adapters[0].stations[0].idle: expected a whole number from 0 to 4294967295"},
      {R"({"adapters": [], "network_adapters": [{"name": "x", "mtu": "1500"}]})",
       "$.network_adapters[0].mtu: expected a whole number from 0 to 4294967295"},
      {R"({"adapters": [], "network_adapters": [{"name": "x", "mtu": 1500, "if_type": "0x47"}]})", ""},
      {R"({"adapters": [], "adapter_list_growth": {"adapters": "1", "calls": 1}})",
       "$.adapter_list_growth.adapters: expected a whole number from 0 to 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ScenarioData data;
    std::string error;
    // The expected error doubles as the expected result: an empty one means the parse must
    // succeed. The comparison below then also requires that a successful parse leaves no message
    // behind.
    EXPECT_EQ(ParseScenario(c.json, &data, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
}

// A scenario of `events` timeline events of two hosts.
std::string TimelineOf(std::size_t events) {
  std::string text = R"({"hosts": [{"name": "a", "adapters": []}, {"name": "b", "adapters": []}],
                         "timeline": [)";
  for (std::size_t i = 0; i < events; ++i) {
    text += i == 0 ? "" : ",";
    text += R"({"at_ms": 1, "move": {"host": "a", "position": [1, 2]}})";
  }
  // The caller cuts this ending off by length: without the last two characters the list is still
  // open, and without the last one the top-level object is. A change to the closing text has to be
  // matched there.
  return text + "]}";
}

// The checks that need no more than what was read are applied while it is
// read: a list over its limit is refused at its first entry too many, so
// what follows it is never read (here: text that is not JSON at all).
TEST(ScenarioChecks, ListsOverTheirLimitAndDeepNestingAreRefusedWhileReading) {
  std::string deep = R"({"adapters": [], "x": )";
  // The top-level object is level 1 and the first bracket, at $.x, level 2, so the 32nd bracket is
  // the first at level 33. Its path is $.x followed by 31 times [0], which deepPath spells out;
  // the remaining 8 brackets must not be reached.
  for (int i = 0; i < 40; ++i) deep += "[";
  std::string deepPath = "$.x";
  for (int i = 0; i < 31; ++i) deepPath += "[0]";
  std::string longList = R"({"adapters": [], "x": [0)";
  // With the 0 already in the text this makes 16385 entries, one over the limit for a list. "x" is
  // not a key of the format, so the general limit has to apply before unknown keys are refused.
  for (int i = 0; i < 16384; ++i) longList += ",0";
  std::string adapters = R"({"hosts": [{"name": "a", "adapters": [)";
  // The 17 adapters share one GUID and have no MAC, but the expected error is the count. The limit
  // is therefore applied before the checks that need complete adapters; the hosts below, all named
  // "h", rely on the same order.
  for (int i = 0; i < 17; ++i)
    adapters += std::string(i == 0 ? "" : ",") + R"({"guid": "{11111111-2222-3333-4444-555555555555}"})";
  std::string hosts = R"({"hosts": [)";
  for (int i = 0; i < 1025; ++i) hosts += std::string(i == 0 ? "" : ",") + R"({"name": "h"})";
  std::string pairRules = R"({"adapters": [], "medium": {"pair_loss": [)";
  for (int i = 0; i < 513; ++i) pairRules += i == 0 ? "{}" : ",{}";
  // Appended to texts that are already over a limit. If the parser went on reading, it would
  // report invalid JSON with a line and column, so getting the limit's message proves that it
  // stopped before this point.
  const std::string notJson = " this is not JSON";
  struct Case {
    std::string json;
    std::string error;
  };
  // The limits are tested from both sides where it is cheap: 1024 events load and 1025 do not. The
  // list of 260000 events is about 14.5 million bytes, and must be refused for its count like the
  // short one. In the "timeline" case the first list, of 1000 events, is valid, so the second key
  // is what gets refused. 1e999 is well-formed JSON but too large for a double.
  const Case cases[] = {
      {TimelineOf(1024), ""},
      {TimelineOf(1025), "$.timeline: more than 1024 timeline events"},
      {TimelineOf(1025).substr(0, TimelineOf(1025).size() - 2) + notJson,
       "$.timeline: more than 1024 timeline events"},
      {TimelineOf(260000), "$.timeline: more than 1024 timeline events"},
      {hosts + notJson, "$.hosts: more than 1024 hosts"},
      {adapters + notJson, "$.hosts[0].adapters: more than 16 adapters"},
      {longList + notJson, "$.x: more than 16384 entries, the most any list of a scenario holds"},
      {deep + notJson, deepPath + ": nested deeper than 32 levels"},
      {pairRules + notJson,
       "$.medium.pair_loss: more than 512 pair loss rules"},
      // A key given twice is refused where it stands, also after a long list.
      {TimelineOf(1000).substr(0, TimelineOf(1000).size() - 1) + R"(, "timeline": [])" + notJson,
       "$: \"timeline\" given twice"},
      {R"({"adapters": [], "x": [1, 2, 1e999]})", "$.x[2]: a number beyond the range of any field"},
  };
  for (const Case& c : cases) {
    // Some of these texts run to millions of characters, so a failure shows the start of the JSON
    // and not all of it.
    SCOPED_TRACE(c.json.substr(0, 120));
    ScenarioData data;
    std::string error;
    EXPECT_EQ(ParseScenario(c.json, &data, &error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
}

// One peer uses both ways of giving elements: raw hex for the beacon, which must come out byte for
// byte, and named fields for the probe response, which the scenario code has to encode.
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
  // The lengths follow from the parts. Device info is 6 address + 2 config methods + 8 device type
  // + 1 count + 4 name header + 3 name = 24 bytes. The P2P element is 4 bytes of OUI and type + 5
  // of capability + 3 of attribute header + 24 = 36. Attribute lengths are little-endian (24, 0),
  // but the config methods and the name's length are big-endian (0x00, 0x03). The scenario gives
  // no capability and no device address: the first gets a default, the second is the peer's own
  // address.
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

// Changes one thing of each kind that Reset must undo, namely a variable, a fault rule, a pending
// allocation failure and the trace, then checks each of them. The client is opened before Reset
// and used after it, which shows that its handle survives.
TEST_F(ScenarioTest, ResetRestoresTheStartUpScenarioAndKeepsHandlesOpen) {
  Client client;
  ASSERT_EQ(client.opened(), ERROR_SUCCESS);
  Adapter& a = World::Instance().DefaultAdapter();
  a.SetU32Variable("qel_ndp2p", 1);
  // A rule with none of its fields set names no framing, variable or command, so it applies to the
  // query of "ver" below.
  FaultRule all;
  a.AddFault(all);
  // Arms a failure for WlanAllocateMemory; if Reset left it pending, the allocation further down
  // would return null.
  World::Instance().FailWlanAllocation(1);
  EXPECT_EQ(client.Send(QueryBlock(VariableBuffer("ver"))).error, ERROR_GEN_FAILURE);
  // Without this check the empty trace after Reset would prove nothing, since it might have been
  // empty all along.
  ASSERT_FALSE(World::Instance().GetTrace().Records().empty());

  World::Instance().Reset();
  EXPECT_TRUE(World::Instance().GetTrace().Records().empty());
  void* block = WlanAllocateMemory(8);
  EXPECT_NE(block, nullptr);
  WlanFreeMemory(block);
  // Sent on the handle opened before Reset. Success means that the handle is still valid and the
  // fault rule gone, and the value 0 that the variable set to 1 above is back at its start-up
  // value.
  const auto r = client.Send(QueryBlock(VariableBuffer("qel_ndp2p")));
  ASSERT_EQ(r.error, ERROR_SUCCESS);
  EXPECT_EQ(ReadLe32(r.block, 16), 0u);
}

}  // namespace
}  // namespace qel::sim
