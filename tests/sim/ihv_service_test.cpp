// The simulated IHV service: its answers to the element list query (size
// refusal, data, malformed requests), the records it keeps, and its
// scenario section.
#include <gtest/gtest.h>

#include "request_blocks.h"
#include "sim/ihv_service.h"

namespace qel::sim {
namespace {

using testing::Bytes;
using testing::Client;

// Exercises the service that answers element list queries for a peer, by direct calls on the
// adapter's IhvService and by messages sent through WlanIhvControl. Records come from AddRecord,
// from discovered peers or from a scenario; BuildBlock lays them out, and Ask returns the reply in
// the buffer that carried the query. Word 24 of a message is the capacity on the way in and the
// answer's length on the way out. Growth and fault rules count queries as they arrive, so the
// order of the Ask calls decides the results.
const MacAddress kPeer = {0x02, 0x33, 0x00, 0x00, 0x00, 0x01};

struct ServiceReply {
  DWORD error;
  DWORD returned;
  Bytes block;
};

// The message is a copy that serves as both input and output, so the caller's bytes stay as they
// were. It is moved into the reply after the call, once its pointer is no longer needed.
ServiceReply Ask(const Client& client, Bytes message) {
  ServiceReply r{};
  r.error = WlanIhvControl(client.handle(), &World::DefaultAdapterGuid(),
                           wlan_ihv_control_type_service, static_cast<DWORD>(message.size()),
                           message.data(), static_cast<DWORD>(message.size()), message.data(),
                           &r.returned);
  r.block = std::move(message);
  return r;
}

class IhvServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { World::Instance().Reset(); }
  // Resetting afterwards too keeps a loaded scenario or leftover fault rules from reaching tests
  // that do not reset the world themselves.
  void TearDown() override { World::Instance().Reset(); }
  IhvService& Service() { return World::Instance().DefaultAdapter().Ihv(); }
};

TEST_F(IhvServiceTest, AnswersTheQueryWithTheBlockOrItsLength) {
  Client client;
  ASSERT_EQ(client.opened(), ERROR_SUCCESS);
  // Turned off so that the records added here are the whole list and the expected bytes can be
  // written out.
  Service().SetDiscoveredPeerRecords(false);
  ASSERT_TRUE(Service().AddRecord(kPeer, {1, 0x20, {0xDD, 0x02, 0xAA, 0xBB}}));
  ASSERT_TRUE(Service().AddRecord(kPeer, {2, 0x0101, {0x00, 0x01, 'x'}}));
  // Head: version 1, 2 records, 40 bytes of records; records padded to 4.
  const Bytes block = {1, 0, 0, 0, 2, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0,
                       20, 0, 0, 0, 0x20, 0, 1, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0xDD, 0x02, 0xAA, 0xBB,
                       20, 0, 0, 0, 0x01, 0x01, 2, 0, 3, 0, 0, 0, 16, 0, 0, 0, 0x00, 0x01, 'x', 0};
  EXPECT_EQ(IhvService::BuildBlock(Service().Records(kPeer)), block);

  ServiceReply r = Ask(client, IhvService::BuildQuery(kPeer, 0));
  EXPECT_EQ(r.error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(ReadLe32(r.block, 24), block.size());
  // A capacity of 55 is one byte short, which pins the boundary: the block is refused whole and
  // not cut to fit.
  r = Ask(client, IhvService::BuildQuery(kPeer, static_cast<std::uint32_t>(block.size() - 1)));
  EXPECT_EQ(r.error, ERROR_INSUFFICIENT_BUFFER);
  Service().SetOverflowError(ERROR_MORE_DATA);
  r = Ask(client, IhvService::BuildQuery(kPeer, 0));
  EXPECT_EQ(r.error, ERROR_MORE_DATA);

  r = Ask(client, IhvService::BuildQuery(kPeer, 100));
  ASSERT_EQ(r.error, ERROR_SUCCESS);
  EXPECT_EQ(r.returned, 28 + block.size());
  EXPECT_EQ(ReadLe32(r.block, 0), 0x00181000u) << "the head goes back as it came";
  EXPECT_EQ(ReadLe32(r.block, 24), block.size());
  EXPECT_EQ(Bytes(r.block.begin() + 28, r.block.begin() + 28 + 56), block);

  // A peer without records: length 0, which fits any capacity.
  r = Ask(client, IhvService::BuildQuery({9, 9, 9, 9, 9, 9}, 0));
  EXPECT_EQ(r.error, ERROR_SUCCESS);
  EXPECT_EQ(ReadLe32(r.block, 24), 0u);

  // Malformed requests: a head word, the query's length word, a capacity the
  // message has no room for, a message shorter than head and query.
  for (const auto& [at, value] : {std::pair<std::size_t, std::uint32_t>{0, 0x00181001}, {20, 15},
                                  {32, 17}, {24, 200}}) {
    // Built anew for each case, so one bad word does not carry over. A capacity of 200 fails
    // because the message was built with room for 100.
    Bytes message = IhvService::BuildQuery(kPeer, 100);
    WriteLe32(message, at, value);
    EXPECT_EQ(Ask(client, message).error, ERROR_INVALID_PARAMETER) << at;
  }
  // The 28-byte head and the 16-byte query make 44, so this message is one byte short.
  EXPECT_EQ(Ask(client, Bytes(43, 0)).error, ERROR_INVALID_PARAMETER);
}

TEST_F(IhvServiceTest, DiscoveredPeersGrowthAndFaults) {
  Client client;
  const Peer peer = World::Instance().DefaultAdapter().Peers().at(1);
  const auto records = Service().Records(peer.address);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (ElementRecord{1, 0x01, peer.beaconIes}));
  EXPECT_EQ(records[1], (ElementRecord{1, 0x02, peer.probeResponseIes}));

  // Asks with capacity 0, so the query is refused for peers with records, but word 24 still gives
  // the needed length. Refused queries advance the growth count too.
  const auto length = [&] { return ReadLe32(Ask(client, IhvService::BuildQuery(peer.address, 0)).block, 24); };
  const std::uint32_t before = length();
  Service().SetGrowth(10, 2);
  // Growth takes effect after a query is answered, so the first one still sees the old length. The
  // added element has 10 bytes behind a 2-byte id and length, which gives 16 + 12 = 28 per step.
  EXPECT_EQ(length(), before);
  EXPECT_EQ(length(), before + 28) << "16-byte record head, 12 element bytes";
  EXPECT_EQ(length(), before + 56);
  EXPECT_EQ(length(), before + 56) << "grew twice only";

  IeQueryFault refuse;
  refuse.peer = peer.address;
  refuse.skip = 1;
  refuse.times = 1;
  refuse.error = ERROR_NOT_SUPPORTED;
  Service().AddFault(refuse);
  // No peer is set, and the rule still applies to this one. Query 1 uses up the first rule's skip
  // and is answered by this rule, query 2 is refused by the first rule, and query 3 finds both
  // spent.
  IeQueryFault need;
  need.action = FaultAction::NeedLength;
  need.error = ERROR_MORE_DATA;
  need.length = 7;
  need.times = 1;
  Service().AddFault(need);
  ServiceReply r = Ask(client, IhvService::BuildQuery(peer.address, 1000));
  EXPECT_EQ(r.error, ERROR_MORE_DATA) << "the first rule lets one pass, the second acts";
  EXPECT_EQ(ReadLe32(r.block, 24), 7u);
  EXPECT_EQ(Ask(client, IhvService::BuildQuery(peer.address, 1000)).error, ERROR_NOT_SUPPORTED);
  EXPECT_EQ(Ask(client, IhvService::BuildQuery(peer.address, 1000)).error, ERROR_SUCCESS);
}

TEST_F(IhvServiceTest, ScenarioSection) {
  const std::string adapter =
      R"("guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01",
         "peers": [{"address": "02:00:00:00:00:09", "beacon_hex": "000161"}])";
  std::string error;
  // The peer has a beacon that would add a discovered record. With discovered_peers false, the one
  // configured record is the whole list.
  ASSERT_TRUE(World::Instance().LoadScenarioText(
      "{\"adapters\": [{" + adapter + R"(, "ihv_service": {
        "discovered_peers": false,
        "records": [{"peer": "02:00:00:00:00:09", "class": 1, "flags": "0x20", "elements": "dd 01 ff"}],
        "overflow_error": 234,
        "growth": {"bytes": 5, "times": 1},
        "faults": [{"peer": "02:00:00:00:00:09", "action": "truncate", "length": 20, "skip": 3}]}}]})",
      &error))
      << error;
  IhvService& service = World::Instance().DefaultAdapter().Ihv();
  const MacAddress peer = {2, 0, 0, 0, 0, 9};
  EXPECT_EQ(service.Records(peer), (std::vector<ElementRecord>{{1, 0x20, {0xDD, 0x01, 0xFF}}}));

  const struct {
    const char* section;
    const char* path;
  } bad[] = {
      {R"({"record": []})", "$.adapters[0].ihv_service: unknown key \"record\""},
      {R"({"records": [{"peer": "02:00:00:00:00:09", "class": 256, "flags": 1, "elements": ""}]})",
       "$.adapters[0].ihv_service.records[0].class: out of range"},
      {R"({"records": [{"peer": "02:00:00:00:00:09", "class": 1, "flags": 1}]})",
       "$.adapters[0].ihv_service.records[0]: missing \"elements\""},
      {R"({"overflow_error": 87})", "$.adapters[0].ihv_service.overflow_error: expected 122 or 234"},
      {R"({"growth": {"bytes": 254, "times": 1}})", "$.adapters[0].ihv_service.growth.bytes: out of range"},
      {R"({"faults": [{"action": "truncate"}]})", "$.adapters[0].ihv_service.faults[0]: missing \"length\""},
      {R"({"faults": [{"action": "need_length", "error": 31, "length": 1}]})",
       "$.adapters[0].ihv_service.faults[0].error: expected 122 or 234"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.section);
    EXPECT_FALSE(World::Instance().LoadScenarioText(
        "{\"adapters\": [{" + adapter + ", \"ihv_service\": " + c.section + "}]}", &error));
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test:
    // the message may go on after the expected text.
    EXPECT_EQ(error.rfind(c.path, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace qel::sim
