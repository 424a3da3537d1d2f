// The driver control transport, byte for byte against the simulated
// service's trace, and the decoding of its results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "InternalTestSupport.h"
#include "core/Transport.h"
#include "sim/adapter.h"
#include "sim/fault.h"

namespace {

using namespace qel::wlanapi::test;
using Bytes = std::vector<std::uint8_t>;
using qel::sim::DriverAnswer;
using qel::sim::DriverRequest;
using qel::sim::FaultAction;
using qel::sim::FaultRule;
using qel::sim::Framing;
using qel::sim::World;

// Lowest byte first, whatever the host's byte order: 0x1006 becomes 06 10 00 00.
void Le32(Bytes& b, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}
void Append(Bytes& b, const std::string& text, bool nul) {
  b.insert(b.end(), text.begin(), text.end());
  if (nul) b.push_back(0);
}

// Expected bytes of a query. The length field counts the 16-byte header too, so a 256-byte payload
// gives 272, stored as 10 01 00 00.
Bytes QueryBlock(const Bytes& payload) {
  Bytes b{0x3F, 0xDA, 0xFE, 0xFF, 0x26, 0x15, 0xE4, 0xFF};
  Le32(b, static_cast<std::uint32_t>(16 + payload.size()));
  b.insert(b.end(), {0xDE, 0xCE, 0xAD, 0xAB});
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// A set has a 12-byte header without a length field, so the payload size shows only in the size of
// the whole block.
Bytes SetBlock(const Bytes& payload) {
  Bytes b{0x3E, 0xDA, 0xFE, 0xFF, 0xDE, 0xCE, 0xAD, 0xAB, 0x27, 0x15, 0xE4, 0xFF};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// Command blocks for query and set differ in the first byte alone. The payload starts at offset
// 28, behind 16 fixed bytes, the code, the value and a zero word.
Bytes CommandBlock(bool query, std::uint32_t code, std::uint32_t value, const Bytes& payload) {
  Bytes b{query ? std::uint8_t{0x3F} : std::uint8_t{0x3E}, 0xDA, 0xFE, 0xFF, 0, 0, 0, 0,
          0xDE, 0xCE, 0xAD, 0xAB, 24, 0, 0, 0};
  Le32(b, code);
  Le32(b, value);
  Le32(b, 0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// Fills up with zeros; a block longer than size would be cut, so callers pass a size at least as
// large as the content.
Bytes Padded(Bytes b, std::size_t size) {
  b.resize(size, 0);
  return b;
}

class TransportTest : public OpenHandleTest {
 protected:
  // The one driver request since the trace was cleared.
  qel::sim::TraceRecord OnlyRequest() {
    // A failed EXPECT does not leave the function, so an empty trace yields a blank record instead
    // of calling front() on an empty vector.
    auto requests = DriverRequests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? qel::sim::TraceRecord{} : requests.front();
  }
  void Fault(FaultRule rule) { Adapter().AddFault(std::move(rule)); }
};

TEST_F(TransportTest, IovarGetSendsTheLowerCasedNameInA256ByteQuery) {
  const auto allocations = World::Instance().WlanAllocationCount();
  // Preset to all ones, so the 1 checked below can only have come from the answer.
  std::uint32_t index = 0xFFFFFFFF;
  ASSERT_EQ(IovarGet(entry_, "P2P_Dev", &index, sizeof(index)), kTransportOk);
  EXPECT_EQ(index, 1u);
  Bytes name;
  Append(name, "p2p_dev", true);
  const auto request = OnlyRequest();
  EXPECT_EQ(request.in, QueryBlock(Padded(name, 256)));
  EXPECT_EQ(request.controlType, 1u);
  // One query costs exactly one service allocation, and none may be outstanding once the call has
  // returned.
  EXPECT_EQ(World::Instance().WlanAllocationCount(), allocations + 1);
  EXPECT_EQ(World::Instance().OutstandingWlanAllocations(), 0u);
}

TEST_F(TransportTest, NameAndSetLengthLimits) {
  BYTE dest[4];
  // The name shares the 256-byte query payload with its NUL: 255 characters just fit, while 256
  // are refused before anything is sent.
  for (std::size_t length : {255u, 256u}) {
    World::Instance().GetTrace().Clear();
    const std::string name(length, 'v');
    const LONG result = IovarGet(entry_, name.c_str(), dest, sizeof(dest));
    if (length == 256) {
      EXPECT_EQ(result, kTransportTooLong);
      EXPECT_TRUE(DriverRequests().empty());
    } else {
      Bytes payload;
      Append(payload, name, true);
      EXPECT_EQ(OnlyRequest().in, QueryBlock(payload));
    }
  }
  // Name, NUL and value together may take 512 bytes: 11 + 1 + 500 fits exactly, and a twelfth
  // character makes 513.
  for (std::size_t length : {11u, 12u}) {
    World::Instance().GetTrace().Clear();
    const std::string name(length, 'N');
    BYTE work[kIovarSetBufferLength];
    Bytes value(500);
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 7);
    std::memcpy(work, value.data(), value.size());  // the value already lies in work
    // Source and work buffer are the same memory here. Name and NUL need the first 12 bytes, where
    // the value still lies, so the expected block comes out only if the value is moved before the
    // name is written.
    const LONG result = IovarSet(entry_, name.c_str(), work, 500, work);
    if (length == 12) {
      EXPECT_EQ(result, kTransportTooLong);
      EXPECT_TRUE(DriverRequests().empty());
    } else {
      Bytes payload;
      Append(payload, std::string(length, 'n'), true);
      payload.insert(payload.end(), value.begin(), value.end());
      ASSERT_EQ(payload.size(), 512u);
      EXPECT_EQ(OnlyRequest().in, SetBlock(payload));
    }
  }
}

TEST_F(TransportTest, BsscfgFramings) {
  Adapter().SetBsscfgVariable(1, "chanspec", {0, 0, 0, 0});
  // The length is passed explicitly because the value contains zero bytes and cannot be measured
  // as a string. The block is 12 header bytes, 16 for the prefixed name with its NUL, 4 for the
  // index and 4 for the value, 36 in all.
  ASSERT_EQ(BsscfgIovarSet(entry_, "chanspec", 1, "\x06\x10\x00\x00", 4), kTransportOk);
  const Bytes chanspecSet = SetBlock({'b', 's', 's', 'c', 'f', 'g', ':', 'c', 'h', 'a', 'n', 's',
                                      'p', 'e', 'c', 0, 1, 0, 0, 0, 0x06, 0x10, 0, 0});
  ASSERT_EQ(chanspecSet.size(), 36u);
  EXPECT_EQ(OnlyRequest().in, chanspecSet);

  World::Instance().GetTrace().Clear();
  std::uint32_t chanspec = 0;
  const BYTE params[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(BsscfgIovarGet(entry_, "chanspec", 1, params, 6, &chanspec, 4), kTransportOk);
  EXPECT_EQ(chanspec, 0x1006u);
  Bytes payload;
  Append(payload, "bsscfg:chanspec", true);
  // The index follows the name's NUL directly without alignment, then come the six parameter
  // bytes, and zeros fill the payload up to 256.
  payload.insert(payload.end(), {1, 0, 0, 0, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(OnlyRequest().in, QueryBlock(Padded(payload, 256)));

  // A larger answer through the caller's own buffer.
  Bytes list(3000);
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = static_cast<std::uint8_t>(i);
  Adapter().SetBsscfgVariable(2, "large_list", list);
  World::Instance().GetTrace().Clear();
  std::vector<BYTE> buffer(8192, 0xEE);
  // The list of 3000 bytes would not fit the usual 256-byte payload. The request therefore spans
  // the caller's whole buffer, 8192 bytes behind the 16-byte header, although the answer fills
  // just part of it.
  ASSERT_EQ(BsscfgIovarGetLarge(entry_, "large_list", 2, nullptr, 0, buffer.data(), 8192),
            kTransportOk);
  EXPECT_TRUE(std::equal(list.begin(), list.end(), buffer.begin()));
  EXPECT_EQ(OnlyRequest().in.size(), 16u + 8192u);
}

TEST_F(TransportTest, ShortAndLongAnswers) {
  // Fewer answer bytes than asked: a read without data, never the buffer as
  // it was sent; where the caller reads fewer bytes, zeros behind the answer.
  Fault(FaultRule{Framing::Query, "p2p_dev", std::nullopt, 0, 2, FaultAction::Truncate,
                  ERROR_SUCCESS, 2, 0});
  BYTE dest[4] = {};
  // Cleared first, so the error checked below must have been set by this call and is not a
  // leftover.
  SetLastError(0);
  // The rule cuts two answers to 2 bytes, one for each of the next two calls. Without a fifth
  // argument all 4 bytes are required, so 2 count as a failure; the second call declares 2 to be
  // enough and gets 01 00 with two zeros behind.
  ASSERT_EQ(IovarGet(entry_, "p2p_dev", dest, 4), kTransportWinError);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  ASSERT_EQ(IovarGet(entry_, "p2p_dev", dest, 4, 2), kTransportOk);
  EXPECT_EQ(Bytes(dest, dest + 4), (Bytes{1, 0, 0, 0}));

  // More answer bytes than room in the destination: cut, no error.
  BYTE cut[6];
  // The array is two bytes longer than the room passed to the call; those last two must keep 0xEE,
  // which shows that nothing is written past the destination.
  std::memset(cut, 0xEE, sizeof(cut));
  Adapter().SetVariable("event_msgs", Bytes(16, 0x5A));
  ASSERT_EQ(IovarGet(entry_, "event_msgs", cut, 4), kTransportOk);
  EXPECT_EQ(Bytes(cut, cut + 6), (Bytes{0x5A, 0x5A, 0x5A, 0x5A, 0xEE, 0xEE}));
}

// Two different causes, an answer without data and a failed allocation, must look alike to the
// caller: the same transport result, the same last error and the same decoded status, for both
// variable and command queries.
TEST_F(TransportTest, NoDataAndNoBlockBecomeOutOfMemory) {
  struct Case {
    const char* name;
    bool noData;
    bool commandQuery;
  };
  for (const Case& c : {Case{"query answered with the header only", true, false},
                        Case{"command query answered with the header only", true, true},
                        Case{"no request block", false, false},
                        Case{"no command block", false, true}}) {
    SCOPED_TRACE(c.name);
    Adapter().ClearFaults();
    World::Instance().GetTrace().Clear();
    if (c.noData) {
      // Framing, name and code are left open, so the same rule hits the variable query and the
      // command query.
      Fault(FaultRule{std::nullopt, std::nullopt, std::nullopt, 0, 1, FaultAction::NoData,
                      ERROR_SUCCESS, 0, 0});
      Adapter().SetCommandHandler(0xFFE4149Fu, [](const DriverRequest&) {
        return DriverAnswer::Ok({1, 2, 3, 4});
      });
    } else {
      World::Instance().FailWlanAllocation(1);
    }
    SetLastError(0);
    BYTE buffer[4] = {};
    DWORD length = 4;
    const LONG result = c.commandQuery ? IhvCommandQuery(entry_, 0xFFE4149Fu, 0, buffer, &length)
                                       : IovarGet(entry_, "p2p_dev", buffer, 4);
    EXPECT_EQ(result, kTransportWinError);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(DecodeDriverResult("PeerInfo", 1, result), QELWLANERR_MEM);
    // This tells the two causes apart: an empty answer needs a request that went out, while a
    // failed allocation stops the call before sending.
    EXPECT_EQ(DriverRequests().size(), c.noData ? 1u : 0u);
    World::Instance().FailWlanAllocation(-1);
  }
}

TEST_F(TransportTest, CommandFramingsAndNeededLength) {
  Bytes params(80);
  for (std::size_t i = 0; i < params.size(); ++i) params[i] = static_cast<std::uint8_t>(i + 1);
  Adapter().SetCommandHandler(0x0E050105u, [](const DriverRequest&) { return DriverAnswer::Ok(); });
  ASSERT_EQ(IhvCommand(entry_, 0x0E050105u, 1, params.data(), 80), kTransportOk);
  EXPECT_EQ(OnlyRequest().in, CommandBlock(false, 0x0E050105u, 1, params));

  World::Instance().GetTrace().Clear();
  Adapter().SetCommandHandler(0xFFE4149Fu, [](const DriverRequest& request) {
    Bytes answer{0xC4, 0xFF, 0xFF, 0xFF, 0x77, 0x77};  // longer than the room of 4
    // The handler cuts its answer to the room in the request, so 6 bytes become 4 and the reported
    // length stays 4.
    answer.resize(request.room < answer.size() ? request.room : answer.size());
    return DriverAnswer::Ok(answer);
  });
  BYTE rssi[4] = {9, 9, 9, 9};
  DWORD length = 4;
  ASSERT_EQ(IhvCommandQuery(entry_, 0xFFE4149Fu, 3, rssi, &length), kTransportOk);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(Bytes(rssi, rssi + 4), (Bytes{0xC4, 0xFF, 0xFF, 0xFF}));
  // The buffer works in both directions: its old content, four bytes of 9, travels as the payload
  // before the answer overwrites it.
  EXPECT_EQ(OnlyRequest().in, CommandBlock(true, 0xFFE4149Fu, 3, {9, 9, 9, 9}));

  // Refusals that report the length the driver needs.
  Adapter().SetCommandHandler(0x0E050106u, [](const DriverRequest&) {
    return DriverAnswer::Need(ERROR_MORE_DATA, 1234);
  });
  BYTE small[8] = {};
  length = sizeof(small);
  // length goes in as the room, 8, and comes back as the need, 1234, so it must be set again
  // before the next call.
  EXPECT_EQ(IhvCommandQuery(entry_, 0x0E050106u, 1, small, &length), kTransportNoRoom);
  EXPECT_EQ(length, 1234u);
  Fault(FaultRule{Framing::Query, "ver", std::nullopt, 0, 1, FaultAction::NeedLength,
                  ERROR_INSUFFICIENT_BUFFER, 777, 0});
  Bytes ver(256, 0);
  // Copies the NUL as well. IhvQuery is given the finished payload, name included, and returns the
  // Windows error itself, not a transport code.
  std::memcpy(ver.data(), "ver", 4);
  length = 256;
  EXPECT_EQ(IhvQuery(entry_->ClientHandle, &entry_->InterfaceGuid, ver.data(), &length),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(length, 777u);

  // Refusals for lack of room that name no length: the magic word left in the
  // answer is not a length.
  Adapter().ClearFaults();
  // Both errors that mean lack of room must give a length of 0, which tells the caller that the
  // needed size is unknown.
  for (const DWORD error : {DWORD{ERROR_INSUFFICIENT_BUFFER}, DWORD{ERROR_MORE_DATA}}) {
    SCOPED_TRACE(error);
    Fault(FaultRule{Framing::CommandQuery, std::nullopt, 0x0E050106u, 0, 1, FaultAction::Refuse,
                    error, 0, 0});
    length = sizeof(small);
    EXPECT_EQ(IhvCommandQuery(entry_, 0x0E050106u, 1, small, &length), kTransportNoRoom);
    EXPECT_EQ(length, 0u);
    Fault(FaultRule{Framing::Query, "ver", std::nullopt, 0, 1, FaultAction::Refuse, error, 0, 0});
    length = 256;
    EXPECT_EQ(IhvQuery(entry_->ClientHandle, &entry_->InterfaceGuid, ver.data(), &length), error);
    EXPECT_EQ(length, 0u);
  }
}

TEST_F(TransportTest, WindowsErrorsTravelAsLastError) {
  // The rule is limited to sets, so the gets further down still reach the simulated driver.
  Fault(FaultRule{Framing::Set, std::nullopt, std::nullopt, 0, -1, FaultAction::Refuse,
                  ERROR_ACCESS_DENIED, 0, 0});
  BYTE work[kIovarSetBufferLength];
  EXPECT_EQ(IovarSet(entry_, "event_msgs", "0123456789abcdef", 16, work), kTransportWinError);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  BYTE dest[4];
  EXPECT_EQ(IovarGet(entry_, "no_such_variable", dest, 4), kTransportWinError);
  // The decoder reads the last error left by the get above, so no call that could change it may
  // come between the two.
  EXPECT_EQ(DecodeDriverResult("HandleInfo", 3, kTransportWinError), QELWLANERR_UNSUPPORTED);

  // A GUID that names no adapter fails in the service; the error travels.
  InterfaceEntry stranger{};
  // The client handle is the valid one, which leaves the GUID as the sole reason for the failure.
  // The exact error is left open; it just must not be 0.
  stranger.ClientHandle = entry_->ClientHandle;
  stranger.InterfaceGuid = kSecondGuid;
  SetLastError(0);
  EXPECT_EQ(IovarGet(&stranger, "ver", dest, 4), kTransportWinError);
  EXPECT_NE(GetLastError(), 0u);
}

TEST_F(TransportTest, DecodeDriverResultTable) {
  struct Case {
    LONG result;
    DWORD lastError;
    QELWLAN_STATUS status;
    const char* logLine;  // null: no line
  };
  // The last error matters in the rows with result -4: out of memory and not supported get a
  // status of their own without a log line, the others become the general status. Name and number
  // passed to the decoder end the logged line, so they identify the calling place.
  const Case cases[] = {
      {0, 0, QELWLANERR_OK, nullptr},
      {-1, 0, QELWLANERR_WL, "undecoded wlerr -1 @ FrameRetry 7"},
      {-2, 0, QELWLANERR_WL, "undecoded wlerr -2 @ FrameRetry 7"},
      {-3, 0, QELWLANERR_WL, "undecoded wlerr -3 @ FrameRetry 7"},
      {5, 0, QELWLANERR_WL, "undecoded wlerr 5 @ FrameRetry 7"},
      {-4, ERROR_NOT_ENOUGH_MEMORY, QELWLANERR_MEM, nullptr},
      {-4, ERROR_OUTOFMEMORY, QELWLANERR_MEM, nullptr},
      {-4, ERROR_NOT_SUPPORTED, QELWLANERR_UNSUPPORTED, nullptr},
      {-4, ERROR_ACCESS_DENIED, QELWLANERR_WL, "undecoded wlerr with winerr 5 @ FrameRetry 7"},
      {-4, 0, QELWLANERR_WL, "undecoded wlerr with winerr 0 @ FrameRetry 7"},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    SetLastError(c.lastError);
    EXPECT_EQ(DecodeDriverResult("FrameRetry", 7, c.result), c.status);
    // Comparing with a single line works because Messages hands over what was logged since the
    // last call, not the lines of earlier rows.
    const auto lines = log.Messages();
    if (c.logLine == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.logLine});
    }
  }
}

}  // namespace
