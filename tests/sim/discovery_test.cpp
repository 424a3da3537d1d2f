// The driver's discovery engine: start, timer or test-driven end, abort, the
// result event's bytes, the device list fetch, and "p2p_if".
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "request_blocks.h"

namespace qel::sim {
namespace {

using testing::BsscfgBuffer;
using testing::Bytes;
using testing::Client;
using testing::CommandBlock;
using testing::QueryBlock;
using testing::SetBlock;
using testing::VariableBuffer;

// Collects the data of every driver event 94 delivered to one client.
struct Events {
  // Guards results, which the notification callback fills while the test reads them.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Bytes> results;

  // Registered with the Events object as its context. It copies the notification, reads the event
  // number from bytes 12 to 15, most significant first, and stores what follows the first 56
  // bytes.
  static void WINAPI OnNotification(PWLAN_NOTIFICATION_DATA n, PVOID context) {
    auto* self = static_cast<Events*>(context);
    const auto* p = static_cast<const std::uint8_t*>(n->pData);
    // The length check comes before the fixed offsets are read. Exactly 56 bytes pass and give an
    // empty result.
    if (p == nullptr || n->dwDataSize < 56) return;
    const Bytes message(p, p + n->dwDataSize);
    if (message[12] != 0 || message[13] != 0 || message[14] != 0 || message[15] != 94) return;
    std::lock_guard lock(self->mu);
    self->results.emplace_back(message.begin() + 56, message.end());
    self->cv.notify_all();
  }
  // Waits until at least `count` results have arrived since the fixture was made, not since the
  // last call, so a test's second discovery waits for 2. Returns false on timeout.
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    // The predicate is checked before sleeping, so a result that arrived earlier is not missed,
    // and again after each wake-up.
    return cv.wait_for(lock, timeout, [&] { return results.size() >= count; });
  }
  // Returns a copy made under the lock, so the caller can read it while further events arrive.
  std::vector<Bytes> Results() {
    std::lock_guard lock(mu);
    return results;
  }
};

// Builds the 80-byte block that starts a discovery, with little-endian fields: the mark at 0 and
// the time limit at 12. With no target, the fields at 16 and 20 stay 0.
Bytes DiscoveryParamsBlock(std::uint32_t timeoutMs, const MacAddress* target) {
  Bytes p(80, 0);
  WriteLe32(p, 0, 0x00240180);
  WriteLe32(p, 4, 3);
  WriteLe32(p, 8, 3);
  WriteLe32(p, 12, timeoutMs);
  if (target != nullptr) {
    // The field at 16 says where in the block the target lies. It has to match the position the
    // address is copied to below, 36.
    WriteLe32(p, 16, 36);
    WriteLe32(p, 20, 1);
    std::copy(target->begin(), target->end(), p.begin() + 36);
    p[42] = 1;
  }
  return p;
}

// The information elements of one frame, as (ID, body) pairs.
std::vector<std::pair<std::uint8_t, Bytes>> Elements(const Bytes& ies) {
  std::vector<std::pair<std::uint8_t, Bytes>> out;
  // Two bytes have to remain for an ID and a length; a single stray byte at the end is ignored.
  for (std::size_t i = 0; i + 2 <= ies.size();) {
    const std::size_t len = ies[i + 1];
    EXPECT_LE(i + 2 + len, ies.size()) << "element runs past its frame";
    // The expectation above only records the failure, so this break is what keeps the copy inside
    // the frame.
    if (i + 2 + len > ies.size()) break;
    out.emplace_back(ies[i], Bytes(ies.begin() + static_cast<long>(i) + 2,
                                   ies.begin() + static_cast<long>(i + 2 + len)));
    i += 2 + len;
  }
  return out;
}

struct ParsedEntry {
  MacAddress address;
  std::int32_t rssi;
  Bytes beacon;
  Bytes probe;
};

// Walks entries the way a reader of the driver's format does.
std::vector<ParsedEntry> ParseEntries(const Bytes& data, std::size_t first, std::size_t total) {
  // Takes entries one after another from `first` until fewer than the 96 bytes of an entry's fixed
  // part remain in the `total` bytes.
  std::vector<ParsedEntry> out;
  EXPECT_LE(first + total, data.size());
  std::size_t at = first;
  while (at + 96 <= first + total) {
    const std::span<const std::uint8_t> e(data.data() + at, first + total - at);
    // The beacon's and the probe response's offsets count from the start of their entry, not of
    // the whole data.
    const std::uint32_t bOff = ReadLe32(e, 76), bLen = ReadLe32(e, 80);
    const std::uint32_t pOff = ReadLe32(e, 84), pLen = ReadLe32(e, 88);
    const std::size_t length = 96 + bLen + pLen;
    EXPECT_LE(length, e.size());
    EXPECT_LE(bOff + bLen, length);
    EXPECT_LE(pOff + pLen, length);
    // Stops before an entry that claims more bytes than are left; the expectation above does not
    // end the function.
    if (length > e.size()) break;
    ParsedEntry p;
    std::copy_n(e.begin() + 16, 6, p.address.begin());
    // The signal strength is stored as an unsigned word in two's complement: 0xFFFFFFD6 becomes
    // -42.
    p.rssi = static_cast<std::int32_t>(ReadLe32(e, 36));
    p.beacon.assign(e.begin() + bOff, e.begin() + bOff + bLen);
    p.probe.assign(e.begin() + pOff, e.begin() + pOff + pLen);
    out.push_back(std::move(p));
    at += length;
  }
  // Landing exactly on the end shows that the entries leave neither a gap nor a remainder.
  EXPECT_EQ(at, first + total) << "entries do not fill the total length";
  return out;
}

// Runs one client against the default world, with event 94 switched on and collected in events_.
// Tests start a discovery through the client, then end it by timer, by abort or through the
// adapter, and wait on events_.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    World::Instance().Reset();
    ASSERT_EQ(client_.opened(), ERROR_SUCCESS);
    ASSERT_EQ(WlanRegisterNotification(client_.handle(), WLAN_NOTIFICATION_SOURCE_IHV, TRUE,
                                       Events::OnNotification, &events_, nullptr, nullptr),
              ERROR_SUCCESS);
    Bytes mask(16, 0);
    // Event n is bit n % 8 of byte n / 8: 94 / 8 is 11 and 94 % 8 is 6, so byte 11 gets 0x40.
    mask[11] = 0x40;  // event 94
    ASSERT_EQ(client_.Send(SetBlock(VariableBuffer("event_msgs", mask, 0))).error, ERROR_SUCCESS);
  }
  void TearDown() override {
    // Source NONE ends the registration, which holds a pointer to events_, before the members are
    // destroyed.
    WlanRegisterNotification(client_.handle(), WLAN_NOTIFICATION_SOURCE_NONE, TRUE, nullptr,
                             nullptr, nullptr, nullptr);
  }
  Adapter& adapter() { return World::Instance().DefaultAdapter(); }
  // Sends the start command and returns its error code. Success means only that the discovery was
  // accepted; its result comes later as an event.
  DWORD Start(std::uint32_t timeoutMs, const MacAddress* target = nullptr, std::uint32_t bsscfg = 1) {
    return client_.Send(CommandBlock(false, 0x0E050105, bsscfg, DiscoveryParamsBlock(timeoutMs, target)))
        .error;
  }
  // Declared before client_ and so destroyed after it: the callback's target outlives the client.
  Events events_;
  Client client_;
};

TEST_F(DiscoveryTest, ResultEventCarriesEveryPeerInTheDriversLayout) {
  // A minute is far longer than the test, so the discovery ends through CompleteDiscovery and not
  // by its timer.
  ASSERT_EQ(Start(60000), ERROR_SUCCESS);
  EXPECT_TRUE(adapter().DiscoveryRunning());
  const auto params = adapter().LastDiscoveryParams();
  ASSERT_TRUE(params);
  EXPECT_EQ(params->bsscfg, 1u);
  EXPECT_EQ(params->timeoutMs, 60000u);
  EXPECT_FALSE(params->target);

  ASSERT_TRUE(adapter().CompleteDiscovery());
  ASSERT_TRUE(events_.WaitFor(1, std::chrono::seconds(5)));
  EXPECT_FALSE(adapter().DiscoveryRunning());
  const Bytes data = events_.Results()[0];
  ASSERT_GE(data.size(), 28u);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), (Bytes{0x13, 0x00, 0x03, 0x40}));
  // The 24-byte header follows four leading bytes, so its offsets below are 4 less than those in
  // data.
  const std::span<const std::uint8_t> header(data.data() + 4, 24);
  EXPECT_EQ(ReadLe32(header, 4), 0u);   // status
  EXPECT_EQ(ReadLe32(header, 8), 3u);   // entry count
  EXPECT_EQ(ReadLe32(header, 16), 24u); // first entry
  EXPECT_EQ(4 + 24 + ReadLe32(header, 20), data.size());

  const auto entries = ParseEntries(data, 4 + 24, ReadLe32(header, 20));
  ASSERT_EQ(entries.size(), 3u);
  const std::string names[] = {"Living Room TV", "Office Printer",
                               "Zo\xc3\xab\xe2\x80\x99s Pocket Phone"};
  // The number of secondary device types per peer. Each takes 8 bytes before the name, so the
  // printer's 2 test that the name's position is computed.
  const std::uint8_t secondaryTypes[] = {0, 2, 0};
  const std::int32_t rssi[] = {-42, -58, -71};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(entries[i].address, (MacAddress{0x02, 0x2a, 0x11, 0x00, 0x00, static_cast<std::uint8_t>(i + 1)}));
    EXPECT_EQ(entries[i].rssi, rssi[i]);
    const auto ies = Elements(entries[i].probe);
    ASSERT_GE(ies.size(), 4u);
    EXPECT_EQ(ies[0].first, 0);  // SSID
    EXPECT_EQ(std::string(ies[0].second.begin(), ies[0].second.end()).rfind("DIRECT-", 0), 0u);
    EXPECT_EQ(ies[1].first, 1);  // supported rates
    // P2P element: capability attribute, then device info with the name at 17.
    const Bytes& p2p = ies[3].second;
    ASSERT_EQ(ies[3].first, 221);
    ASSERT_GE(p2p.size(), 9u);
    EXPECT_EQ(Bytes(p2p.begin(), p2p.begin() + 4), (Bytes{0x50, 0x6F, 0x9A, 0x09}));
    EXPECT_EQ(p2p[4], 2);
    // Skips the 4 bytes of OUI and type, the capability attribute's 3-byte head and its 2-byte
    // body, which puts the device info attribute at 9.
    const std::size_t info = 4 + 3 + 2;
    ASSERT_EQ(p2p[info], 13);
    const std::size_t body = info + 3;
    EXPECT_EQ(Bytes(p2p.begin() + body, p2p.begin() + body + 6),
              Bytes(entries[i].address.begin(), entries[i].address.end()));
    EXPECT_EQ(p2p[body + 16], secondaryTypes[i]);
    // The fixed part is 17 bytes, its last byte being the count of secondary types. With body at
    // 12 the name starts at 29 for a count of 0 and at 45 for the printer's 2.
    const std::size_t name = body + 17 + 8 * p2p[body + 16];
    ASSERT_LE(name + 4 + names[i].size(), p2p.size());
    EXPECT_EQ(p2p[name], 0x10);
    EXPECT_EQ(p2p[name + 1], 0x11);
    // This length has its high byte first, unlike the attribute lengths of the P2P element around
    // it, which are little-endian.
    const std::size_t nameLength = std::size_t{p2p[name + 2]} << 8 | p2p[name + 3];
    const auto nameStart = p2p.begin() + static_cast<long>(name) + 4;
    EXPECT_EQ(std::string(nameStart, nameStart + static_cast<long>(nameLength)), names[i]);
    // The phone's element goes on with a P2P interface attribute naming its
    // device address and one interface address; the others end here.
    const std::size_t after = name + 4 + nameLength;
    // Length 13 is the device address (6), the count of interfaces (1) and one interface address
    // (6).
    const Bytes phoneInterface = {16, 13, 0, 0x02, 0x2a, 0x11, 0x00, 0x00, 0x03,
                                  1,  0x02, 0x2a, 0x11, 0x00, 0x00, 0x03};
    EXPECT_EQ(Bytes(p2p.begin() + static_cast<long>(after), p2p.end()),
              i == 2 ? phoneInterface : Bytes{});
    // Only the first peer, the television, carries a fifth element, again vendor-specific but of
    // type 0x0A.
    const bool display = i == 0;
    ASSERT_EQ(ies.size(), display ? 5u : 4u);
    if (display) {
      EXPECT_EQ(ies[4].first, 221);
      EXPECT_EQ(Bytes(ies[4].second.begin(), ies[4].second.begin() + 7),
                (Bytes{0x50, 0x6F, 0x9A, 0x0A, 0x00, 0x00, 0x06}));
    }
  }
}

TEST_F(DiscoveryTest, TargetedDiscoveryReportsOnlyThatPeerAndTheListFollows) {
  const MacAddress target = {0x02, 0x2a, 0x11, 0x00, 0x00, 0x02};
  ASSERT_EQ(Start(0, &target), ERROR_SUCCESS);  // 0 ms: the timer ends it at once
  ASSERT_TRUE(events_.WaitFor(1, std::chrono::seconds(5)));
  EXPECT_EQ(adapter().LastDiscoveryParams()->target, target);
  const Bytes data = events_.Results()[0];
  // The entries start at 28, after the four leading bytes and the 24-byte header; their total
  // length is at 20 in that header.
  const auto entries = ParseEntries(data, 28, ReadLe32(data, 4 + 20));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].address, target);

  // The device list fetch: a probe with no room learns the size, then the list.
  const auto probe = client_.Send(CommandBlock(true, 0x0E050106, 1, {}));
  ASSERT_EQ(probe.error, ERROR_MORE_DATA);
  const std::uint32_t needed = ReadLe32(probe.block, 8);
  // The size is the list's own 12-byte header, one entry's fixed 96 bytes and its two frames.
  EXPECT_EQ(needed, 12u + 96u + entries[0].beacon.size() + entries[0].probe.size());
  const auto fetch = client_.Send(CommandBlock(true, 0x0E050106, 1, Bytes(needed, 0)));
  ASSERT_EQ(fetch.error, ERROR_SUCCESS);
  // The reply repeats the 28 bytes that precede the payload, so the returned count is larger than
  // the list.
  ASSERT_EQ(fetch.returned, 28 + needed);
  const Bytes list(fetch.block.begin() + 28, fetch.block.end());
  // The length inside the list leaves out its own 12-byte header.
  EXPECT_EQ(ReadLe32(list, 4), needed - 12);
  const auto listed = ParseEntries(list, 12, ReadLe32(list, 4));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].probe, entries[0].probe);
}

TEST_F(DiscoveryTest, TimerEndsDiscoveryAndAbortEndsItAtOnce) {
  ASSERT_EQ(Start(250), ERROR_SUCCESS);
  // The refused start has no effect on the running one and is not counted: DiscoveryCount is 2 at
  // the end.
  EXPECT_EQ(Start(250), ERROR_BUSY);  // one discovery at a time
  ASSERT_TRUE(events_.WaitFor(1, std::chrono::seconds(5)));
  EXPECT_FALSE(adapter().DiscoveryRunning());

  // With a minute on the timer, an event within the five-second wait can only come from the abort.
  ASSERT_EQ(Start(60000), ERROR_SUCCESS);
  ASSERT_EQ(client_.Send(CommandBlock(false, 0x0E050112, 1, {})).error, ERROR_SUCCESS);
  ASSERT_TRUE(events_.WaitFor(2, std::chrono::seconds(5)));
  EXPECT_FALSE(adapter().DiscoveryRunning());

  // Abort with nothing running is accepted and raises nothing.
  ASSERT_EQ(client_.Send(CommandBlock(false, 0x0E050112, 1, {})).error, ERROR_SUCCESS);
  // Waiting cannot show that an event is absent, so the service is flushed before the results are
  // counted.
  World::Instance().Service().Flush();
  EXPECT_EQ(events_.Results().size(), 2u);
  EXPECT_EQ(adapter().DiscoveryCount(), 2u);
}

TEST_F(DiscoveryTest, ResultHonoursTheEventMaskAndTheTestHooks) {
  // Overrides the time limit in the start command. Without it, Start(0) would end at once, as in
  // the targeted test.
  adapter().SetDiscoveryDuration(-1);
  Bytes off(16, 0);
  ASSERT_EQ(client_.Send(SetBlock(VariableBuffer("event_msgs", off, 0))).error, ERROR_SUCCESS);
  ASSERT_EQ(Start(0), ERROR_SUCCESS);
  // Gives a 0 ms timer time to fire, so that the check below means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(adapter().DiscoveryRunning());  // -1: ends only when told
  EXPECT_TRUE(adapter().CompleteDiscovery());
  World::Instance().Service().Flush();
  EXPECT_TRUE(events_.Results().empty());  // masked: dropped

  adapter().SetVariable("event_msgs", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0});
  // Applies to the next discovery only: the one after it delivers the raw bytes set below.
  adapter().SetNextDiscoveryStatus(5);
  ASSERT_EQ(Start(0), ERROR_SUCCESS);
  EXPECT_TRUE(adapter().CompleteDiscovery());
  const Bytes raw = {0x13, 0x00, 0x03};
  adapter().SetNextDiscoveryResult(raw);
  ASSERT_EQ(Start(0), ERROR_SUCCESS);
  EXPECT_TRUE(adapter().CompleteDiscovery());
  // Nothing is running any more, so there is nothing to complete, and no third event is raised.
  EXPECT_FALSE(adapter().CompleteDiscovery());
  ASSERT_TRUE(events_.WaitFor(2, std::chrono::seconds(5)));
  const auto results = events_.Results();
  const Bytes failed = results[0];
  // A failed discovery still raises its event: the 4 leading bytes and the 24-byte header with
  // status 5 and no entries.
  ASSERT_EQ(failed.size(), 28u);
  EXPECT_EQ(ReadLe32(failed, 4 + 4), 5u);
  EXPECT_EQ(ReadLe32(failed, 4 + 8), 0u);
  // The replacement result is delivered as it stands, even though three bytes are too few for a
  // header.
  EXPECT_EQ(results[1], raw);
}

TEST_F(DiscoveryTest, MalformedStartIsRefused) {
  const MacAddress target{};
  Bytes badMark = DiscoveryParamsBlock(10, nullptr);
  badMark[0] = 0;
  Bytes targetOutside = DiscoveryParamsBlock(10, &target);
  // The target's address would end at 75 + 6 = 81, one byte past the 80-byte block.
  WriteLe32(targetOutside, 16, 75);
  // The first case is one byte short, the second has a damaged mark and the third has a target
  // outside the block.
  const Bytes cases[] = {Bytes(79, 0), badMark, targetOutside};
  for (const Bytes& params : cases) {
    EXPECT_EQ(client_.Send(CommandBlock(false, 0x0E050105, 1, params)).error, ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(adapter().DiscoveryRunning());
}

TEST_F(DiscoveryTest, P2pIfMapsInterfaceAddressesToBsscfgIndices) {
  struct Case {
    MacAddress mac;
    DWORD error;
    // Compared only when the query succeeds; in the row for the unknown address it is a filler.
    std::uint32_t index;
  };
  const Case cases[] = {
      {{0x02, 0x10, 0x18, 0xaa, 0xbb, 0x01}, ERROR_SUCCESS, 0},  // the adapter's own
      {{0x02, 0x10, 0x18, 0xaa, 0xbb, 0x02}, ERROR_SUCCESS, 1},  // the scenario's interfaces
      {{0x02, 0x10, 0x18, 0xaa, 0xbb, 0x03}, ERROR_SUCCESS, 2},
      {{0x02, 0x10, 0x18, 0xaa, 0xbb, 0x09}, ERROR_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    const auto r = client_.Send(QueryBlock(BsscfgBuffer("p2p_if", 0, Bytes(c.mac.begin(), c.mac.end()))));
    ASSERT_EQ(r.error, c.error);
    if (c.error == ERROR_SUCCESS) {
      // The index is a 4-byte value at offset 16, which makes 20 bytes in all.
      EXPECT_EQ(r.returned, 20u);
      EXPECT_EQ(ReadLe32(r.block, 16), c.index);
    }
  }
  // The variable can only be queried; setting it is refused as not supported.
  EXPECT_EQ(client_.Send(SetBlock(BsscfgBuffer("p2p_if", 0, Bytes(6, 0), 0))).error, ERROR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace qel::sim
