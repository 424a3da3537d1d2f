// Information element lists: the query exchange with the IHV service (size
// query, fetch, restarts), the filtered walk over the element records with
// the device list's sets first, malformed answers, failures and leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "DiscoverDevices.h"
#include "GetIeInfo.h"
#include "IeListTestSupport.h"
#include "core/HeapObjects.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::ElementRecord;
using qel::sim::FaultAction;
using qel::sim::IeQueryFault;
using qel::sim::MacAddress;

// The two addresses differ in their last byte alone, so a lookup that compares fewer than six
// bytes would confuse them.
const MacAddress kListPeer = {0x02, 0x5e, 0x11, 0x00, 0x00, 0x07};
const MacAddress kOtherPeer = {0x02, 0x5e, 0x11, 0x00, 0x00, 0x08};

// Element bytes that tell the records apart: a vendor element whose body is
// `tag` repeated.
Bytes Elements(std::uint8_t tag, std::size_t body = 3) {
  // The second byte is the body length, so a body must stay at or below 255 bytes. Elements(1)
  // gives DD 03 01 01 01, the five bytes that several tests below count on.
  Bytes b = {0xDD, static_cast<std::uint8_t>(body)};
  b.insert(b.end(), body, tag);
  return b;
}

// A discovered-device list over the given peers, owning a copy of them.
QELWLAN_DISCOVERED_DEVICE_LIST DeviceList(const std::vector<Peer>& peers) {
  // Builds the list context by hand instead of running a discovery, so a test decides exactly
  // which peers and element bytes it carries. The caller releases it with
  // QelWlanDestroyDiscoveredDeviceList.
  const Bytes entries = Entries(peers);
  auto* list = qel::wlanapi::HeapNew<DeviceListContext>();
  list->OwnedBuffer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, entries.size()));
  std::memcpy(list->OwnedBuffer, entries.data(), entries.size());
  list->FirstEntry = list->OwnedBuffer;
  // Cursor at the first entry and RemainingLength equal to TotalLength describe a pass that has
  // not started yet. The two must agree, or a walk would begin in the middle or run past the
  // buffer.
  list->Cursor = list->FirstEntry;
  list->TotalLength = static_cast<ULONG>(entries.size());
  list->RemainingLength = list->TotalLength;
  return ToPublicList(list);
}

// One element set as the enumeration yields it.
struct Set {
  std::uint32_t frameClass;
  std::uint32_t flags;
  Bytes data;
  // Memberwise comparison lets a vector of sets be checked in one step, which covers their order
  // and number as well as their contents.
  friend bool operator==(const Set&, const Set&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison fails, so the
// message shows class, flags and element bytes instead of a raw object dump.
void PrintTo(const Set& s, std::ostream* os) {
  *os << "{class " << s.frameClass << ", flags 0x" << std::hex << s.flags << ", "
      << qel::sim::ToHex(s.data) << "}";
}

class IeInfoListTest : public IeListFixture {
 protected:
  void SetUp() override {
    IeListFixture::SetUp();
    // With the records of discovered peers switched off, the service knows just what a test adds
    // with AddRecord, and the expected sets can be written out in full. A test that wants the
    // discovered frames switches them on again.
    Service().SetDiscoveredPeerRecords(false);
  }

  // Every set of the list, enumerated at rising indices.
  static std::vector<Set> AllSets(QELWLAN_IE_INFO_LIST list) {
    // Starts at index 0 on each call, so calling it again on the same list also tests the restart
    // of the walk. Any status other than QELWLANERR_OK ends the loop, and the bytes are copied so
    // that the result does not depend on the list afterwards.
    std::vector<Set> out;
    QELWLAN_IE_INFO info{};
    for (uint32_t i = 0; Enum(list, i, &info) == QELWLANERR_OK; ++i) {
      EXPECT_EQ(info.Size, sizeof(QELWLAN_IE_INFO)) << "Size is never written";
      out.push_back({info.FrameClass, info.FrameFlags, Bytes(info.Data, info.Data + info.Length)});
    }
    return out;
  }
};

// A filter entry is a class and a mask of wanted flags, and a record that is handed out uses up
// the flags it matched. With {1, 0x03}, the first 0x01 record takes 0x01, the second finds nothing
// left to match, and the 0x02 record takes the rest.
TEST_F(IeInfoListTest, WalkHandsOutEachWantedFlagOnce) {
  // Tags and body lengths differ from those of the service's records, so the expected sets show
  // which source each element came from. The device list supplies the beacon as flag 0x01 and the
  // probe response as 0x02, which uses up those flags before the service's records are walked.
  const Peer devicePeer{kListPeer, -40, Elements(0xB1, 5), Elements(0xB2, 6)};
  const Peer stranger{kOtherPeer, -60, Elements(0xC1), Elements(0xC2)};
  // The filler entries ask for class 3, which no record has. Index 15 is the sixteenth entry and
  // still counts, so the 0x02 record comes out; index 16 is ignored, so the 0x01 record does not.
  std::vector<QELWLAN_IE_FILTER> twenty(20, QELWLAN_IE_FILTER{3, 0xFFFF});
  twenty[15] = {1, 0x02};
  twenty[16] = {1, 0x01};  // beyond the 16 that take part

  struct Case {
    const char* what;
    std::vector<ElementRecord> records;
    std::vector<QELWLAN_IE_FILTER> filters;
    // An unset value passes no device list at all, which is a different case from a list that
    // lacks the peer.
    std::optional<std::vector<Peer>> devices;
    std::vector<Set> expected;
  };
  const ElementRecord b1{1, 0x01, Elements(1)}, b2{1, 0x01, Elements(2)}, p3{1, 0x02, Elements(3)};
  // Expected sets follow the order of the records, not of the filters: {2, 0x100} is listed before
  // {1, 0x20}, yet the class 1 record comes out first. Where two entries share a class, the first
  // 0x01 record uses up the earlier entry and the second 0x01 record draws on the later one.
  const Case cases[] = {
      {"no filters", {b1, p3}, {}, {}, {}},
      {"only the first 16 filters", {b1, p3}, twenty, {}, {{1, 0x02, Elements(3)}}},
      {"{1, 0x03} over 0x01, 0x01, 0x02", {b1, b2, p3}, {{1, 0x03}}, {},
       {{1, 0x01, Elements(1)}, {1, 0x02, Elements(3)}}},
      {"a 0x03 record consumes both flags", {{1, 0x03, Elements(4)}, p3}, {{1, 0x03}}, {},
       {{1, 0x03, Elements(4)}}},
      {"the earlier entry of a class takes first", {b1, b2, p3}, {{1, 0x01}, {1, 0x03}}, {},
       {{1, 0x01, Elements(1)}, {1, 0x01, Elements(2)}, {1, 0x02, Elements(3)}}},
      {"class and flag must both match",
       {{2, 0x01, Elements(5)}, {1, 0x20, Elements(6)}, {2, 0x100, Elements(7)}},
       {{2, 0x100}, {1, 0x20}, {7, 0x01}}, {},
       {{1, 0x20, Elements(6)}, {2, 0x100, Elements(7)}}},
      {"device list with the peer comes first", {b1, p3, {1, 0x20, Elements(6)}},
       {{1, 0x03}, {1, 0x20}}, std::vector<Peer>{stranger, devicePeer},
       {{1, 0x01, devicePeer.beacon}, {1, 0x02, devicePeer.probe}, {1, 0x20, Elements(6)}}},
      {"device list without the peer", {b1, p3}, {{1, 0x03}}, std::vector<Peer>{stranger},
       {{1, 0x01, Elements(1)}, {1, 0x02, Elements(3)}}},
      {"device list with the peer, only 0x02 wanted", {b1, p3}, {{1, 0x02}},
       std::vector<Peer>{devicePeer}, {{1, 0x02, devicePeer.probe}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one peer, so records left from the case before would turn up in this one's
    // sets.
    Service().ClearRecords(kListPeer);
    for (const ElementRecord& r : c.records) ASSERT_TRUE(Service().AddRecord(kListPeer, r));
    QELWLAN_DISCOVERED_DEVICE_LIST devices = c.devices ? DeviceList(*c.devices) : nullptr;
    QELWLAN_IE_INFO_LIST list = nullptr;
    ASSERT_EQ(Create(kListPeer, c.filters, &list, devices), QELWLANERR_OK);
    EXPECT_EQ(AllSets(list), c.expected);
    // The second pass begins at index 0 again, so it matches only if the restart also gives back
    // the flags that the first pass used up.
    EXPECT_EQ(AllSets(list), c.expected) << "a second pass yields the same";
    EXPECT_EQ(QelWlanDestroyIeInfoList(list), QELWLANERR_OK);
    // The device list is released after the element list, so it stays valid through both passes.
    if (devices != nullptr) {
      EXPECT_EQ(QelWlanDestroyDiscoveredDeviceList(devices), QELWLANERR_OK);
    }
  }
}

TEST_F(IeInfoListTest, IndicesGoOnFromTheCursorAndRestartBelowIt) {
  for (std::uint8_t tag = 1; tag <= 4; ++tag) {
    // Tags 1 to 4 get flags 0x01, 0x02, 0x04 and 0x08, all inside the mask 0x0F. No record
    // competes for another's flag, so index i must yield tag i + 1.
    ASSERT_TRUE(Service().AddRecord(kListPeer, {1, static_cast<std::uint16_t>(1u << (tag - 1)), Elements(tag)}));
  }
  QELWLAN_IE_INFO_LIST list = nullptr;
  ASSERT_EQ(Create(kListPeer, {{1, 0x0F}}, &list), QELWLANERR_OK);
  // The capture starts after the list is created, which keeps the create call's line out of the
  // counts below.
  LogCapture log;
  QELWLAN_IE_INFO info{};
  // index -> the record's tag: rising, the same twice, lower, past the end.
  const std::pair<uint32_t, std::uint8_t> steps[] = {{0, 1}, {1, 2}, {2, 3}, {1, 2}, {1, 2},
                                                     {3, 4}, {0, 1}, {3, 4}};
  // The order of the steps matters: asking for index 1 twice running needs a restart the second
  // time, because the first answer already moved the cursor past it. Going from 1 to 3 or from 0
  // to 3 must skip over sets in between.
  for (const auto& [index, tag] : steps) {
    ASSERT_EQ(Enum(list, index, &info), QELWLANERR_OK) << index;
    EXPECT_EQ(Bytes(info.Data, info.Data + info.Length), Elements(tag)) << index;
    EXPECT_EQ(info.Size, sizeof(info));
  }
  // Four sets end at index 3, so 4 is the first index past the end. Reaching the end does not
  // spoil the list: index 0 works again right after.
  EXPECT_EQ(Enum(list, 4, &info), QELWLANERR_BUFOVERFLOW);
  EXPECT_EQ(Enum(list, 9, &info), QELWLANERR_BUFOVERFLOW) << "the pass stays at its end";
  ASSERT_EQ(Enum(list, 0, &info), QELWLANERR_OK);
  EXPECT_EQ(Bytes(info.Data, info.Data + info.Length), Elements(1));

  // The remaining calls go straight to the export with a wrong Size and with null arguments.
  info.Size = 31;
  EXPECT_EQ(QelWlanGetIeInfoListEnum(list, &info, 0), QELWLANERR_ARG);
  EXPECT_EQ(QelWlanGetIeInfoListEnum(list, nullptr, 0), QELWLANERR_NULL);
  EXPECT_EQ(QelWlanGetIeInfoListEnum(nullptr, &info, 0), QELWLANERR_NULL);
  EXPECT_EQ(QelWlanDestroyIeInfoList(list), QELWLANERR_OK);
  // A null list is QELWLANERR_ARG here, whereas the enumeration answers a null list with
  // QELWLANERR_NULL.
  EXPECT_EQ(QelWlanDestroyIeInfoList(nullptr), QELWLANERR_ARG);

  const auto lines = log.Messages();
  // Fourteen calls: eight steps, two past the end, one restart at 0 and three with bad arguments.
  // Whole lines are compared, so the failure lines, which begin with the same name, are not
  // counted here.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "QelWlanGetIeInfoListEnum"), 14);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "QelWlanGetIeInfoListEnum failed, error=QELWLANERR_BUFOVERFLOW"),
            2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "QelWlanGetIeInfoListEnum failed, error=QELWLANERR_ARG"),
            1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "QelWlanGetIeInfoListEnum failed, error=QELWLANERR_NULL"),
            2);
  // Guards the index below: with fewer than two lines, the unsigned subtraction would wrap.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "QelWlanDestroyIeInfoList");
  EXPECT_EQ(lines.back(), "QelWlanDestroyIeInfoList failed, error=QELWLANERR_ARG");
}

TEST_F(IeInfoListTest, SizeQueryThenFetchWithTheExactMessages) {
  // The expected elements here are the peer's own beacon and probe response, so the records that
  // SetUp switched off are needed.
  Service().SetDiscoveredPeerRecords(true);
  // The phone: no station of the adapter, so the service keeps only the
  // frames its discovery saw.
  const qel::sim::Peer peer = Adapter().Peers().at(2);
  LogCapture log;
  QELWLAN_IE_INFO_LIST list = nullptr;
  ASSERT_EQ(Create(peer.address, {{1, 0x03}}, &list), QELWLANERR_OK);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"QelWlanCreateIeInfoList"})
      << "success writes no further line";

  const auto exchanges = ServiceExchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  // The size query: 28-byte head with capacity 0, then the 16-byte query.
  Bytes query = {0x00, 0x10, 0x18, 0x00, 0, 0, 0, 0, 28, 0, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0,
                 16,   0,    0,    0,    0, 0, 0, 0, 0,  0, 0, 0, 16, 0, 0, 0};
  query.insert(query.end(), peer.address.begin(), peer.address.end());
  query.insert(query.end(), {0, 0});
  EXPECT_EQ(exchanges[0].in, query);
  // The fetch: the same with the reported length as capacity, zero beyond.
  const std::uint32_t length = static_cast<std::uint32_t>(
      16 + 2 * 16 + ((peer.beaconIes.size() + 3) & ~3u) + ((peer.probeResponseIes.size() + 3) & ~3u));
  // The block is a 16-byte head plus, for each of the two records, 16 bytes and its elements
  // rounded up to a multiple of four; 5 element bytes would take 8. The size is asserted first so
  // that a wrong length shows up before the byte comparison.
  ASSERT_EQ(exchanges[1].in.size(), 28u + length);
  Bytes fetch = query;
  // Offset 24 holds the capacity. It is the one word that differs from the size query; the rest of
  // the fetch is the same 44 bytes followed by zeros up to the full capacity.
  PutLe32(fetch, 24, length);
  fetch.resize(28 + length, 0);
  EXPECT_EQ(exchanges[1].in, fetch);
  EXPECT_EQ(exchanges[1].result, ERROR_SUCCESS);

  EXPECT_EQ(AllSets(list), (std::vector<Set>{{1, 0x01, peer.beaconIes}, {1, 0x02, peer.probeResponseIes}}));
  EXPECT_EQ(QelWlanDestroyIeInfoList(list), QELWLANERR_OK);
}

// The size query's answer length is its length word, whatever byte count
// the service returns with it: only the header, or the whole message.
TEST_F(IeInfoListTest, SizeQueryLengthIsTheLengthWordWhateverTheByteCount) {
  const Bytes elements = Elements(0xC1, 7);
  const Bytes block = Block(RecordBytes({1, 0x01, elements}));
  for (const std::uint32_t sizeQueryReturned : {28u, 44u}) {
    SCOPED_TRACE(sizeQueryReturned);
    // Replaces the service for this test. The handler refers to this iteration's variables, so the
    // list has to be created inside the loop body.
    Adapter().SetServiceControlHandler([&](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
      qel::sim::ControlResult r;
      const std::uint32_t capacity = qel::sim::ReadLe32(in, 24);
      // The length word is written on both calls, so the byte count returned by the size query is
      // the only thing that varies between the two iterations.
      qel::sim::WriteLe32(out, 24, static_cast<std::uint32_t>(block.size()));
      if (capacity < block.size()) {
        r.bytesReturned = sizeQueryReturned;  // success, the length word says how much there is
      } else {
        std::copy(block.begin(), block.end(), out.begin() + 28);
        r.bytesReturned = static_cast<DWORD>(28 + block.size());
      }
      return r;
    });
    QELWLAN_IE_INFO_LIST list = nullptr;
    EXPECT_EQ(Create(kListPeer, {{1, 0x01}}, &list), QELWLANERR_OK);
    // Exactly one size query with capacity 0 and one fetch with the length word's value: neither
    // 28 nor 44 returned bytes may change the capacity or cause a further exchange.
    EXPECT_EQ(QueryCapacities(), (std::vector<std::uint32_t>{0, static_cast<std::uint32_t>(block.size())}));
    if (list != nullptr) {
      EXPECT_EQ(AllSets(list), (std::vector<Set>{{1, 0x01, elements}}));
      EXPECT_EQ(QelWlanDestroyIeInfoList(list), QELWLANERR_OK);
    }
    // Drops this iteration's exchanges, so that the capacities checked in the next one are its
    // own.
    qel::sim::World::Instance().GetTrace().Clear();
  }
}

TEST_F(IeInfoListTest, ElementsThatGrowRestartFromTheSizeQuery) {
  ASSERT_TRUE(Service().AddRecord(kListPeer, {1, 0x01, Elements(1)}));
  // A 16-byte block head and one record: 16 bytes plus five element bytes rounded up to 8, which
  // makes 40.
  const std::uint32_t first = 16 + 24;
  // The added record holds 2 + 20 element bytes, rounded up to 24, after its own 16 bytes: 40 + 40
  // = 80.
  const std::uint32_t grown = first + 16 + 24;  // a record with a 20-byte element body
  // Both Win32 errors mean that the answer did not fit, and both must lead to a restart.
  for (const DWORD overflow : {DWORD{ERROR_MORE_DATA}, DWORD{ERROR_INSUFFICIENT_BUFFER}}) {
    SCOPED_TRACE(overflow);
    qel::sim::World::Instance().GetTrace().Clear();
    Service().ClearRecords(kListPeer);
    ASSERT_TRUE(Service().AddRecord(kListPeer, {1, 0x01, Elements(1)}));
    Service().SetOverflowError(overflow);
    Service().SetGrowth(20, 1);
    QELWLAN_IE_INFO_LIST list = nullptr;
    ASSERT_EQ(Create(kListPeer, {{1, 0x05}}, &list), QELWLANERR_OK);
    // The first size query reports 40, and the fetch with 40 no longer fits because the elements
    // grew. The restart is again a size query and a fetch, but its size query already carries 80
    // in the capacity word instead of 0.
    EXPECT_EQ(QueryCapacities(), (std::vector<std::uint32_t>{0, first, grown, grown}));
    // The mask 0x05 wants 0x01 and 0x04, the flags of the original and of the grown record, so
    // both must come out.
    const auto sets = AllSets(list);
    ASSERT_EQ(sets.size(), 2u) << "the grown record is in the list";
    EXPECT_EQ(sets[1].flags, 0x04u);
    EXPECT_EQ(QelWlanDestroyIeInfoList(list), QELWLANERR_OK);
  }
}

TEST_F(IeInfoListTest, ElementsThatNeverStopGrowingFailAfterAFewRestarts) {
  ASSERT_TRUE(Service().AddRecord(kListPeer, {1, 0x01, Elements(1)}));
  Service().SetOverflowError(ERROR_MORE_DATA);
  // A count of -1 makes the elements grow without end, where the test above used 1 for a single
  // growth.
  Service().SetGrowth(20, -1);
  LogCapture log;
  // An arbitrary non-null value that is compared but not dereferenced. It shows that a failed
  // create leaves the caller's variable untouched, which a null start value could not tell apart
  // from a written null.
  auto* sentinel = reinterpret_cast<QELWLAN_IE_INFO_LIST>(0x77);
  QELWLAN_IE_INFO_LIST list = sentinel;
  EXPECT_EQ(Create(kListPeer, {{1, 0x01}}, &list), QELWLANERR_WL);
  EXPECT_EQ(list, sentinel);
  // The first attempt and each restart cost two exchanges, a size query and a fetch. The bound is
  // what keeps a service that keeps growing from holding the caller forever.
  EXPECT_EQ(ServiceExchanges().size(), 2u * (qel::wlanapi::ielist::kMaxFetchRestarts + 1));
  const auto lines = log.Messages();
  ASSERT_GE(lines.size(), 2u);
  // 234 is ERROR_MORE_DATA, the overflow error chosen above, so the two must change together.
  EXPECT_EQ(lines[lines.size() - 2], "undecoded wlerr with winerr 234 @ GetIeInfo 277");
  EXPECT_EQ(lines.back(), "QelWlanCreateIeInfoList failed, error=QELWLANERR_WL");
}

TEST_F(IeInfoListTest, CreateFailures) {
  ASSERT_TRUE(Service().AddRecord(kListPeer, {1, 0x01, Elements(1)}));
  const QELWLAN_IE_FILTER filter{1, 0x01};
  struct Case {
    const char* what;
    // Runs after the loop has reset the faults and the in-use flag, so it needs to set up just its
    // own condition.
    std::function<void()> arrange;
    std::function<QELWLAN_STATUS(QELWLAN_IE_INFO_LIST*)> call;  // default: Create(kListPeer)
    QELWLAN_STATUS status;
    // Shows how far the call got: 0 means it failed before asking the service, 1 that it ended
    // with the size query or before the fetch was sent, 2 that the fetch was sent.
    std::size_t exchanges;
    const char* decoderLine = nullptr;
  };
  // Starts from parameters that would succeed and lets the case change one field, so the status
  // can be put down to that field.
  auto withParams = [this](std::function<void(QELWLAN_IE_INFO_LIST_PARAMS&)> change) {
    return [this, change](QELWLAN_IE_INFO_LIST* list) {
      static const QELWLAN_IE_FILTER filters[1] = {{1, 0x01}};
      QELWLAN_IE_INFO_LIST_PARAMS params{sizeof(params), filters, 1, kListPeer.data(), nullptr};
      change(params);
      return QelWlanCreateIeInfoList(handle_, &params, list);
    };
  };
  // The skip count lets that many queries through first: 0 hits the size query, 1 hits the fetch.
  auto fault = [this](FaultAction action, DWORD error, long skip = 0) {
    return [this, action, error, skip] {
      IeQueryFault f;
      f.action = action;
      f.error = error;
      f.skip = skip;
      Service().AddFault(f);
    };
  };
  // The allocation cases rely on the order of allocations. Native Wi-Fi blocks serve the in-use
  // read, the query message and the fetch message, so failing the third leaves one exchange done.
  // On the heap the answer buffer comes before the list, so FailAfter(0) stops ahead of the fetch
  // and FailAfter(1) after it.
  const Case cases[] = {
      {"null handle", {}, [&](QELWLAN_IE_INFO_LIST* l) {
         QELWLAN_IE_INFO_LIST_PARAMS p{sizeof(p), &filter, 1, kListPeer.data(), nullptr};
         return QelWlanCreateIeInfoList(nullptr, &p, l);
       }, QELWLANERR_NULL, 0},
      {"null params", {}, [this](QELWLAN_IE_INFO_LIST* l) { return QelWlanCreateIeInfoList(handle_, nullptr, l); },
       QELWLANERR_NULL, 0},
      {"null list", {}, [&](QELWLAN_IE_INFO_LIST*) {
         QELWLAN_IE_INFO_LIST_PARAMS p{sizeof(p), &filter, 1, kListPeer.data(), nullptr};
         return QelWlanCreateIeInfoList(handle_, &p, nullptr);
       }, QELWLANERR_NULL, 0},
      {"Size 39", {}, withParams([](auto& p) { p.Size = 39; }), QELWLANERR_ARG, 0},
      {"Size 48", {}, withParams([](auto& p) { p.Size = 48; }), QELWLANERR_ARG, 0},
      {"null peer address", {}, withParams([](auto& p) { p.PeerAddress = nullptr; }), QELWLANERR_NULL, 0},
      {"null filters with a count", {}, withParams([](auto& p) { p.Filters = nullptr; }), QELWLANERR_NULL, 0},
      {"interface in use", [this] { Adapter().SetU32Variable("qel_ndp2p", 1); }, {},
       QELWLANERR_INTERFACE_IN_USE, 0},
      {"in-use flag unreadable", [this] { Adapter().RemoveVariable("qel_ndp2p"); }, {}, QELWLANERR_OK, 2},
      {"peer without elements", {}, [this](QELWLAN_IE_INFO_LIST* l) { return Create(kOtherPeer, {{1, 1}}, l); },
       QELWLANERR_BADSTATE, 1},
      {"size query not supported", fault(FaultAction::Refuse, ERROR_NOT_SUPPORTED), {},
       QELWLANERR_UNSUPPORTED, 1},
      {"size query out of memory", fault(FaultAction::Refuse, ERROR_NOT_ENOUGH_MEMORY), {}, QELWLANERR_MEM, 1},
      {"size query refused otherwise", fault(FaultAction::Refuse, ERROR_GEN_FAILURE), {}, QELWLANERR_WL, 1,
       "undecoded wlerr with winerr 31 @ GetIeInfo 243"},
      {"fetch refused", fault(FaultAction::Refuse, ERROR_GEN_FAILURE, 1), {}, QELWLANERR_WL, 2,
       "undecoded wlerr with winerr 31 @ GetIeInfo 277"},
      {"fetch not supported", fault(FaultAction::Refuse, ERROR_NOT_SUPPORTED, 1), {}, QELWLANERR_UNSUPPORTED, 2},
      // (The first Native Wi-Fi block carries the read of the in-use flag.)
      {"query message not allocated", [] { qel::sim::World::Instance().FailWlanAllocation(2); }, {},
       QELWLANERR_MEM, 0},
      {"fetch message not allocated", [] { qel::sim::World::Instance().FailWlanAllocation(3); }, {},
       QELWLANERR_MEM, 1},
      {"answer buffer not allocated", [] { qel::platform::heap::FailAfter(0); }, {}, QELWLANERR_MEM, 1},
      {"list not allocated", [] { qel::platform::heap::FailAfter(1); }, {}, QELWLANERR_MEM, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qel::sim::World::Instance().GetTrace().Clear();
    Service().ClearFaults();
    // Also puts the variable back after the case that removed it; otherwise the later cases would
    // run without a readable flag.
    Adapter().SetU32Variable("qel_ndp2p", 0);
    if (c.arrange) c.arrange();
    LogCapture log;
    auto* sentinel = reinterpret_cast<QELWLAN_IE_INFO_LIST>(0x77);
    QELWLAN_IE_INFO_LIST list = sentinel;
    const QELWLAN_STATUS status = c.call ? c.call(&list) : Create(kListPeer, {filter}, &list);
    // Both injections are switched off before anything is checked, so they cannot strike the
    // checks, the destroy call or the next case.
    qel::platform::heap::FailAfter(-1);
    qel::sim::World::Instance().FailWlanAllocation(-1);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ServiceExchanges().size(), c.exchanges);
    const auto lines = log.Messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "QelWlanCreateIeInfoList");
    // An unreadable in-use flag does not block the create, so that case yields a real list, which
    // has to be released.
    if (c.status == QELWLANERR_OK) {
      EXPECT_EQ(QelWlanDestroyIeInfoList(list), QELWLANERR_OK);
      continue;
    }
    EXPECT_EQ(list, sentinel) << "*List is written only on success";
    // The last branch takes every status not named before it, so a case with a new status needs
    // its own branch here, or the expected text would say QELWLANERR_WL.
    EXPECT_EQ(lines.back(), std::string("QelWlanCreateIeInfoList failed, error=") +
                                (c.status == QELWLANERR_NULL                ? "QELWLANERR_NULL"
                                 : c.status == QELWLANERR_ARG               ? "QELWLANERR_ARG"
                                 : c.status == QELWLANERR_INTERFACE_IN_USE  ? "QELWLANERR_INTERFACE_IN_USE"
                                 : c.status == QELWLANERR_BADSTATE          ? "QELWLANERR_BADSTATE"
                                 : c.status == QELWLANERR_UNSUPPORTED       ? "QELWLANERR_UNSUPPORTED"
                                 : c.status == QELWLANERR_MEM               ? "QELWLANERR_MEM"
                                                                            : "QELWLANERR_WL"));
    if (c.decoderLine != nullptr) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.decoderLine), lines.end()) << c.decoderLine;
    }
  }
}

// Answers the walk must not trust: the list keeps the records before the
// bad one and never reads past the received bytes (the address sanitizer
// build checks the reads: the list owns a buffer of exactly that size).
TEST_F(IeInfoListTest, MalformedAnswersEndTheWalk) {
  // The bad record sits between a good one and, in most cases, another good one. A count of 1
  // therefore shows that the walk stopped at the bad record and did not skip ahead to the tail.
  const Bytes good = RecordBytes({1, 0x01, Elements(1)});
  const Bytes tail = RecordBytes({1, 0x04, Elements(3)});
  // Overwrites one field of an otherwise valid record. The cases use offset 0 for the record
  // length, 8 for the element length and 12, one byte wide, for the element offset.
  auto spoiled = [](std::size_t at, std::uint32_t value, std::size_t width = 4) {
    Bytes r = RecordBytes({1, 0x02, Elements(2)});
    if (width == 1) {
      r[at] = static_cast<std::uint8_t>(value);
    } else {
      PutLe32(r, at, value);
    }
    return r;
  };
  struct Case {
    const char* what;
    Bytes block;
    std::size_t sets;
  };
  const Bytes ok = Concat({good, RecordBytes({1, 0x02, Elements(2)}), tail});
  // The length 0xFFFFFFF8 targets a bounds check done by 32-bit addition: with an offset of 16 the
  // sum wraps to 8 and would seem to fit. A head that claims good.size() + 13 leaves 13 bytes
  // after the first record, one short of the 14 a record needs.
  const Case cases[] = {
      {"well formed", Block(ok), 3},
      {"record below 14 bytes", Block(Concat({good, spoiled(0, 13), tail})), 1},
      {"record length 0", Block(Concat({good, spoiled(0, 0), tail})), 1},
      {"record longer than what remains", Block(Concat({good, spoiled(0, 5000), tail})), 1},
      {"element bytes past the end", Block(Concat({good, spoiled(8, 2000), tail})), 1},
      {"element offset past the end", Block(Concat({good, spoiled(12, 0xF0, 1)})), 1},
      {"element length that would wrap", Block(Concat({good, spoiled(8, 0xFFFFFFF8), tail})), 1},
      {"head claims more than received", Block(ok, 0xFFFFFF00), 3},
      {"head claims less", Block(ok, static_cast<std::uint32_t>(good.size() + 13)), 1},
      {"last record cut short", Block(Bytes(ok.begin(), ok.end() - 3), static_cast<std::uint32_t>(ok.size())), 2},
      {"block shorter than its head", Bytes(10, 0x11), 0},
      {"13 bytes of records", Block(Bytes(good.begin(), good.begin() + 13)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerWith(c.block);
    QELWLAN_IE_INFO_LIST list = nullptr;
    // A malformed answer is not an error of the create call, even when no record is usable. The
    // mask 0xFF wants the flags of all three records, so a missing set is due to the walk and not
    // to the filter.
    ASSERT_EQ(Create(kListPeer, {{1, 0xFF}}, &list), QELWLANERR_OK);
    const IeInfoList* inner = ToIeInfoList(list);
    // The buffer must be exactly as large as the received block. With slack at its end, a read
    // past the data would go unnoticed by the address sanitizer.
    ASSERT_EQ(HeapSize(GetProcessHeap(), 0, inner->AnswerBuffer), c.block.size());
    const auto sets = AllSets(list);
    EXPECT_EQ(sets.size(), c.sets);
    // Each set has the full five bytes of Elements(), so no partly received element is handed out.
    for (const Set& s : sets) EXPECT_EQ(s.data.size(), 5u);
    EXPECT_EQ(QelWlanDestroyIeInfoList(list), QELWLANERR_OK);
  }
}

// The service's answer data do not arrive whole: the list is built from
// what did.
TEST_F(IeInfoListTest, ShortAndOversizedFetchAnswers) {
  ASSERT_TRUE(Service().AddRecord(kListPeer, {1, 0x01, Elements(1)}));
  ASSERT_TRUE(Service().AddRecord(kListPeer, {1, 0x02, Elements(2)}));
  struct Case {
    const char* what;
    FaultAction action;
    std::uint32_t length;
    std::size_t sets;
  };
  // The truncated answer has 46 bytes: the 16-byte head, the first record's 24 and six bytes of
  // the second, which is too little for a record.
  const Case cases[] = {
      {"fetch answer truncated inside record 2", FaultAction::Truncate, 16 + 20 + 10, 1},
      {"fetch answer with no data", FaultAction::NoData, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Service().ClearFaults();
    IeQueryFault f;
    // The size query passes untouched and the fault hits the fetch once, so the capacity is right
    // and just the answer falls short.
    f.skip = 1;
    f.times = 1;
    f.action = c.action;
    f.length = c.length;
    Service().AddFault(f);
    QELWLAN_IE_INFO_LIST list = nullptr;
    ASSERT_EQ(Create(kListPeer, {{1, 0x03}}, &list), QELWLANERR_OK);
    EXPECT_EQ(AllSets(list).size(), c.sets);
    EXPECT_EQ(QelWlanDestroyIeInfoList(list), QELWLANERR_OK);
  }

  // A fetch that succeeds with a length beyond its capacity copies nothing.
  int calls = 0;
  const Bytes block = Block(RecordBytes({1, 0x01, Elements(1)}));
  Adapter().SetServiceControlHandler([&](std::span<const std::uint8_t>, std::span<std::uint8_t> out) {
    qel::sim::ControlResult r;
    // The first call reports the true size, and the second reports 8 bytes more than the capacity
    // the caller derived from it. The increment happens here, so calls is already 1 in the check
    // below during the first call.
    qel::sim::WriteLe32(out, 24, static_cast<std::uint32_t>(block.size() + (calls++ == 0 ? 0 : 8)));
    if (calls == 1) {
      // Here the size query is answered with an error instead of success; the reported length
      // still has to be used for the fetch.
      r.error = ERROR_INSUFFICIENT_BUFFER;
    } else {
      std::copy(block.begin(), block.end(), out.begin() + 28);
    }
    return r;
  });
  QELWLAN_IE_INFO_LIST list = nullptr;
  ASSERT_EQ(Create(kListPeer, {{1, 0x03}}, &list), QELWLANERR_OK);
  // The handler did place a well-formed record in the output, so an empty list shows that the
  // impossible length made the whole answer count as no data.
  EXPECT_TRUE(AllSets(list).empty());
  EXPECT_EQ(QelWlanDestroyIeInfoList(list), QELWLANERR_OK);
}

}  // namespace
