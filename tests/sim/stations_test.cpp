// The driver's station answers ("sta_info", "autho_sta_list", the BSSID and
// signal strength commands) over the scenario's stations and joined BSSs.
#include <gtest/gtest.h>

#include <string>

#include "request_blocks.h"
#include "sim/ihv_service.h"

namespace qel::sim {
namespace {

using testing::BsscfgBuffer;
using testing::Bytes;
using testing::Client;
using testing::CommandBlock;
using testing::QueryBlock;
using testing::Reply;

// Command codes that CommandBlock puts in a request. The tests below read both, and check that
// setting kBssid is refused.
constexpr std::uint32_t kBssid = 0xFFE41437;
constexpr std::uint32_t kSignal = 0xFFE4149F;

// The expected values in the tests come from this text, so change them together. Stations 1, 2 and
// 4 share bsscfg 1 and only station 2 is marked unauthorized; station 3 sits alone on bsscfg 3.
// Bsscfg 2 has a joined BSS but no station, which gives the empty and not-found cases.
constexpr const char* kStationsScenario = R"({
  "adapters": [ { "guid": "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:00:00:00:00:01",
    "stations": [
      { "bsscfg": 1, "address": "02:aa:00:00:00:01", "idle": 7, "rssi": -45, "associated": 90 },
      { "bsscfg": 1, "address": "02:aa:00:00:00:02", "authorized": false },
      { "bsscfg": 3, "address": "02:aa:00:00:00:03", "elements_hex": "dd 00" },
      { "bsscfg": 1, "address": "02:aa:00:00:00:04", "elements": { "p2p": { "device_name": "x" } } }
    ],
    "joined_bss": [ { "bsscfg": 2, "bssid": "02:bb:00:00:00:01", "rssi": -80 } ] } ]
})";

// The world is one instance shared by the whole process, so SetUp loads the stations into it and
// TearDown resets it for the next test. client_ is a member, so it is constructed before SetUp
// loads the scenario and destroyed after TearDown.
class StationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(World::Instance().LoadScenarioText(kStationsScenario, &error)) << error;
  }
  void TearDown() override { World::Instance().Reset(); }

  static Bytes Address(std::uint8_t last) { return {0x02, 0xaa, 0, 0, 0, last}; }
  // The answer bytes of a successful query or command query.
  static Bytes Answer(const Reply& r, std::size_t header) {
    // r.returned counts from the start of the block, header included: a sta_info answer of 176
    // bytes behind a 16-byte header returns 192. Callers check r.error first, and pass 16 for a
    // query or 28 for a command.
    return Bytes(r.block.begin() + static_cast<std::ptrdiff_t>(header),
                 r.block.begin() + static_cast<std::ptrdiff_t>(r.returned));
  }

  Client client_;
};

TEST_F(StationsTest, StationRecordsAndTheAuthorizedList) {
  // sta_info: 160 bytes of parameters, the address first.
  Bytes params = Address(1);
  params.resize(160, 0);
  Reply r = client_.Send(QueryBlock(BsscfgBuffer("sta_info", 1, params)));
  ASSERT_EQ(r.error, ERROR_SUCCESS);
  const Bytes info = Answer(r, 16);
  ASSERT_EQ(info.size(), 176u);
  // One little-endian read covers two 16-bit fields, the version in the low half and the length in
  // the high half: 176 << 16 | 5 is 0x00B00005.
  EXPECT_EQ(ReadLe32(info, 0), 176u << 16 | 5u) << "version 5, length 176";
  EXPECT_EQ(ReadLe32(info, 8), 0x7u) << "associated, authenticated, authorized";
  EXPECT_EQ(ReadLe32(info, 12), 7u) << "idle seconds";
  EXPECT_EQ(Bytes(info.begin() + 16, info.begin() + 22), Address(1));
  EXPECT_EQ(ReadLe32(info, 44), 90u);
  EXPECT_EQ(static_cast<std::int32_t>(ReadLe32(info, 68)), -45);

  struct Refused {
    const char* what;
    std::uint32_t bsscfg;
    Bytes params;
    DWORD error;
  };
  // Address(1) exists, but on bsscfg 1, so asking through bsscfg 2 must not find it. A missing
  // address is a malformed request, not an unknown station, and has its own error.
  for (const Refused& c : {Refused{"other bsscfg", 2, Address(1), ERROR_NOT_FOUND},
                           Refused{"unknown", 1, Address(9), ERROR_NOT_FOUND},
                           Refused{"no address", 1, Bytes{}, ERROR_INVALID_PARAMETER}}) {
    SCOPED_TRACE(c.what);
    // Without a zero fill: the parameters are exactly what the test gives.
    EXPECT_EQ(client_.Send(QueryBlock(BsscfgBuffer("sta_info", c.bsscfg, c.params, 0))).error,
              c.error);
  }
  params = Address(2);
  params.resize(160, 0);
  r = client_.Send(QueryBlock(BsscfgBuffer("sta_info", 1, params)));
  ASSERT_EQ(r.error, ERROR_SUCCESS) << "a station that is not authorized has a record";
  // Compared with 0x7 for station 1, only the authorized bit, 0x4, is clear.
  EXPECT_EQ(ReadLe32(Answer(r, 16), 8), 0x3u);

  // autho_sta_list: count, then the authorized stations in their order.
  r = client_.Send(QueryBlock(BsscfgBuffer("autho_sta_list", 1, {}, 8192)));
  ASSERT_EQ(r.error, ERROR_SUCCESS);
  // A little-endian count of 2, then six bytes per address, 16 bytes in all. Station 2 is left out
  // as unauthorized and station 3 because it belongs to bsscfg 3.
  Bytes expected = {2, 0, 0, 0};
  for (std::uint8_t last : {std::uint8_t{1}, std::uint8_t{4}}) {
    const Bytes a = Address(last);
    expected.insert(expected.end(), a.begin(), a.end());
  }
  EXPECT_EQ(Answer(r, 16), expected);
  // A bsscfg without stations is no error here: the answer is a bare count of zero.
  r = client_.Send(QueryBlock(BsscfgBuffer("autho_sta_list", 2)));
  ASSERT_EQ(r.error, ERROR_SUCCESS);
  EXPECT_EQ(Answer(r, 16), (Bytes{0, 0, 0, 0}));

  // The elements of the stations' association requests are the IHV
  // service's records (class 1, flags 0x20) of their addresses.
  IhvService& ihv = World::Instance().DefaultAdapter().Ihv();
  // The lookup takes the address alone, without a bsscfg, and the bytes of "elements_hex" come
  // back unchanged.
  EXPECT_EQ(ihv.Records({0x02, 0xaa, 0, 0, 0, 3}),
            (std::vector<ElementRecord>{{1, 0x20, {0xdd, 0x00}}}));
  EXPECT_TRUE(ihv.Records({0x02, 0xaa, 0, 0, 0, 1}).empty());
  const auto records = ihv.Records({0x02, 0xaa, 0, 0, 0, 4});
  ASSERT_EQ(records.size(), 1u);
  const Bytes& p2p = records[0].elements;
  // Stops the test before the six-byte comparison could read past the end of a shorter record.
  ASSERT_GE(p2p.size(), 6u);
  // The second byte of an element counts what follows it, so size - 2 shows that the record is
  // exactly one vendor-specific element.
  EXPECT_EQ(Bytes(p2p.begin(), p2p.begin() + 6),
            (Bytes{0xdd, static_cast<std::uint8_t>(p2p.size() - 2), 0x50, 0x6f, 0x9a, 0x09}));
}

TEST_F(StationsTest, BssidAndSignalStrengthCommands) {
  Reply r = client_.Send(CommandBlock(true, kBssid, 2, Bytes(6, 0)));
  ASSERT_EQ(r.error, ERROR_SUCCESS);
  EXPECT_EQ(Answer(r, 28), (Bytes{0x02, 0xbb, 0, 0, 0, 1}));
  EXPECT_EQ(client_.Send(CommandBlock(true, kBssid, 1, Bytes(6, 0))).error,
            static_cast<DWORD>(ERROR_NOT_FOUND))
      << "bsscfg 1 joined no BSS";
  // Bsscfg 2 did answer the query above, so this refusal comes from the set direction alone.
  EXPECT_EQ(client_.Send(CommandBlock(false, kBssid, 2, Bytes(6, 0))).error,
            static_cast<DWORD>(ERROR_NOT_SUPPORTED));

  struct Case {
    const char* what;
    std::uint32_t bsscfg;
    Bytes station;
    DWORD error;
    std::int32_t rssi;
  };
  // The address may be a station or the joined BSS, but it must belong to the bsscfg that is
  // asked.
  for (const Case& c : {Case{"station", 1, Address(1), ERROR_SUCCESS, -45},
                        Case{"joined BSS", 2, {0x02, 0xbb, 0, 0, 0, 1}, ERROR_SUCCESS, -80},
                        Case{"station of another bsscfg", 2, Address(1), ERROR_NOT_FOUND, 0},
                        Case{"unknown", 1, Address(9), ERROR_NOT_FOUND, 0}}) {
    SCOPED_TRACE(c.what);
    // Four bytes for the signal strength, the address at offset 4, and two bytes of padding. The
    // answer has the same layout, with the strength filled in.
    Bytes payload(12, 0);
    std::copy(c.station.begin(), c.station.end(), payload.begin() + 4);
    r = client_.Send(CommandBlock(true, kSignal, c.bsscfg, payload));
    ASSERT_EQ(r.error, c.error);
    // A refused request has no answer to decode, so the rssi of 0 in those cases is never
    // compared.
    if (c.error != ERROR_SUCCESS) continue;
    const Bytes answer = Answer(r, 28);
    ASSERT_EQ(answer.size(), 12u);
    EXPECT_EQ(static_cast<std::int32_t>(ReadLe32(answer, 0)), c.rssi);
    EXPECT_EQ(Bytes(answer.begin() + 4, answer.begin() + 10), c.station);
  }
  // The address would occupy bytes 4 to 9, so a payload of 9 bytes cuts off its last byte.
  EXPECT_EQ(client_.Send(CommandBlock(true, kSignal, 1, Bytes(9, 0))).error,
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(StationsTest, ScenarioErrors) {
  // Leaves the adapter object open; each tail below adds one faulty list and closes the braces and
  // brackets.
  const std::string head = R"({"adapters": [{"guid": "{11111111-2222-3333-4444-555555555555}", "mac": "020000000001", )";
  const std::pair<std::string, std::string> invalid[] = {
      {R"("stations": [{"address": "02aa00000001"}]}]})", "$.adapters[0].stations[0]: missing \"bsscfg\""},
      {R"("stations": [{"bsscfg": 1, "address": "02aa00000001", "rssi": -129}]}]})",
       "$.adapters[0].stations[0].rssi: out of range"},
      {R"("stations": [{"bsscfg": 1, "address": "02aa00000001"}, {"bsscfg": 1, "address": "02aa00000001"}]}]})",
       "$.adapters[0].stations[1].address: two stations"},
      {R"("stations": [{"bsscfg": 1, "address": "02aa00000001", "elements": {}, "elements_hex": ""}]}]})",
       "$.adapters[0].stations[0]: give \"elements\" or \"elements_hex\""},
      {R"("joined_bss": [{"bsscfg": 2, "bssid": "02bb00000001"}, {"bsscfg": 2, "bssid": "02bb00000002"}]}]})",
       "$.adapters[0].joined_bss[1].bsscfg: this bsscfg joined a BSS already"},
      {R"("joined_bss": [{"bsscfg": 256, "bssid": "02bb00000001"}]}]})",
       "$.adapters[0].joined_bss[0].bsscfg: out of range"},
  };
  for (const auto& [tail, expected] : invalid) {
    std::string error;
    EXPECT_FALSE(World::Instance().LoadScenarioText(head + tail, &error)) << tail;
    // rfind with position 0 can match only at the start, so this is a prefix test: the path and
    // the first words must agree, and the message may go on.
    EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace qel::sim
