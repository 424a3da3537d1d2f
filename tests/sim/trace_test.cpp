// The in-memory trace of calls into the simulated service and its text line.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include "request_blocks.h"

namespace qel::sim {
namespace {

using testing::Bytes;
using testing::Client;
using testing::QueryBlock;
using testing::VariableBuffer;

// Checks what the simulated service writes down about the calls made to it. The first test sends
// requests through a client and compares the shared World's trace with the bytes sent and
// answered; the others fill TraceRecord values by hand and use Trace directly. World is a
// singleton, so SetUp resets it to keep one test's adapter variables and records out of the next.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { World::Instance().Reset(); }
};

TEST_F(TraceTest, EveryServiceCallIsRecordedWithItsExactBytes) {
  {
    Client client;
    ASSERT_EQ(client.opened(), ERROR_SUCCESS);
    const Bytes sent = QueryBlock(VariableBuffer("p2p_dev"));
    const auto r = client.Send(sent);
    ASSERT_EQ(r.error, ERROR_SUCCESS);
    World::Instance().DefaultAdapter().SetVariable("big", Bytes(400, 1));
    // The stored value of 400 bytes does not fit the answer space of this query, so the call is
    // refused. It is still traced, with no output bytes and the needed size in the note.
    EXPECT_EQ(client.Send(QueryBlock(VariableBuffer("big"))).error, ERROR_INSUFFICIENT_BUFFER);

    const auto records = World::Instance().GetTrace().Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].call, "WlanOpenHandle");
    EXPECT_EQ(records[0].handle, reinterpret_cast<std::uintptr_t>(client.handle()));
    EXPECT_EQ(records[0].note, "version=2,negotiated=2");

    const TraceRecord& q = records[1];
    EXPECT_EQ(q.call, "WlanIhvControl");
    EXPECT_EQ(q.interfaceGuid, World::DefaultAdapterGuid());
    EXPECT_EQ(q.controlType, 1u);
    EXPECT_EQ(q.in, sent);
    EXPECT_EQ(q.bytesReturned, 20u);
    // The trace keeps the bytes returned and not the whole block: 20 is the 16-byte query framing
    // plus the 4-byte value of "p2p_dev".
    EXPECT_EQ(q.out, Bytes(r.block.begin(), r.block.begin() + 20));
    EXPECT_EQ(q.result, 0u);
    EXPECT_EQ(q.threadId, static_cast<std::uint64_t>(::syscall(SYS_gettid)));
    EXPECT_LT(records[0].seq, q.seq);

    EXPECT_EQ(records[2].result, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(records[2].out.empty());
    EXPECT_EQ(records[2].note, "need=400");
  }
  // Leaving the scope destroyed the client, which closed its handle. The list has to be read again
  // because the earlier one is a copy taken before that.
  const auto records = World::Instance().GetTrace().Records();
  EXPECT_EQ(records.back().call, "WlanCloseHandle");
}

TEST_F(TraceTest, LineFormatIsStable) {
  TraceRecord r;
  r.seq = 7;
  r.call = "WlanIhvControl";
  r.handle = 0x5a1000;
  r.interfaceGuid = World::DefaultAdapterGuid();
  r.hasInterface = true;
  r.controlType = 1;
  r.hasControlType = true;
  r.in = {0x3f, 0xda, 0xfe, 0xff};
  r.out = {0x01, 0x00};
  r.bytesReturned = 2;
  r.threadId = 42;
  r.processId = 4242;
  EXPECT_EQ(Trace::FormatLine(r, 1700000000.25),
            "7 1700000000.250000 tid=42 pid=4242 WlanIhvControl handle=0x5a1000 "
            "if={5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B} type=driver in=3fdafeff ret=0 "
            "returned=2 out=0100 note=-");

  // Handle, interface and control type stay unset here, so each prints as "-", as do the empty
  // byte lists.
  TraceRecord open;
  open.seq = 1;
  open.call = "WlanOpenHandle";
  open.result = 87;
  open.note = "version=2";
  open.threadId = 3;
  open.processId = 9;
  EXPECT_EQ(Trace::FormatLine(open, 0.0),
            "1 0.000000 tid=3 pid=9 WlanOpenHandle handle=- if=- type=- in=- ret=87 returned=0 out=- "
            "note=version=2");
}

TEST_F(TraceTest, KeepsOnlyTheNewestRecords) {
  Trace trace;
  trace.SetCapacity(3);
  for (int i = 0; i < 5; ++i) {
    TraceRecord r;
    r.call = "call" + std::to_string(i);
    trace.Record(r);
  }
  const auto records = trace.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.front().call, "call2");
  // Numbers start at 1 and dropped records keep theirs: call0 and call1 took 1 and 2, so call2
  // holds 3.
  EXPECT_EQ(records.front().seq, 3u);
  EXPECT_EQ(records.back().call, "call4");
}

}  // namespace
}  // namespace qel::sim
