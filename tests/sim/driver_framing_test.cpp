// The driver model's decoding of the four request framings and the answers it
// writes back, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/posix/errors.h"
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

// Sends request blocks to the simulated driver and compares error, byte count and returned block
// with what each framing calls for. Helpers build a block, client_ passes it to the default
// adapter, and the answer comes back behind a header of 16 bytes for queries, 12 for sets and 28
// for commands. Some tests call WlanIhvControl or DriverControl directly to control the buffers
// themselves. Variables, handlers and fault rules live in one shared World, so SetUp resets it.
// The client is constructed with the fixture, before SetUp, and must stay usable across that
// reset.
class DriverFramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    World::Instance().Reset();
    ASSERT_EQ(client_.opened(), ERROR_SUCCESS);
  }
  Adapter& adapter() { return World::Instance().DefaultAdapter(); }
  Client client_;
};

TEST_F(DriverFramingTest, QueryAnswersBehindTheHeaderAndLeavesTheRestOfTheBlock) {
  const Bytes sent = QueryBlock(VariableBuffer("ver"));
  const auto r = client_.Send(sent);
  ASSERT_EQ(r.error, ERROR_SUCCESS);
  // 23 characters and the NUL make 24 answer bytes, so 40 are reported, although the block sent
  // has more room than that.
  const std::string ver = "7.35.180.11 (r1) QV-DRV";
  ASSERT_EQ(r.returned, 16 + ver.size() + 1);

  Bytes expected = sent;  // header as sent, answer at 16, the rest untouched
  // The answer starts where the requested name stood, so it overwrites "ver". Comparing the whole
  // block afterwards also catches a driver that clears or pads the bytes behind the answer.
  std::memcpy(&expected[16], ver.c_str(), ver.size() + 1);
  EXPECT_EQ(r.block, expected);
}

TEST_F(DriverFramingTest, SetStoresTheValueAndAnswersTheHeaderOnly) {
  // Event n is bit n % 8 of byte n / 8. Event 94 is therefore bit 6 of byte 11, while event 72,
  // checked below, is bit 0 of byte 9 and stays clear.
  Bytes mask(16, 0);
  mask[94 / 8] = 1 << (94 % 8);
  const auto r = client_.Send(SetBlock(VariableBuffer("event_msgs", mask, 0)));
  ASSERT_EQ(r.error, ERROR_SUCCESS);
  EXPECT_EQ(r.returned, 12u);
  EXPECT_EQ(adapter().Variable("event_msgs"), mask);
  EXPECT_TRUE(adapter().EventEnabled(94));
  EXPECT_FALSE(adapter().EventEnabled(72));

  // A mask of another length is refused and changes nothing.
  const auto bad = client_.Send(SetBlock(VariableBuffer("event_msgs", Bytes(15, 0xFF), 0)));
  EXPECT_EQ(bad.error, ERROR_INVALID_PARAMETER);
  // The refused mask had all its bits set, so bytes stored before the length check would show up
  // here.
  EXPECT_EQ(adapter().Variable("event_msgs"), mask);
}

TEST_F(DriverFramingTest, CommandAndCommandQueryReachTheHandlerDecoded) {
  std::vector<DriverRequest> seen;
  // The handler gives the same six bytes to both framings, so any difference between the two
  // replies below comes from the framing and not from the handler.
  adapter().SetCommandHandler(0x0E050113, [&](const DriverRequest& req) {
    seen.push_back(req);
    return DriverAnswer::Ok({1, 2, 3, 4, 6, 0});
  });

  const auto cmd = client_.Send(CommandBlock(false, 0x0E050113, 2, {9, 8, 7}));
  ASSERT_EQ(cmd.error, ERROR_SUCCESS);
  EXPECT_EQ(cmd.returned, 28u);  // a command answers nothing

  // The six zero bytes are both the payload and the space for the answer: the handler sees a room
  // of 6, and the reply counts 28 + 6 = 34 bytes.
  const Bytes sent = CommandBlock(true, 0x0E050113, 3, Bytes(6, 0));
  const auto query = client_.Send(sent);
  ASSERT_EQ(query.error, ERROR_SUCCESS);
  EXPECT_EQ(query.returned, 34u);
  Bytes expected = sent;
  const Bytes answer = {1, 2, 3, 4, 6, 0};
  std::copy(answer.begin(), answer.end(), expected.begin() + 28);
  EXPECT_EQ(query.block, expected);

  // This has to be an ASSERT, since the lines below index both entries.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].framing, Framing::Command);
  EXPECT_EQ(seen[0].value, 2u);
  EXPECT_EQ(seen[0].payload, (Bytes{9, 8, 7}));
  EXPECT_EQ(seen[1].framing, Framing::CommandQuery);
  EXPECT_EQ(seen[1].value, 3u);
  EXPECT_EQ(seen[1].room, 6u);
}

TEST_F(DriverFramingTest, BsscfgVariablesAreAddressedByIndex) {
  // The same name can exist on one bsscfg and be missing on another, so the table asks for each
  // variable on an index that has it and on one that does not.
  adapter().SetBsscfgVariable(1, "wpa_auth", U32Bytes(0x0080));
  adapter().SetU32Variable("scb_probe", 7);
  struct Case {
    std::uint32_t index;
    std::string name;
    DWORD error;
    std::uint32_t value;
  };
  const Case cases[] = {
      {1, "wpa_auth", ERROR_SUCCESS, 0x0080},
      {2, "wpa_auth", ERROR_NOT_SUPPORTED, 0},
      {0, "scb_probe", ERROR_SUCCESS, 7},      // bsscfg 0 reaches the plain variable
      {1, "scb_probe", ERROR_NOT_SUPPORTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " on bsscfg " + std::to_string(c.index));
    const auto r = client_.Send(QueryBlock(BsscfgBuffer(c.name, c.index)));
    ASSERT_EQ(r.error, c.error);
    if (c.error == ERROR_SUCCESS) {
      // The 16-byte query header plus one 32-bit value. As in a plain query, the answer replaces
      // the name at offset 16, so the prefix and index are gone from the reply.
      EXPECT_EQ(r.returned, 20u);
      EXPECT_EQ(ReadLe32(r.block, 16), c.value);
    }
  }

  // A bsscfg set: exactly "bsscfg:" name NUL index value.
  const auto set = client_.Send(SetBlock(BsscfgBuffer("wpa_auth", 1, U32Bytes(0x0084), 0)));
  ASSERT_EQ(set.error, ERROR_SUCCESS);
  // The 12-byte set header, then 7 bytes of prefix, 8 of name, 1 NUL, 4 of index and 4 of value,
  // which make 24. The value has no alignment padding before it.
  EXPECT_EQ(set.block.size(), 12u + 24u);
  EXPECT_EQ(adapter().BsscfgVariable(1, "wpa_auth"), U32Bytes(0x0084));
}

TEST_F(DriverFramingTest, AnswerLargerThanTheRoomIsRefusedWithTheNeededLength) {
  adapter().SetVariable("big", Bytes(300, 0xAB));
  const auto q = client_.Send(QueryBlock(VariableBuffer("big")));
  EXPECT_EQ(q.error, ERROR_INSUFFICIENT_BUFFER);
  // Word 12 held the query magic in the request. On this refusal the driver overwrites it with the
  // length needed, counted without the header: 300, not 316.
  EXPECT_EQ(ReadLe32(q.block, 12), 300u);
  EXPECT_EQ(q.block[16], 'b');  // nothing of the answer was written

  // The answer itself chooses the error for an overflow, so a handler can report ERROR_MORE_DATA
  // where the variable above gave ERROR_INSUFFICIENT_BUFFER.
  adapter().SetCommandHandler(0x0E050106, [](const DriverRequest&) {
    DriverAnswer a = DriverAnswer::Ok(Bytes(40, 1));
    a.overflowError = ERROR_MORE_DATA;
    return a;
  });
  // With no payload the block ends at its 28-byte header, so the room is 0 and even one answer
  // byte would overflow. The needed length comes back in word 8, the place of this framing's
  // magic, and not in word 12 as for a query.
  const auto cq = client_.Send(CommandBlock(true, 0x0E050106, 0, {}));
  EXPECT_EQ(cq.error, ERROR_MORE_DATA);
  EXPECT_EQ(ReadLe32(cq.block, 8), 40u);
}

TEST_F(DriverFramingTest, MalformedRequestsAreRefusedAsInvalidParameter) {
  const Bytes goodQuery = QueryBlock(VariableBuffer("ver"));
  const Bytes goodCommand = CommandBlock(true, 1, 0, {});
  // Takes the block by value, so patching a copy leaves goodQuery whole for the next case.
  const auto patched = [](Bytes b, std::size_t at, std::uint32_t v) {
    WriteLe32(b, at, v);
    return b;
  };
  struct Case {
    const char* what;
    Bytes block;
  };
  // Each case spoils one thing in a block. Lengths sit just outside their limits: 11 bytes is one
  // short of the 12-byte set header, 27 one short of the 28-byte command header, and a query
  // length of 15 one short of 16, because that length counts the header too. The bsscfg case has
  // one byte after the NUL where the index needs four.
  const Case cases[] = {
      {"shorter than any header", Bytes(goodQuery.begin(), goodQuery.begin() + 11)},
      {"unknown first word", patched(goodQuery, 0, 0x12345678)},
      {"query magic", patched(goodQuery, 12, 0xABADCEDF)},
      {"query length past the block", patched(goodQuery, 8, 273)},
      {"query length below its header", patched(goodQuery, 8, 15)},
      {"query name without NUL", QueryBlock(Bytes(8, 'a'))},
      {"empty name", QueryBlock(VariableBuffer(""))},
      {"bsscfg name without index", QueryBlock({'b', 's', 's', 'c', 'f', 'g', ':', 'x', 0, 1})},
      {"set mark", patched(SetBlock(VariableBuffer("ver", {}, 0)), 8, 0xFFE41526)},
      {"command header word", patched(CommandBlock(false, 1, 0, {}), 12, 28)},
      {"command word 24", patched(CommandBlock(false, 1, 0, {}), 24, 1)},
      {"command magic", patched(CommandBlock(true, 1, 0, {}), 8, 0)},
      {"command shorter than its header", Bytes(goodCommand.begin(), goodCommand.begin() + 27)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(client_.Send(c.block).error, ERROR_INVALID_PARAMETER);
  }
}

TEST_F(DriverFramingTest, UnknownVariablesCommandsAndReadOnlySetsAreNotSupported) {
  // These blocks are well formed, so they get past the framing checks and fail at the lookup or at
  // the read-only check. That is why the error differs from the one for malformed blocks.
  const Bytes cases[] = {
      QueryBlock(VariableBuffer("no_such_var")),
      SetBlock(VariableBuffer("no_such_var", U32Bytes(1), 0)),
      SetBlock(VariableBuffer("ver", {'x', 0}, 0)),  // read-only
      CommandBlock(false, 0x0E0501FF, 0, {}),
      CommandBlock(true, 0x0E0501FF, 0, Bytes(4, 0)),
  };
  for (const Bytes& block : cases) EXPECT_EQ(client_.Send(block).error, ERROR_NOT_SUPPORTED);
}

TEST_F(DriverFramingTest, FaultRulesActOnTheirMatchesOnly) {
  struct Case {
    const char* what;
    FaultRule rule;
    std::vector<DWORD> errors;     // per request, three "ver" queries
    std::vector<DWORD> returned;   // bytes returned when accepted
  };
  // A rule lets skip matching requests pass, then acts on the next times of them; -1 sets no
  // limit. Length matters to Truncate and NeedLength.
  const auto rule = [](FaultAction action, DWORD error, long skip, long times, std::uint32_t len) {
    FaultRule r;
    r.framing = Framing::Query;
    r.variable = "ver";
    r.action = action;
    r.error = error;
    r.skip = skip;
    r.times = times;
    r.length = len;
    return r;
  };
  const DWORD full = 16 + 24;
  // Truncate with length 3 reports 16 + 3 = 19 bytes for two requests, then the full 40. NoData
  // still succeeds but reports the bare header, 16. The zeros in returned beside a refusal are
  // placeholders that the loop does not compare.
  const Case cases[] = {
      {"refuse always", rule(FaultAction::Refuse, 31, 0, -1, 0), {31, 31, 31}, {0, 0, 0}},
      {"only the second", rule(FaultAction::Refuse, 5, 1, 1, 0), {0, 5, 0}, {full, 0, full}},
      {"no data", rule(FaultAction::NoData, 0, 0, 1, 0), {0, 0, 0}, {16, full, full}},
      {"truncate", rule(FaultAction::Truncate, 0, 0, 2, 3), {0, 0, 0}, {19, 19, full}},
      {"need length", rule(FaultAction::NeedLength, 234, 2, 1, 999), {0, 0, 234}, {full, full, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    adapter().ClearFaults();
    adapter().AddFault(c.rule);
    // A request the rule does not match passes unharmed.
    EXPECT_EQ(client_.Send(QueryBlock(VariableBuffer("p2p_dev"))).error, ERROR_SUCCESS);
    // The p2p_dev request must not use up a skip. If it counted, "only the second" would refuse
    // the first "ver" query instead, and the errors would be 5, 0, 0.
    for (std::size_t i = 0; i < 3; ++i) {
      const auto r = client_.Send(QueryBlock(VariableBuffer("ver")));
      EXPECT_EQ(r.error, c.errors[i]) << "request " << i;
      if (r.error == ERROR_SUCCESS) {
        EXPECT_EQ(r.returned, c.returned[i]) << "request " << i;
      } else if (c.rule.action == FaultAction::NeedLength) {
        EXPECT_EQ(ReadLe32(r.block, 12), 999u);
      }
    }
  }

  // A command rule matches its code, not other commands or variables.
  adapter().ClearFaults();
  adapter().SetCommandHandler(1, [](const DriverRequest&) { return DriverAnswer::Ok(); });
  adapter().SetCommandHandler(2, [](const DriverRequest&) { return DriverAnswer::Ok(); });
  // No framing or action is set here: the rule selects by command code alone and relies on the
  // default action to refuse.
  FaultRule byCode;
  byCode.command = 2;
  byCode.error = ERROR_ACCESS_DENIED;
  adapter().AddFault(byCode);
  EXPECT_EQ(client_.Send(CommandBlock(false, 1, 0, {})).error, ERROR_SUCCESS);
  EXPECT_EQ(client_.Send(CommandBlock(false, 2, 0, {})).error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(client_.Send(QueryBlock(VariableBuffer("ver"))).error, ERROR_SUCCESS);
}

// Two rules on the same requests: the first whose turn it is decides, and
// every request counts toward both rules, also when the first one decided.
TEST_F(DriverFramingTest, OverlappingFaultRulesCountEveryMatch) {
  FaultRule first;  // refuses the first two "ver" queries
  first.variable = "ver";
  first.times = 2;
  first.error = ERROR_ACCESS_DENIED;
  // This rule names no variable, so it matches queries for other names as well. Queries 1 and 2
  // are refused by the first rule but still use up both skips here, query 3 is refused by this
  // rule, and query 4 finds both rules spent. Without that shared counting, query 3 would succeed.
  FaultRule second;  // skips two, then refuses one: the third query
  second.framing = Framing::Query;
  second.skip = 2;
  second.times = 1;
  second.error = ERROR_NOT_READY;
  adapter().AddFault(first);
  adapter().AddFault(second);
  const DWORD expected[] = {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_NOT_READY,
                            ERROR_SUCCESS};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(client_.Send(QueryBlock(VariableBuffer("ver"))).error, expected[i]) << "query " << i;
  }
}

TEST_F(DriverFramingTest, ServiceRefusesBadHandlesGuidsAndArguments) {
  Bytes block = QueryBlock(VariableBuffer("ver"));
  DWORD returned = 0;
  const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  const GUID& guid = World::DefaultAdapterGuid();
  const auto size = static_cast<DWORD>(block.size());
  // Input and output point at the same block, as an in-place request does. Each call below spoils
  // one argument and keeps the others valid, so the error can be put down to that argument.
  auto* p = block.data();

  EXPECT_EQ(client_.Send(block, unknown).error, ERROR_NOT_FOUND);
  EXPECT_EQ(WlanIhvControl(client_.handle(), nullptr, wlan_ihv_control_type_driver, size, p, size,
                           p, &returned),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WlanIhvControl(client_.handle(), &guid, wlan_ihv_control_type_driver, size, nullptr,
                           size, p, &returned),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WlanIhvControl(client_.handle(), &guid, wlan_ihv_control_type_driver, size, p, size,
                           p, nullptr),
            ERROR_INVALID_PARAMETER);
  // An output buffer too small for the header the answer goes behind.
  EXPECT_EQ(WlanIhvControl(client_.handle(), &guid, wlan_ihv_control_type_driver, size, p, 15, p,
                           &returned),
            ERROR_INVALID_PARAMETER);

  // A second handle is opened for this, because closing the fixture's own would take it away from
  // client_.
  HANDLE closed = nullptr;
  DWORD negotiated = 0;
  ASSERT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &closed), ERROR_SUCCESS);
  ASSERT_EQ(WlanCloseHandle(closed, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(WlanIhvControl(closed, &guid, wlan_ihv_control_type_driver, size, p, size, p, &returned),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(WlanCloseHandle(closed, nullptr), ERROR_INVALID_HANDLE);
}

// Mutated blocks in every framing, with every output size: the driver never
// writes past the output buffer, and what it reports is consistent.
TEST_F(DriverFramingTest, MutatedRequestsStayInsideTheirBuffers) {
  adapter().SetVariable("big", Bytes(300, 0x5A));
  const Bytes seeds[] = {
      QueryBlock(VariableBuffer("ver")),
      QueryBlock(BsscfgBuffer("p2p_if", 0, {2, 0x10, 0x18, 0xaa, 0xbb, 1})),
      QueryBlock(VariableBuffer("big", {}, 64)),
      SetBlock(VariableBuffer("event_msgs", Bytes(16, 0), 0)),
      CommandBlock(true, 0x0E050106, 1, Bytes(40, 0)),
      CommandBlock(false, 0x0E050112, 1, {}),
  };
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 4000; ++round) {
    Bytes block = seeds[static_cast<std::size_t>(round) % std::size(seeds)];
    const int edits = static_cast<int>(rng() % 4);
    // Up to three edits pile up on one block, and none leaves the seed as it was. A cut can empty
    // the block, and the loop must then stop, since the next position is taken modulo the size.
    for (int e = 0; e < edits && !block.empty(); ++e) {
      const std::size_t at = rng() % block.size();
      switch (rng() % 3) {
        case 0: block[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: block.resize(at); break;
        default:  // a header word or length set to a small number
          if (block.size() >= 4) {
            // Rounds down to a word boundary, then pulls back so that four bytes fit. In a block
            // of 30 bytes, position 29 gives 28, which is limited to 26.
            const std::size_t word = std::min(at - at % 4, block.size() - 4);
            WriteLe32(block, word, static_cast<std::uint32_t>(rng() % 600));
          }
          break;
      }
    }
    // The output buffer is its own allocation, sized at random, with guard bytes.
    const std::size_t outSize = rng() % 320;
    Bytes out(outSize + 8, 0xEE);
    // Calls the adapter directly, with a span that leaves out the eight guard bytes, so a write
    // past the end changes a guard value instead of hitting unrelated memory.
    const ControlResult r = adapter().DriverControl(block, std::span(out.data(), outSize));
    ASSERT_TRUE(std::all_of(out.end() - 8, out.end(), [](std::uint8_t b) { return b == 0xEE; }));
    if (r.error == ERROR_SUCCESS) {
      ASSERT_LE(r.bytesReturned, outSize);
      // The shortest header, that of a set, is the least a successful request can report.
      ASSERT_GE(r.bytesReturned, 12u);
    } else {
      ASSERT_EQ(r.bytesReturned, 0u);
    }
  }
  adapter().CompleteDiscovery();
}

TEST_F(DriverFramingTest, AllocatorFailsTheNthAllocationAndTracksBlocks) {
  World& world = World::Instance();
  // The counters are compared with their values at the start, so earlier allocations do not
  // matter.
  const std::uint64_t before = world.WlanAllocationCount();
  const std::size_t live = world.OutstandingWlanAllocations();
  world.FailWlanAllocation(2);
  void* first = WlanAllocateMemory(16);
  // Clearing the last error shows that the code read below was set by the failing call. It is read
  // before the third allocation, which could change it.
  SetLastError(0);
  void* second = WlanAllocateMemory(16);
  const DWORD error = GetLastError();
  void* third = WlanAllocateMemory(16);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_NE(third, nullptr);
  // The failed attempt counts as an allocation but leaves no block outstanding: three attempts,
  // two blocks to free.
  EXPECT_EQ(world.WlanAllocationCount(), before + 3);
  EXPECT_EQ(world.OutstandingWlanAllocations(), live + 2);
  WlanFreeMemory(first);
  WlanFreeMemory(third);
  EXPECT_EQ(world.OutstandingWlanAllocations(), live);
}

}  // namespace
}  // namespace qel::sim
