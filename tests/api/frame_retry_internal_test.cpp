// Frame retry settings over both driver variants: blob sizes and layouts,
// the checks and their order, the limits each category maps to, restoring a
// blob, every result-decoder call site, writes that stay when a sequence
// stops, and the once-per-process variant choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "FrameRetry.h"
#include "InternalTestSupport.h"
#include "sim/link_params.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::DriverAnswer;
using qel::sim::DriverRequest;
using qel::sim::FaultAction;
using qel::sim::Framing;
using qel::sim::LinkParameters;
using qel::sim::World;
namespace frame_retry = qel::wlanapi::frame_retry;

// The TIDs of each access category, in the order the library takes them.
constexpr std::uint8_t kTids[4][2] = {{0, 3}, {1, 2}, {4, 5}, {6, 7}};
constexpr std::size_t kRetryInfoSize = sizeof(QELWLAN_FRAME_RETRY_INFO);

// Tid keeps one limit per TID, Ac keeps two limits in each category's entry of "wme_tx_params".
// The library takes Ac when "ampdumac" reads 3, and Tid for any other value or a failed read.
enum class Variant { Tid, Ac };

// The size can be overridden to test the structure's size check.
QELWLAN_FRAME_RETRY_INFO Info(std::int32_t first, std::int32_t second,
                              std::uint32_t size = kRetryInfoSize) {
  QELWLAN_FRAME_RETRY_INFO info{};
  info.Size = size;
  info.FirstRetryLimit = first;
  info.SecondRetryLimit = second;
  return info;
}

// Counts the writes in the current trace, so a test clears the trace before the calls it wants to
// measure. rfind with position 0 matches only names that begin with "set:".
std::size_t CountSets() {
  const auto names = RequestNames();
  return static_cast<std::size_t>(
      std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("set:", 0) == 0; }));
}

// Runs each test once per variant. The simulated driver gets the matching "ampdumac" value, and
// the library's own choice is dropped before and after each test because it would otherwise last
// for the whole process.
class FrameRetryTest : public OpenHandleTest, public ::testing::WithParamInterface<Variant> {
 protected:
  void SetUp() override {
    OpenHandleTest::SetUp();
    // Must be in place before the first frame retry call, which is the one that reads it and fixes
    // the variant.
    Params().SetAmpduMac(Ac() ? 3 : 0);
    frame_retry::ResetVariantForTesting();
    // Every category and TID with limits of its own, so that a mix-up shows.
    qel::sim::link::WmeTxParams wme{};
    for (std::size_t ac = 0; ac < 4; ++ac) {
      // Bytes 0 and 2 are the short and long limit: category 2 gets 12 and 22. The other four
      // bytes are there to show that a write keeps them.
      const std::uint8_t entry[6] = {static_cast<std::uint8_t>(10 + ac), 3,
                                     static_cast<std::uint8_t>(20 + ac), 2, 0x34, 0x12};
      std::copy(std::begin(entry), std::end(entry), wme.begin() + static_cast<long>(6 * ac));
    }
    Params().SetWme(wme);
    // TID n starts at 30 + n, a range that the category limits above do not use.
    for (std::size_t tid = 0; tid < 8; ++tid) Params().SetTidRetryLimit(tid, static_cast<std::uint8_t>(30 + tid));
  }
  void TearDown() override {
    frame_retry::ResetVariantForTesting();
    OpenHandleTest::TearDown();
  }

  bool Ac() const { return GetParam() == Variant::Ac; }
  // Ac is a four-byte tag and the six-byte entry. Tid is a four-byte tag, two pairs of TID and
  // limit, and a four-byte slot count.
  std::uint32_t BlobSize() const { return Ac() ? 10u : 12u; }
  LinkParameters& Params() { return Adapter().LinkParams(); }

  // The category's two limits as the driver holds them.
  std::pair<int, int> DriverLimits(int ac) {
    // Read straight from the simulated driver, so the expected values do not depend on the library
    // calls under test.
    if (Ac()) {
      const auto wme = Params().Wme();
      const auto at = static_cast<std::size_t>(6 * ac);
      return {wme[at], wme[at + 2]};
    }
    return {Params().TidRetryLimit(kTids[ac][0]), Params().TidRetryLimit(kTids[ac][1])};
  }
  // Everything the driver holds for retry limits.
  std::vector<std::uint8_t> DriverState() {
    // The order matters to callers: 24 bytes of category entries first, then the limit of TID n at
    // 24 + n.
    const auto wme = Params().Wme();
    std::vector<std::uint8_t> state(wme.begin(), wme.end());
    for (std::size_t tid = 0; tid < 8; ++tid) state.push_back(Params().TidRetryLimit(tid));
    return state;
  }
  // As a side effect this makes the variant choice if none has been made yet.
  std::vector<std::uint8_t> GetBlob(int ac) {
    std::vector<std::uint8_t> blob(BlobSize(), 0xCC);
    std::uint32_t size = BlobSize();
    EXPECT_EQ(QelWlanApiGetFrameRetryRestoreBlob(handle_, ac, blob.data(), &size), QELWLANERR_OK);
    return blob;
  }
};

INSTANTIATE_TEST_SUITE_P(Variants, FrameRetryTest, ::testing::Values(Variant::Tid, Variant::Ac),
                         [](const auto& param) { return param.param == Variant::Ac ? "Ac" : "Tid"; });

TEST_P(FrameRetryTest, BlobSizeQueryAndShortBuffer) {
  LogCapture log;
  std::uint32_t size = 0;
  EXPECT_EQ(QelWlanApiGetFrameRetryRestoreBlob(handle_, 0, nullptr, &size), QELWLANERR_OK);
  EXPECT_EQ(size, BlobSize());
  // The first read is the in-use check, made on every call. The second picks the variant and
  // appears only on the first call after a reset.
  EXPECT_EQ(RequestNames(), (std::vector<std::string>{"get:qel_ndp2p", "get:ampdumac"}));
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"QelWlanApiGetFrameRetryRestoreBlob"});

  World::Instance().GetTrace().Clear();
  std::vector<std::uint8_t> blob(16, 0xCC);
  // One byte too few is enough for a refusal, and the buffer must then keep its 0xCC filling.
  size = BlobSize() - 1;
  EXPECT_EQ(QelWlanApiGetFrameRetryRestoreBlob(handle_, 0, blob.data(), &size), QELWLANERR_BUFOVERFLOW);
  EXPECT_EQ(size, BlobSize()) << "the size needed comes back";
  EXPECT_TRUE(std::all_of(blob.begin(), blob.end(), [](std::uint8_t b) { return b == 0xCC; }));
  EXPECT_EQ(RequestNames(), std::vector<std::string>{"get:qel_ndp2p"}) << "the choice is made once";
  // Only the messages since the previous look at the log are expected here.
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                "QelWlanApiGetFrameRetryRestoreBlob",
                                "QelWlanApiGetFrameRetryRestoreBlob failed, error=QELWLANERR_BUFOVERFLOW"}));

  // An odd value that must survive, because a null handle is refused before the size is written.
  size = 77;
  EXPECT_EQ(QelWlanApiGetFrameRetryRestoreBlob(nullptr, 0, blob.data(), &size), QELWLANERR_NULL);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(QelWlanApiGetFrameRetryRestoreBlob(handle_, 0, blob.data(), nullptr), QELWLANERR_NULL);
  // A failed read also reports the size.
  Adapter().AddFault(DriverFault(Ac() ? "wme_tx_params" : "ampdu_retry_limit_tid", std::nullopt,
                                 FaultAction::Refuse, ERROR_GEN_FAILURE));
  // Larger than needed, so the changed value afterwards proves that the size is written although
  // the read fails.
  size = 100;
  EXPECT_EQ(QelWlanApiGetFrameRetryRestoreBlob(handle_, 0, blob.data(), &size), QELWLANERR_WL);
  EXPECT_EQ(size, BlobSize());
}

TEST_P(FrameRetryTest, GetRetryInfoReadsTheCategorysLimits) {
  LogCapture log;
  for (int ac = 0; ac < 4; ++ac) {
    SCOPED_TRACE(ac);
    // 99 is no limit the driver holds, so a field that was not filled in would show.
    QELWLAN_FRAME_RETRY_INFO info = Info(99, 99);
    ASSERT_EQ(QelWlanApiGetFrameRetryInfo(handle_, ac, &info), QELWLANERR_OK);
    const auto [first, second] = DriverLimits(ac);
    EXPECT_EQ(info.FirstRetryLimit, first);
    EXPECT_EQ(info.SecondRetryLimit, second);
    EXPECT_EQ(info.Size, kRetryInfoSize);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                  "QelWlanApiGetFrameRetryInfo",
                                  "Get retry info: " + std::to_string(first) + ", " + std::to_string(second)}));
  }
  // The first and second limits are the short and long limit, or the first
  // and second TID of the category.
  QELWLAN_FRAME_RETRY_INFO video = Info(0, 0);
  ASSERT_EQ(QelWlanApiGetFrameRetryInfo(handle_, 2, &video), QELWLANERR_OK);
  // Category 2 has 10 + 2 = 12 and 20 + 2 = 22 in its entry, while its TIDs 4 and 5 hold 34 and
  // 35.
  EXPECT_EQ(video.FirstRetryLimit, Ac() ? 12 : 34);
  EXPECT_EQ(video.SecondRetryLimit, Ac() ? 22 : 35);

  // Size is checked by the TID variant only.
  QELWLAN_FRAME_RETRY_INFO unsized = Info(99, 99, 0);
  EXPECT_EQ(QelWlanApiGetFrameRetryInfo(handle_, 3, &unsized), Ac() ? QELWLANERR_OK : QELWLANERR_ARG);
  // The Tid variant refuses before it writes to the structure, so 99 stays. The Ac variant goes on
  // and fills in 10 + 3 = 13.
  EXPECT_EQ(unsized.FirstRetryLimit, Ac() ? 13 : 99);
  EXPECT_EQ(QelWlanApiGetFrameRetryInfo(nullptr, 0, &unsized), QELWLANERR_NULL);
  EXPECT_EQ(QelWlanApiGetFrameRetryInfo(handle_, 0, nullptr), QELWLANERR_NULL);
}

TEST_P(FrameRetryTest, IndexOutsideTheCategoriesAfterTheInUseCheckAndTheChoice) {
  // The first index past the end, a negative one and the largest positive one.
  for (const std::int32_t index : {4, -1, 0x7FFFFFFF}) {
    SCOPED_TRACE(index);
    frame_retry::ResetVariantForTesting();
    World::Instance().GetTrace().Clear();
    std::uint32_t size = 64;
    // Makes the choice, so that after the trace is cleared each call below adds only its in-use
    // check.
    std::vector<std::uint8_t> blob = GetBlob(0);
    World::Instance().GetTrace().Clear();
    EXPECT_EQ(QelWlanApiGetFrameRetryRestoreBlob(handle_, index, blob.data(), &size),
              QELWLANERR_UNSUPPORTED);
    // The size needed is reported even for an index that is refused.
    EXPECT_EQ(size, BlobSize());
    EXPECT_EQ(QelWlanApiSetFrameRetryRestoreBlob(handle_, index, blob.data(), BlobSize()),
              QELWLANERR_UNSUPPORTED);
    QELWLAN_FRAME_RETRY_INFO info = Info(7, 7);
    EXPECT_EQ(QelWlanApiGetFrameRetryInfo(handle_, index, &info), QELWLANERR_UNSUPPORTED);
    EXPECT_EQ(QelWlanApiSetFrameRetryInfo(handle_, index, &info), QELWLANERR_UNSUPPORTED);
    // One in-use check for each of the four calls, and no read or write of any limit.
    EXPECT_EQ(RequestNames(), std::vector<std::string>(4, "get:qel_ndp2p"));
  }
  // A fresh choice happens before the index is looked at.
  frame_retry::ResetVariantForTesting();
  World::Instance().GetTrace().Clear();
  QELWLAN_FRAME_RETRY_INFO info = Info(7, 7);
  EXPECT_EQ(QelWlanApiGetFrameRetryInfo(handle_, 4, &info), QELWLANERR_UNSUPPORTED);
  EXPECT_EQ(RequestNames(), (std::vector<std::string>{"get:qel_ndp2p", "get:ampdumac"}));
}

TEST_P(FrameRetryTest, LimitChecksComeBeforeTheInUseCheckAndAnyRequest) {
  // Marks the interface as in use. Invalid limits must still give the argument error, which shows
  // that they are checked first.
  Adapter().SetU32Variable("qel_ndp2p", 1);
  LogCapture log;
  // In 3/4 and 0/1 the second limit is above the first, 256 does not fit the single byte the
  // driver keeps, and -1 is negative.
  const std::pair<std::int32_t, std::int32_t> invalid[] = {{3, 4}, {256, 256}, {-1, -1}, {0, 1}};
  for (const auto& [first, second] : invalid) {
    SCOPED_TRACE(std::to_string(first) + "/" + std::to_string(second));
    World::Instance().GetTrace().Clear();
    const QELWLAN_FRAME_RETRY_INFO info = Info(first, second);
    EXPECT_EQ(QelWlanApiSetFrameRetryInfo(handle_, 0, &info), QELWLANERR_ARG);
    EXPECT_TRUE(DriverRequests().empty());
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                  "QelWlanApiSetFrameRetryInfo",
                                  "QelWlanApiSetFrameRetryInfo failed, error=QELWLANERR_ARG"}));
  }
  // With valid limits, every operation refuses while the interface is in use.
  const QELWLAN_FRAME_RETRY_INFO seven = Info(7, 7);
  QELWLAN_FRAME_RETRY_INFO out = Info(0, 0);
  std::uint32_t size = 0;
  // All zeros is no valid blob for either variant, so the in-use answer below also shows that the
  // blob's contents are looked at later.
  std::vector<std::uint8_t> blob(12, 0);
  World::Instance().GetTrace().Clear();
  EXPECT_EQ(QelWlanApiSetFrameRetryInfo(handle_, 0, &seven), QELWLANERR_INTERFACE_IN_USE);
  EXPECT_EQ(QelWlanApiGetFrameRetryInfo(handle_, 0, &out), QELWLANERR_INTERFACE_IN_USE);
  EXPECT_EQ(QelWlanApiGetFrameRetryRestoreBlob(handle_, 0, nullptr, &size), QELWLANERR_INTERFACE_IN_USE);
  EXPECT_EQ(size, 0u) << "no size before the variant is chosen";
  EXPECT_EQ(QelWlanApiSetFrameRetryRestoreBlob(handle_, 0, blob.data(), 12), QELWLANERR_INTERFACE_IN_USE);
  EXPECT_EQ(RequestNames(), std::vector<std::string>(4, "get:qel_ndp2p"));
  EXPECT_EQ(QelWlanApiSetFrameRetryInfo(nullptr, 0, &seven), QELWLANERR_NULL);
  EXPECT_EQ(QelWlanApiSetFrameRetryInfo(handle_, 0, nullptr), QELWLANERR_NULL);
}

TEST_P(FrameRetryTest, SevenAndSevenSetsTheCategoryAndNothingElse) {
  const std::vector<std::uint8_t> before = DriverState();
  for (int ac = 0; ac < 4; ++ac) {
    SCOPED_TRACE(ac);
    World::Instance().GetTrace().Clear();
    LogCapture log;
    const QELWLAN_FRAME_RETRY_INFO info = Info(7, 7);
    ASSERT_EQ(QelWlanApiSetFrameRetryInfo(handle_, ac, &info), QELWLANERR_OK);
    EXPECT_EQ(DriverLimits(ac), (std::pair{7, 7}));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"QelWlanApiSetFrameRetryInfo", "Set retry info: 7, 7"}));
    // The exact sets: the whole 24-byte value with one entry changed, or one
    // {TID, limit} pair per TID under the plain name.
    std::vector<Bytes> sets;
    for (const auto& r : DriverRequests()) {
      // The two header bytes pick out the set requests. The variable's name, a zero byte and the
      // value start after the 12 bytes skipped here.
      if (r.in.size() > 8 && r.in[0] == 0x3E && r.in[4] == 0xDE) sets.emplace_back(r.in.begin() + 12, r.in.end());
    }
    std::vector<Bytes> expected;
    if (Ac()) {
      Bytes value(before.begin(), before.begin() + 24);
      // The categories are set one after another without a reset, so the value written for
      // category 2 already has 7 in entries 0 and 1 as well.
      for (int done = 0; done <= ac; ++done) {
        value[static_cast<std::size_t>(6 * done)] = 7;
        value[static_cast<std::size_t>(6 * done + 2)] = 7;
      }
      Bytes payload = {'w', 'm', 'e', '_', 't', 'x', '_', 'p', 'a', 'r', 'a', 'm', 's', 0};
      payload.insert(payload.end(), value.begin(), value.end());
      // 13 characters of name, the zero byte and the 24-byte value.
      ASSERT_EQ(payload.size(), 38u);
      expected.push_back(payload);
    } else {
      // The order is part of the check: category 0 writes TID 0 and then TID 3.
      for (const std::uint8_t tid : kTids[ac]) {
        const std::string name = "ampdu_retry_limit_tid";
        Bytes payload(name.begin(), name.end());
        payload.insert(payload.end(), {0, tid, 7});
        // 21 characters of name, the zero byte, the TID and the limit.
        ASSERT_EQ(payload.size(), 24u);
        expected.push_back(payload);
      }
    }
    EXPECT_EQ(sets, expected);
  }
  // Nothing else changed: the other bytes of each entry, the other variable.
  std::vector<std::uint8_t> after = DriverState();
  // Built from the state before the first write with only the limits replaced, so a change to any
  // other byte would show as a difference.
  std::vector<std::uint8_t> want = before;
  for (int ac = 0; ac < 4; ++ac) {
    if (Ac()) {
      want[static_cast<std::size_t>(6 * ac)] = 7;
      want[static_cast<std::size_t>(6 * ac + 2)] = 7;
    } else {
      for (const std::uint8_t tid : kTids[ac]) want[24 + tid] = 7;
    }
  }
  EXPECT_EQ(after, want);
}

TEST_P(FrameRetryTest, RestoreBlobPutsTheEarlierLimitsBack) {
  const std::vector<std::uint8_t> before = DriverState();
  for (int ac = 0; ac < 4; ++ac) {
    SCOPED_TRACE(ac);
    const auto earlier = DriverLimits(ac);
    const std::vector<std::uint8_t> blob = GetBlob(ac);
    if (Ac()) {
      // For category 1 the six bytes after the tag are 11, 3, 21, 2, 0x34, 0x12.
      const Bytes want = {'A', 'C', ' ', ' ', static_cast<std::uint8_t>(10 + ac), 3,
                          static_cast<std::uint8_t>(20 + ac), 2, 0x34, 0x12};
      EXPECT_EQ(blob, want) << "the entry exactly as the driver returned it";
    } else {
      const std::uint8_t t0 = kTids[ac][0];
      const std::uint8_t t1 = kTids[ac][1];
      // The slot count is stored lowest byte first. For category 0 the pairs are 0, 30 and 3, 33.
      const Bytes want = {'T', 'I', 'D', ' ', t0, static_cast<std::uint8_t>(30 + t0), t1,
                          static_cast<std::uint8_t>(30 + t1), 2, 0, 0, 0};
      EXPECT_EQ(blob, want);
    }
    const QELWLAN_FRAME_RETRY_INFO info = Info(9, 9);
    ASSERT_EQ(QelWlanApiSetFrameRetryInfo(handle_, ac, &info), QELWLANERR_OK);
    EXPECT_EQ(DriverLimits(ac), (std::pair{9, 9}));
    // A larger size than needed is fine.
    std::vector<std::uint8_t> padded = blob;
    // The added bytes are not zero, so a restore that took them into account would not give the
    // earlier limits.
    padded.resize(40, 0xEE);
    ASSERT_EQ(QelWlanApiSetFrameRetryRestoreBlob(handle_, ac, padded.data(), 40), QELWLANERR_OK);
    EXPECT_EQ(DriverLimits(ac), earlier);
  }
  // Compares the whole state, so the bytes of the entries that are not limits must have come
  // through both writes too.
  EXPECT_EQ(DriverState(), before);
}

TEST_P(FrameRetryTest, BlobsOfTheWrongKindAreRefusedAndChangeNothing) {
  const std::vector<std::uint8_t> before = DriverState();
  std::vector<std::uint8_t> wrongTag = GetBlob(1);
  // Flips the case of one letter: the tag has to match exactly.
  wrongTag[1] ^= 0x20;  // "Ac  " or "TiD "
  const Bytes tidBlob = {'T', 'I', 'D', ' ', 1, 9, 2, 9, 2, 0, 0, 0};
  // The padding gives it the full size of a Tid blob, so that the tag and not the size is the
  // reason for the refusal.
  const Bytes acBlob = {'A', 'C', ' ', ' ', 9, 3, 9, 2, 0, 0, 0, 0};  // padded to 12
  struct Case {
    const char* what;
    Bytes blob;
    std::uint32_t size;
  };
  // In the last case the buffer holds the whole blob and only the size passed in is too small.
  const Case cases[] = {
      {"wrong tag", wrongTag, BlobSize()},
      {"the other variant's blob", Ac() ? tidBlob : acBlob, 12},
      {"the other variant's blob, its own size", Ac() ? tidBlob : acBlob, Ac() ? 12u : 10u},
      {"one byte short", GetBlob(1), BlobSize() - 1},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World::Instance().GetTrace().Clear();
    log.Take();
    EXPECT_EQ(QelWlanApiSetFrameRetryRestoreBlob(handle_, 1, c.blob.data(), c.size), QELWLANERR_ARG);
    // Refused before any write, so the driver's state needs no undoing.
    EXPECT_EQ(CountSets(), 0u);
    EXPECT_EQ(log.Messages().back(), "QelWlanApiSetFrameRetryRestoreBlob failed, error=QELWLANERR_ARG");
  }
  EXPECT_EQ(DriverState(), before);
  EXPECT_EQ(QelWlanApiSetFrameRetryRestoreBlob(handle_, 1, nullptr, 12), QELWLANERR_NULL);
  EXPECT_EQ(QelWlanApiSetFrameRetryRestoreBlob(nullptr, 1, tidBlob.data(), 12), QELWLANERR_NULL);
}

TEST_P(FrameRetryTest, EveryDecoderCallSite) {
  enum Op { GetBlobOp, SetBlobOp, GetInfoOp, SetInfoOp };
  struct Case {
    Variant variant;
    Op op;
    Framing framing;  // of the refused request
    // The number the library logs after "FrameRetry" for the refused request. When a decoder call
    // moves in the library, its entry in the table has to follow.
    int line;
  };
  // The Ac variant changes a limit by reading the whole value and writing it back, so each of its
  // set operations can fail in two places. The Tid variant writes directly and has only the set.
  const Case cases[] = {
      {Variant::Ac, GetBlobOp, Framing::Query, 79},   {Variant::Ac, GetInfoOp, Framing::Query, 119},
      {Variant::Ac, SetBlobOp, Framing::Query, 161},  {Variant::Ac, SetBlobOp, Framing::Set, 168},
      {Variant::Ac, SetInfoOp, Framing::Query, 210},  {Variant::Ac, SetInfoOp, Framing::Set, 217},
      {Variant::Tid, GetBlobOp, Framing::Query, 293}, {Variant::Tid, GetInfoOp, Framing::Query, 350},
      {Variant::Tid, SetBlobOp, Framing::Set, 411},   {Variant::Tid, SetInfoOp, Framing::Set, 457},
  };
  const char* variable = Ac() ? "wme_tx_params" : "ampdu_retry_limit_tid";
  // Fetched before any fault is added, so the restore cases have a valid blob to work with.
  const std::vector<std::uint8_t> blob = GetBlob(2);
  const std::vector<std::uint8_t> before = DriverState();
  LogCapture log;
  for (const Case& c : cases) {
    if (c.variant != GetParam()) continue;
    SCOPED_TRACE(c.line);
    Adapter().ClearFaults();
    auto fault = DriverFault(variable, std::nullopt, FaultAction::Refuse, ERROR_GEN_FAILURE);
    // Limits the fault to reads or to writes. Without this an Ac set operation would fail at its
    // read and never get to the write.
    fault.framing = c.framing;
    Adapter().AddFault(fault);
    World::Instance().GetTrace().Clear();
    log.Take();
    std::vector<std::uint8_t> out(BlobSize(), 0xCC);
    std::uint32_t size = BlobSize();
    QELWLAN_FRAME_RETRY_INFO info = Info(7, 7);
    QELWLAN_STATUS status = QELWLANERR_OK;
    const char* name = "";
    switch (c.op) {
      case GetBlobOp:
        status = QelWlanApiGetFrameRetryRestoreBlob(handle_, 2, out.data(), &size);
        name = "QelWlanApiGetFrameRetryRestoreBlob";
        break;
      case SetBlobOp:
        status = QelWlanApiSetFrameRetryRestoreBlob(handle_, 2, blob.data(), BlobSize());
        name = "QelWlanApiSetFrameRetryRestoreBlob";
        break;
      case GetInfoOp:
        status = QelWlanApiGetFrameRetryInfo(handle_, 2, &info);
        name = "QelWlanApiGetFrameRetryInfo";
        break;
      case SetInfoOp:
        status = QelWlanApiSetFrameRetryInfo(handle_, 2, &info);
        name = "QelWlanApiSetFrameRetryInfo";
        break;
    }
    EXPECT_EQ(status, QELWLANERR_WL);
    // 31 is the value of ERROR_GEN_FAILURE. The refusal is logged once where the request failed
    // and once more, as the final status, under the function's name.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                  name, "undecoded wlerr with winerr 31 @ FrameRetry " + std::to_string(c.line),
                                  std::string(name) + " failed, error=QELWLANERR_WL"}));
    if (c.framing == Framing::Query) {
      EXPECT_EQ(CountSets(), 0u) << "a failed read writes nothing";
    }
    // Ac writes the blob only after its read has succeeded. Tid fills it step by step, so its
    // buffer is not checked here.
    if (c.op == GetBlobOp && Ac()) {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xCC; }));
    }
    // Holds for refused writes too: the fault hits the first set, before anything has changed.
    EXPECT_EQ(DriverState(), before);
  }
  // The other codes the decoder knows.
  Adapter().ClearFaults();
  // Not every refusal gives the general error: this one decodes to unsupported, and an answer
  // without data decodes to a memory error.
  Adapter().AddFault(DriverFault(variable, std::nullopt, FaultAction::Refuse, ERROR_NOT_SUPPORTED));
  QELWLAN_FRAME_RETRY_INFO info = Info(7, 7);
  EXPECT_EQ(QelWlanApiGetFrameRetryInfo(handle_, 0, &info), QELWLANERR_UNSUPPORTED);
  Adapter().ClearFaults();
  Adapter().AddFault(DriverFault(variable, std::nullopt, FaultAction::NoData, 0));
  EXPECT_EQ(QelWlanApiGetFrameRetryInfo(handle_, 0, &info), QELWLANERR_MEM);
}

// What only the TID variant has: a sequence of requests per operation, and
// blobs that name their TIDs.
class TidFrameRetryTest : public FrameRetryTest {};
// Only the Tid value is used. The tests of the base fixture are not run again, because each suite
// runs only the tests written for its own name.
INSTANTIATE_TEST_SUITE_P(Variant, TidFrameRetryTest, ::testing::Values(Variant::Tid),
                         [](const auto&) { return "Tid"; });

// A TID sequence that stops keeps what it did before.
TEST_P(TidFrameRetryTest, SequencesStopAtTheirFirstFailure) {
  // Lets the first request of the given kind pass and refuses the second, which stops a two-TID
  // sequence halfway.
  const auto secondOnly = [](Framing framing) {
    auto f = DriverFault("ampdu_retry_limit_tid", std::nullopt, FaultAction::Refuse, ERROR_GEN_FAILURE,
                         0, 1);
    f.framing = framing;
    return f;
  };
  const std::vector<std::uint8_t> videoBlob = GetBlob(2);  // TIDs 4 and 5 at 34 and 35

  Adapter().AddFault(secondOnly(Framing::Set));
  const QELWLAN_FRAME_RETRY_INFO seven = Info(7, 7);
  EXPECT_EQ(QelWlanApiSetFrameRetryInfo(handle_, 2, &seven), QELWLANERR_WL);
  // TID 4 has the new limit and TID 5 still has its starting value 30 + 5; the library does not
  // take the first write back.
  EXPECT_EQ(DriverLimits(2), (std::pair{7, 35})) << "the first write stays";

  Adapter().ClearFaults();
  Adapter().AddFault(secondOnly(Framing::Set));
  // Moves TID 4 away from the blob's 34, so that the restore's first write can be seen in the
  // result.
  Params().SetTidRetryLimit(4, 1);
  EXPECT_EQ(QelWlanApiSetFrameRetryRestoreBlob(handle_, 2, videoBlob.data(), 12), QELWLANERR_WL);
  EXPECT_EQ(DriverLimits(2), (std::pair{34, 35}));

  Adapter().ClearFaults();
  Adapter().AddFault(secondOnly(Framing::Query));
  std::vector<std::uint8_t> blob(12, 0xCC);
  std::uint32_t size = 12;
  EXPECT_EQ(QelWlanApiGetFrameRetryRestoreBlob(handle_, 2, blob.data(), &size), QELWLANERR_WL);
  // The first slot is complete with TID 4 and limit 34. The second got its TID before the read
  // that failed, so its limit byte keeps the filling.
  EXPECT_EQ(blob, (Bytes{0xCC, 0xCC, 0xCC, 0xCC, 4, 34, 5, 0xCC, 1, 0, 0, 0}))
      << "one slot counted, no tag";
  // The tag comes last when a blob is built, so a half-filled one is refused when someone tries to
  // restore it.
  EXPECT_EQ(QelWlanApiSetFrameRetryRestoreBlob(handle_, 2, blob.data(), 12), QELWLANERR_ARG);

  Adapter().ClearFaults();
  Adapter().AddFault(secondOnly(Framing::Query));
  QELWLAN_FRAME_RETRY_INFO info = Info(0, 0);
  EXPECT_EQ(QelWlanApiGetFrameRetryInfo(handle_, 2, &info), QELWLANERR_WL);
  EXPECT_EQ(info.FirstRetryLimit, 34);
  // The first limit was stored before the second read failed, and -1 marks the one that could not
  // be read.
  EXPECT_EQ(info.SecondRetryLimit, -1);
}

// A wrong tag is an argument error. A blob with the right tag whose TIDs or slot count do not fit
// the category is a data error, and both come before the first write.
TEST_P(TidFrameRetryTest, BlobForOtherTidsIsRefusedBeforeAnyWrite) {
  const std::vector<std::uint8_t> before = DriverState();
  struct Case {
    const char* what;
    Bytes blob;
    QELWLAN_STATUS status;
  };
  const Case cases[] = {
      {"swapped TIDs", {'T', 'I', 'D', ' ', 5, 7, 4, 7, 2, 0, 0, 0}, QELWLANERR_DATA},
      {"another category's TIDs", {'T', 'I', 'D', ' ', 6, 7, 7, 7, 2, 0, 0, 0}, QELWLANERR_DATA},
      {"one slot", {'T', 'I', 'D', ' ', 4, 7, 5, 7, 1, 0, 0, 0}, QELWLANERR_DATA},
      {"slot count 2^32 + 2", {'T', 'I', 'D', ' ', 4, 7, 5, 7, 2, 0, 0, 1}, QELWLANERR_DATA},
      {"lower-case tag", {'t', 'i', 'd', ' ', 4, 7, 5, 7, 2, 0, 0, 0}, QELWLANERR_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World::Instance().GetTrace().Clear();
    EXPECT_EQ(QelWlanApiSetFrameRetryRestoreBlob(handle_, 2, c.blob.data(), 12), c.status);
    EXPECT_EQ(CountSets(), 0u);
  }
  EXPECT_EQ(DriverState(), before);
  // The right TIDs in order are written as they stand.
  const Bytes good = {'T', 'I', 'D', ' ', 4, 7, 5, 8, 2, 0, 0, 0};
  // 7 and 8 have the second limit above the first, which setting the info would refuse. Restoring
  // does not apply that rule.
  EXPECT_EQ(QelWlanApiSetFrameRetryRestoreBlob(handle_, 2, good.data(), 12), QELWLANERR_OK);
  EXPECT_EQ(DriverLimits(2), (std::pair{7, 8}));
}

// Leaves "ampdumac" to each test, as the choice itself is what is tested here.
class FrameRetryChoiceTest : public OpenHandleTest {
 protected:
  void SetUp() override {
    OpenHandleTest::SetUp();
    frame_retry::ResetVariantForTesting();
  }
  void TearDown() override {
    frame_retry::ResetVariantForTesting();
    OpenHandleTest::TearDown();
  }
  // The size tells the variant, 10 for Ac and 12 for Tid. The first call after a reset also makes
  // the choice.
  std::uint32_t BlobSize() {
    std::uint32_t size = 0;
    EXPECT_EQ(QelWlanApiGetFrameRetryRestoreBlob(handle_, 0, nullptr, &size), QELWLANERR_OK);
    return size;
  }
  std::size_t AmpduMacReads() {
    const auto names = RequestNames();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), "get:ampdumac"));
  }
};

TEST_F(FrameRetryChoiceTest, AmpduMacDecidesOnceForTheProcess) {
  struct Case {
    const char* what;
    std::uint32_t ampdumac;
    std::optional<DWORD> refusal;  // the read fails with this error
    std::uint32_t blobSize;
  };
  // Only the exact value 3 gives Ac. 0x103 has 3 in its lowest byte and still gives Tid, so the
  // whole number is compared.
  const Case cases[] = {
      {"3", 3, std::nullopt, 10},   {"0", 0, std::nullopt, 12},
      {"2", 2, std::nullopt, 12},   {"0x103", 0x103, std::nullopt, 12},
      {"unreadable", 3, ERROR_NOT_SUPPORTED, 12},
      {"answer too long", 3, ERROR_INSUFFICIENT_BUFFER, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frame_retry::ResetVariantForTesting();
    Adapter().ClearFaults();
    Adapter().LinkParams().SetAmpduMac(c.ampdumac);
    if (c.refusal) {
      // "ampdumac" holds 3 in these cases, so a size of 12 can only come from the failed read.
      Adapter().AddFault(DriverFault("ampdumac", std::nullopt, FaultAction::Refuse, *c.refusal, 0, 0));
    }
    EXPECT_EQ(BlobSize(), c.blobSize);
  }
  // The last choice (a failed read: TID) stays although "ampdumac" now reads
  // 3, across a new handle and a new initialisation.
  Adapter().ClearFaults();
  World::Instance().GetTrace().Clear();
  EXPECT_EQ(BlobSize(), 12u);
  QelWlanClose(handle_);
  QelWlanDeinitialize();
  ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
  const std::u16string text = GuidText(World::DefaultAdapterGuid());
  // Stored in the fixture's own handle, which replaces the closed one.
  ASSERT_EQ(QelWlanOpen(text.c_str(), &handle_), QELWLANERR_OK);
  EXPECT_EQ(BlobSize(), 12u);
  QELWLAN_FRAME_RETRY_INFO info = Info(7, 7);
  EXPECT_EQ(QelWlanApiSetFrameRetryInfo(handle_, 1, &info), QELWLANERR_OK);
  // Category 1 takes TID 1 first and TID 2 second, and both get 7.
  EXPECT_EQ(Adapter().LinkParams().TidRetryLimit(2), 7) << "the TID variable is written";
  // The trace was cleared before the first query above, so this covers the old handle, the new one
  // and the initialisation between them.
  EXPECT_EQ(AmpduMacReads(), 0u);
}

TEST_F(FrameRetryChoiceTest, ConcurrentFirstCallsAgreeOnOneVariant) {
  // A driver whose answer changes after the first read: two reads would make
  // two threads disagree.
  std::atomic<int> reads{0};
  Adapter().SetVariableHandler("ampdumac", [&reads](const DriverRequest&) {
    // Exactly one caller gets 3, which means Ac. A second read would get 0 and lead to Tid.
    const bool first = reads.fetch_add(1) == 0;
    // Keeps the first read open for a while, so the other threads arrive before the choice is
    // finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return DriverAnswer::Ok({static_cast<std::uint8_t>(first ? 3 : 0), 0, 0, 0});
  });
  constexpr int kThreads = 8;
  std::array<std::uint32_t, kThreads> sizes{};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // All threads wait here until the last one has started, so that their first calls overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      std::uint32_t size = 0;
      if (QelWlanApiGetFrameRetryRestoreBlob(handle_, i % 4, nullptr, &size) == QELWLANERR_OK) {
        // Each thread writes only its own element, so no lock is needed. A failed call leaves 0,
        // which the check at the end catches.
        sizes[static_cast<std::size_t>(i)] = size;
      }
    });
  }
  for (auto& t : threads) t.join();
  // The handler refers to a local variable of this test, so it has to be removed before the test
  // returns.
  Adapter().SetVariableHandler("ampdumac", {});
  EXPECT_EQ(reads.load(), 1);
  // Every thread must see the Ac size, the one that belongs to the first answer.
  for (const std::uint32_t size : sizes) EXPECT_EQ(size, 10u);
}

}  // namespace
