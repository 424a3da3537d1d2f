// The driver's link parameters: retry limits per access category and per TID,
// "ampdumac", each bsscfg's listen channel record and chanspec, and the
// scenario section that sets them.
#include <gtest/gtest.h>

#include "request_blocks.h"

namespace qel::sim {
namespace {

using testing::BsscfgBuffer;
using testing::Bytes;
using testing::Client;
using testing::CommandBlock;
using testing::QueryBlock;
using testing::SetBlock;
using testing::U32Bytes;
using testing::VariableBuffer;

// Sends raw request blocks through a client to the simulated world's default adapter and checks
// the answer bytes, the error codes and the values then held by that adapter's LinkParameters.
// Driver requests and direct access through params() reach the same state, so a value written one
// way is read back the other way. The world is a process-wide singleton, so it is reset around
// each test. The last test replaces the world with scenario texts, both accepted and refused.
constexpr std::uint32_t kListen = link::kListenChannelCommand;

class LinkParamsTest : public ::testing::Test {
 protected:
  // client_ is a fixture member, so it is constructed before this reset runs. The assertion ends a
  // test early if the client did not open, since each later answer would fail for that reason
  // alone.
  void SetUp() override {
    World::Instance().Reset();
    ASSERT_EQ(client_.opened(), ERROR_SUCCESS);
  }
  void TearDown() override { World::Instance().Reset(); }
  // Looks the adapter up on each call. Call it again after loading a scenario instead of keeping a
  // reference from before the load.
  LinkParameters& params() { return World::Instance().DefaultAdapter().LinkParams(); }
  // The answer bytes of a successful query or command query.
  Bytes Answer(const testing::Reply& r, std::size_t header) {
    // Expectations, not assertions: gtest's ASSERT macros need a function returning void. A failed
    // reply yields empty bytes, so the caller's comparison fails too instead of reading a short
    // block.
    EXPECT_EQ(r.error, ERROR_SUCCESS);
    if (r.error != ERROR_SUCCESS || r.returned < header) return {};
    return Bytes(r.block.begin() + static_cast<long>(header),
                 r.block.begin() + static_cast<long>(r.returned));
  }
  Client client_;
};

TEST_F(LinkParamsTest, RetryVariablesAnswerAndCheckTheirSets) {
  // The default scenario's adapter aggregates in hardware.
  EXPECT_EQ(Answer(client_.Send(QueryBlock(VariableBuffer("ampdumac"))), 16), U32Bytes(3));
  // This variable can be read but not set, so the refusal is "not supported" even though the value
  // is well formed, and the 3 stays.
  EXPECT_EQ(client_.Send(SetBlock(VariableBuffer("ampdumac", U32Bytes(0), 0))).error,
            ERROR_NOT_SUPPORTED);
  EXPECT_EQ(params().AmpduMac(), 3u);

  // Four groups of six bytes, 24 in all. Index 12, changed below, is the first byte of the third
  // group, so a set that reached only the first group would be noticed.
  const Bytes defaults = {7, 3, 4, 2, 0, 0, 7, 3, 4, 2, 0, 0, 7, 3, 4, 2, 0, 0, 7, 3, 4, 2, 0, 0};
  EXPECT_EQ(Answer(client_.Send(QueryBlock(VariableBuffer("wme_tx_params"))), 16), defaults);
  Bytes changed = defaults;
  changed[12] = 9;
  // One byte short of the 24 the variable needs.
  EXPECT_EQ(client_.Send(SetBlock(VariableBuffer("wme_tx_params", Bytes(23, 1), 0))).error,
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(client_.Send(SetBlock(VariableBuffer("wme_tx_params", changed, 0))).error, ERROR_SUCCESS);
  const link::WmeTxParams stored = params().Wme();
  EXPECT_EQ(Bytes(stored.begin(), stored.end()), changed);

  // Per TID: read with the TID as parameter (plainly or on bsscfg 0), set as
  // a {TID, limit} pair.
  params().SetTidRetryLimit(3, 11);
  // Only the first parameter byte selects the TID. The 0xEE after it is overwritten in the answer
  // by the limit, 11.
  EXPECT_EQ(Answer(client_.Send(QueryBlock(BsscfgBuffer("ampdu_retry_limit_tid", 0, {3, 0xEE}))), 16),
            (Bytes{3, 11}));
  // A one-byte parameter still gets the two-byte pair. TID 6 was not set, so it has the default
  // limit 5.
  EXPECT_EQ(Answer(client_.Send(QueryBlock(VariableBuffer("ampdu_retry_limit_tid", {6}))), 16),
            (Bytes{6, 5}));
  struct Refusal {
    const char* what;
    Bytes block;
    DWORD error;
  };
  // Each block has a single thing wrong. TID 3 is valid, so bsscfg 1 is what is refused, and {2,
  // 9, 0} is the pair accepted below plus one extra byte.
  const Refusal refusals[] = {
      {"TID 8", QueryBlock(BsscfgBuffer("ampdu_retry_limit_tid", 0, {8})), ERROR_INVALID_PARAMETER},
      {"bsscfg 1", QueryBlock(BsscfgBuffer("ampdu_retry_limit_tid", 1, {3})), ERROR_NOT_SUPPORTED},
      {"set of 3 bytes", SetBlock(VariableBuffer("ampdu_retry_limit_tid", {2, 9, 0}, 0)),
       ERROR_INVALID_PARAMETER},
      {"set of TID 9", SetBlock(VariableBuffer("ampdu_retry_limit_tid", {9, 9}, 0)),
       ERROR_INVALID_PARAMETER},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(client_.Send(r.block).error, r.error);
  }
  EXPECT_EQ(client_.Send(SetBlock(VariableBuffer("ampdu_retry_limit_tid", {2, 9}, 0))).error,
            ERROR_SUCCESS);
  // TID 2 has the limit set by request, TID 3 the one set directly, and the other six still have
  // the default.
  for (std::size_t tid = 0; tid < 8; ++tid) {
    EXPECT_EQ(params().TidRetryLimit(tid), tid == 2 ? 9 : tid == 3 ? 11 : 5) << tid;
  }
}

TEST_F(LinkParamsTest, ChanspecValidity) {
  struct Case {
    std::uint32_t chanspec;
    bool valid;
  };
  // The low byte is the channel: 0xD024 ends in 0x24, channel 36, while 0xD025 would be 37, which
  // is no 20 MHz channel. At 40 and 80 MHz it is the centre, so 0xD826 (38) spans channels 36 and
  // 40. 0x11006 has the valid 0x1006 in its low 16 bits, so the check must see the full 32-bit
  // value before any narrowing.
  const Case cases[] = {
      {0x1001, true},    {0x1006, true},    {0x100E, true},  {0x100F, false},  // 2.4 GHz, 20 MHz
      {0x1000, false},   {0x1106, false},                                      // channel 0, sideband at 20 MHz
      {0x1803, true},    {0x190B, true},    {0x1802, false},                   // 2.4 GHz, 40 MHz
      {0xD024, true},    {0xD0A5, true},    {0xD025, false}, {0xD00E, false},  // 5 GHz, 20 MHz
      {0xD826, true},    {0xD926, true},    {0xDA26, false},                   // 5 GHz, 40 MHz
      {0xE02A, true},    {0xE39B, true},    {0xE024, false},                   // 5 GHz, 80 MHz
      {0x5006, false},   {0x9006, false},   {0x2006, false}, {0x11006, false}, // bands, widths, range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link::ValidChanspec(c.chanspec), c.valid) << std::hex << c.chanspec;
  }
  // A 20 MHz specification composed for a channel names the channel's band.
  struct Composed {
    std::uint8_t channel;
    std::uint16_t chanspec;
  };
  for (const Composed c : {Composed{1, 0x1001}, Composed{6, 0x1006}, Composed{14, 0x100E},
                           Composed{36, 0xD024}, Composed{165, 0xD0A5}}) {
    // The cast to int makes a failure print the channel as a number; a uint8_t would print as a
    // character.
    EXPECT_EQ(link::Chanspec20(c.channel), c.chanspec) << int{c.channel};
    EXPECT_TRUE(link::ValidChanspec(link::Chanspec20(c.channel))) << int{c.channel};
  }
}

TEST_F(LinkParamsTest, ChannelsPerBsscfg) {
  // Defaults: bsscfg 0 on channel 1 listening on 11, bsscfg 1 on 6 and 6.
  EXPECT_EQ(Answer(client_.Send(QueryBlock(BsscfgBuffer("chanspec", 0))), 16), U32Bytes(0x1001));
  // Without a bsscfg index the variable answers for bsscfg 0.
  EXPECT_EQ(Answer(client_.Send(QueryBlock(VariableBuffer("chanspec"))), 16), U32Bytes(0x1001));
  EXPECT_EQ(Answer(client_.Send(QueryBlock(BsscfgBuffer("chanspec", 1))), 16), U32Bytes(0x1006));
  // A command's answer starts at byte 28, not 16 as for a variable. The six zero bytes make room
  // for the record, whose channel is at index 4.
  EXPECT_EQ(Answer(client_.Send(CommandBlock(true, kListen, 0, Bytes(6, 0))), 28),
            (Bytes{'X', 'X', 4, 81, 11, 1}));
  EXPECT_EQ(Answer(client_.Send(CommandBlock(true, kListen, 1, Bytes(6, 0))), 28),
            (Bytes{'X', 'X', 4, 81, 6, 1}));

  EXPECT_EQ(client_.Send(SetBlock(BsscfgBuffer("chanspec", 1, U32Bytes(0xD024), 0))).error,
            ERROR_SUCCESS);
  EXPECT_EQ(params().Bsscfg(1)->chanspec, 0xD024);
  EXPECT_EQ(params().Bsscfg(0)->chanspec, 0x1001) << "each bsscfg has its own";
  const Bytes record = {'D', 'E', 4, 81, 1, 0};
  // The record is stored byte for byte, and its channel 1 differs from the default 11, which the
  // check after the refusals relies on.
  EXPECT_EQ(client_.Send(CommandBlock(false, kListen, 0, record)).error, ERROR_SUCCESS);
  const link::ListenRecord listen = params().Bsscfg(0)->listen;
  EXPECT_EQ(Bytes(listen.begin(), listen.end()), record);

  struct Refusal {
    const char* what;
    Bytes block;
    DWORD error;
  };
  // Malformed values give "invalid parameter", an absent bsscfg "not supported". The bytes {6,
  // 0x10} are the valid 0x1006 in little-endian order, so only their length is wrong.
  const Refusal refusals[] = {
      {"chanspec of no channel", SetBlock(BsscfgBuffer("chanspec", 0, U32Bytes(0xD025), 0)),
       ERROR_INVALID_PARAMETER},
      {"chanspec of 2 bytes", SetBlock(BsscfgBuffer("chanspec", 0, {6, 0x10}, 0)),
       ERROR_INVALID_PARAMETER},
      {"chanspec on bsscfg 2", QueryBlock(BsscfgBuffer("chanspec", 2)), ERROR_NOT_SUPPORTED},
      {"listen on channel 36", CommandBlock(false, kListen, 0, {'X', 'X', 4, 81, 36, 0}),
       ERROR_INVALID_PARAMETER},
      {"listen in class 115", CommandBlock(false, kListen, 0, {'X', 'X', 4, 115, 6, 0}),
       ERROR_INVALID_PARAMETER},
      {"listen record of 5 bytes", CommandBlock(false, kListen, 0, {'X', 'X', 4, 81, 6}),
       ERROR_INVALID_PARAMETER},
      {"listen on bsscfg 2", CommandBlock(true, kListen, 2, Bytes(6, 0)), ERROR_NOT_SUPPORTED},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(client_.Send(r.block).error, r.error);
  }
  EXPECT_EQ(params().Bsscfg(0)->chanspec, 0x1001) << "a refused set changes nothing";
  // Channel 1 comes from the accepted record above; the refused ones carried 36 or 6.
  EXPECT_EQ(params().Bsscfg(0)->listen[4], 1);

  // A bsscfg that a test adds answers like the others.
  params().SetBsscfg(3, {{'X', 'X', 4, 81, 6, 0}, 0xE02A});
  // Bsscfg 2 is still absent here, so indexes need not be contiguous.
  EXPECT_EQ(Answer(client_.Send(QueryBlock(BsscfgBuffer("chanspec", 3))), 16), U32Bytes(0xE02A));
}

TEST_F(LinkParamsTest, ScenarioSection) {
  const std::string adapter =
      R"("guid": "{11111111-2222-3333-4444-555555555555}", "mac": "02:00:00:00:00:01")";
  // Mixes the accepted notations: a number as a hex string, hex bytes with uneven spacing, and a
  // decimal chanspec, 53284, which is 0xD024.
  const std::string full = "{\"adapters\": [{" + adapter + R"(, "link_params": {
      "ampdumac": "0x2",
      "wme_tx_params": "0f030a020000 07030402 0000 07030402 0000 07030402 0000",
      "tid_retry_limits": [1, 2, 3, 4, 5, 6, 7, 8],
      "bsscfgs": [ { "bsscfg": 2, "listen": "58 58 04 51 01 00", "chanspec": 53284 } ] } }]})";
  std::string error;
  ASSERT_TRUE(World::Instance().LoadScenarioText(full, &error)) << error;
  LinkParameters& p = params();
  EXPECT_EQ(p.AmpduMac(), 2u);
  EXPECT_EQ(p.Wme()[0], 0x0F);
  EXPECT_EQ(p.Wme()[2], 0x0A);
  EXPECT_EQ(p.TidRetryLimit(7), 8);
  EXPECT_FALSE(p.Bsscfg(0)) << "the list replaces the default bsscfgs";
  ASSERT_TRUE(p.Bsscfg(2));
  EXPECT_EQ(p.Bsscfg(2)->chanspec, 0xD024);
  EXPECT_EQ(p.Bsscfg(2)->listen[4], 1);

  // Left out: the driver's defaults.
  ASSERT_TRUE(World::Instance().LoadScenarioText("{\"adapters\": [{" + adapter + "}]}", &error));
  // An adapter loaded without the section has 0 here, unlike the default scenario's adapter, which
  // has 3.
  EXPECT_EQ(params().AmpduMac(), 0u);
  EXPECT_EQ(params().TidRetryLimit(0), 5);
  EXPECT_TRUE(params().Bsscfg(1));

  struct Case {
    std::string body;
    std::string error;
  };
  const std::string at = "$.adapters[0]";
  // Each body is otherwise valid, so the message can be tied to one fault. In "5858045124 00" the
  // fifth byte is 0x24, channel 36, whereas 0x06 in the later records is accepted. The last two
  // cases show that names owned by this section are refused in the general variable lists.
  const Case cases[] = {
      {R"("link_params": {"ampdu": 3})", at + ".link_params: unknown key \"ampdu\""},
      {R"("link_params": {"ampdumac": -1})", at + ".link_params.ampdumac: expected a whole number from 0 to 4294967295"},
      {R"("link_params": {"wme_tx_params": "00"})", at + ".link_params.wme_tx_params: expected 24 bytes"},
      {R"("link_params": {"tid_retry_limits": [1, 2]})", at + ".link_params.tid_retry_limits: expected 8"},
      {R"("link_params": {"tid_retry_limits": [1, 2, 3, 4, 5, 6, 7, 256]})",
       at + ".link_params.tid_retry_limits[7]: out of range"},
      {R"("link_params": {"bsscfgs": [{"bsscfg": 0, "listen": "5858045124 00", "chanspec": 4097}]})",
       at + ".link_params.bsscfgs[0].listen: not a social channel"},
      {R"("link_params": {"bsscfgs": [{"bsscfg": 0, "listen": "585804510600", "chanspec": "0xD025"}]})",
       at + ".link_params.bsscfgs[0].chanspec: names no channel"},
      {R"("link_params": {"bsscfgs": [{"bsscfg": 0, "listen": "585804510600"}]})",
       at + ".link_params.bsscfgs[0]: missing \"chanspec\""},
      {R"("link_params": {"bsscfgs": [{"bsscfg": 0, "listen": "585804510600", "chanspec": 4097},
                                      {"bsscfg": 0, "listen": "585804510600", "chanspec": 4097}]})",
       at + ".link_params.bsscfgs[1].bsscfg: given twice"},
      {R"("variables": {"chanspec": {"type": "u32", "value": 4097}})",
       at + ".variables.chanspec: set in \"link_params\""},
      {R"("bsscfg_variables": [{"bsscfg": 0, "name": "ampdu_retry_limit_tid", "type": "hex", "value": "00"}])",
       at + ".bsscfg_variables[0].name: set in \"link_params\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Cleared so that a message left by the previous case cannot satisfy this one.
    error.clear();
    EXPECT_FALSE(World::Instance().LoadScenarioText("{\"adapters\": [{" + adapter + ", " + c.body + "}]}",
                                                    &error));
    // rfind with position 0 tests for a prefix, so the message may go on after the expected text.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace qel::sim
