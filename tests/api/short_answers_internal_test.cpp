// Driver answers shorter than the record the library reads from them: only
// the bytes received count. A short answer is a failed read, with the code
// and log line of a refused read at that call site (or the family's own
// choice for that case), and nothing read from it goes back to the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "FrameRetry.h"
#include "InternalTestSupport.h"
#include "core/Transport.h"
#include "sim/link_params.h"
#include "sim/stations.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::FaultAction;
using qel::sim::FaultRule;
using qel::sim::Framing;
using qel::sim::World;
using Bytes = std::vector<std::uint8_t>;
namespace frame_retry = qel::wlanapi::frame_retry;

constexpr std::int32_t kVideo = 2;

// Every answer to the variable (or command) cut to `length` bytes.
FaultRule Cut(std::optional<std::string> variable, std::optional<std::uint32_t> command,
              std::uint32_t length) {
  FaultRule rule;
  rule.variable = std::move(variable);
  rule.command = std::move(command);
  rule.action = FaultAction::Truncate;
  rule.length = length;
  return rule;
}

bool Sent(const std::string& label) {
  const auto names = RequestNames();
  return std::find(names.begin(), names.end(), label) != names.end();
}

class ShortAnswerTest : public OpenHandleTest {
 protected:
  void SetUp() override {
    OpenHandleTest::SetUp();
    frame_retry::ResetVariantForTesting();
  }
  void TearDown() override {
    frame_retry::ResetVariantForTesting();
    OpenHandleTest::TearDown();
  }
  void Fault(FaultRule rule) { Adapter().AddFault(std::move(rule)); }
  void StartTrace() { World::Instance().GetTrace().Clear(); }
};

// The transport: a get whose answer ends before the fields read fails as an
// answer without data (-4, last error 8); one that holds them gives the
// answer with zeros behind it, never the request's own bytes.
TEST_F(ShortAnswerTest, TransportGets) {
  struct Case {
    const char* name;
    const char* variable;
    std::uint32_t cut;
    DWORD needed;  // 0: the whole destination
    LONG result;
    Bytes dest;  // on success
  };
  Adapter().SetVariable("ampdumac", {3, 0, 0, 0});
  const Case cases[] = {
      {"ampdumac of 1 byte for 4", "ampdumac", 1, 0, kTransportWinError, {}},
      {"ampdumac of 3 bytes for 4", "ampdumac", 3, 0, kTransportWinError, {}},
      {"ampdumac of 4 bytes", "ampdumac", 4, 0, kTransportOk, {3, 0, 0, 0}},
      {"1 byte where 1 is read: zeros behind, not the name", "ampdumac", 1, 1, kTransportOk,
       {3, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Adapter().ClearFaults();
    Fault(Cut(c.variable, std::nullopt, c.cut));
    BYTE dest[4];
    std::memset(dest, 0xEE, sizeof(dest));
    SetLastError(0);
    const LONG result = c.needed == 0 ? IovarGet(entry_, c.variable, dest, 4)
                                      : IovarGet(entry_, c.variable, dest, 4, c.needed);
    ASSERT_EQ(result, c.result);
    if (result == kTransportOk) {
      EXPECT_EQ(Bytes(dest, dest + 4), c.dest);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    }
  }
  // A 1-byte "ampdumac" therefore chooses the TID variant as a failed read
  // does: its blob is 12 bytes.
  Adapter().ClearFaults();
  Fault(Cut("ampdumac", std::nullopt, 1));
  std::uint32_t size = 0;
  EXPECT_EQ(QelWlanApiGetFrameRetryRestoreBlob(handle_, kVideo, nullptr, &size), QELWLANERR_OK);
  EXPECT_EQ(size, 12u);
}

// "wme_tx_params" (24 bytes, read, changed and written back whole) answered
// short: every operation of the access-category variant fails as a read
// without data, and no set follows.
TEST_F(ShortAnswerTest, WmeTxParams) {
  Adapter().LinkParams().SetAmpduMac(3);
  // A blob of the access-category variant, taken while the answer was whole.
  BYTE blob[10] = {};
  std::uint32_t size = sizeof(blob);
  ASSERT_EQ(QelWlanApiGetFrameRetryRestoreBlob(handle_, kVideo, blob, &size), QELWLANERR_OK);
  const auto before = Adapter().LinkParams().Wme();

  struct Case {
    const char* name;
    QELWLAN_STATUS (*call)(QELWLAN_HANDLE, BYTE*);
  };
  const Case calls[] = {
      {"set retry info",
       [](QELWLAN_HANDLE h, BYTE*) {
         QELWLAN_FRAME_RETRY_INFO info{sizeof(info), 7, 7};
         return QelWlanApiSetFrameRetryInfo(h, kVideo, &info);
       }},
      {"set restore blob",
       [](QELWLAN_HANDLE h, BYTE* b) { return QelWlanApiSetFrameRetryRestoreBlob(h, kVideo, b, 10); }},
      {"get retry info",
       [](QELWLAN_HANDLE h, BYTE*) {
         QELWLAN_FRAME_RETRY_INFO info{sizeof(info), 0, 0};
         return QelWlanApiGetFrameRetryInfo(h, kVideo, &info);
       }},
      {"get restore blob",
       [](QELWLAN_HANDLE h, BYTE*) {
         BYTE fresh[10] = {};
         std::uint32_t n = sizeof(fresh);
         return QelWlanApiGetFrameRetryRestoreBlob(h, kVideo, fresh, &n);
       }},
  };
  for (const std::uint32_t cut : {1u, 6u, 12u, 23u}) {
    for (const Case& c : calls) {
      SCOPED_TRACE(std::string(c.name) + ", answer of " + std::to_string(cut) + " bytes");
      Adapter().ClearFaults();
      Fault(Cut("wme_tx_params", std::nullopt, cut));
      StartTrace();
      EXPECT_EQ(c.call(handle_, blob), QELWLANERR_MEM);
      EXPECT_FALSE(Sent("set:wme_tx_params")) << "a short read was written back";
      EXPECT_EQ(Adapter().LinkParams().Wme(), before);
    }
  }
}

// "ampdu_retry_limit_tid" answered with 1 byte of its 2: the TID variant's
// reads fail as reads without data; no limit is taken from the request's
// bytes, and a blob begun then carries no tag, so it is never restored.
TEST_F(ShortAnswerTest, TidRetryLimit) {
  Adapter().LinkParams().SetAmpduMac(0);
  Fault(Cut("ampdu_retry_limit_tid", std::nullopt, 1));
  QELWLAN_FRAME_RETRY_INFO info{sizeof(info), 0, 0};
  EXPECT_EQ(QelWlanApiGetFrameRetryInfo(handle_, kVideo, &info), QELWLANERR_MEM);
  EXPECT_EQ(info.FirstRetryLimit, -1);
  EXPECT_EQ(info.SecondRetryLimit, -1);

  BYTE blob[12] = {};
  std::uint32_t size = sizeof(blob);
  EXPECT_EQ(QelWlanApiGetFrameRetryRestoreBlob(handle_, kVideo, blob, &size), QELWLANERR_MEM);
  Adapter().ClearFaults();
  StartTrace();
  EXPECT_EQ(QelWlanApiSetFrameRetryRestoreBlob(handle_, kVideo, blob, size), QELWLANERR_ARG);
  EXPECT_FALSE(Sent("set:ampdu_retry_limit_tid"));
}

// "sta_info" answered with fewer than the 16 bytes that hold the idle time:
// the station record counts as refused, so the check goes on to the next
// way; here the adapter has also joined the peer's BSS, which the BSSID
// match finds.
TEST_F(ShortAnswerTest, StationRecord) {
  qel::sim::JoinedBss bss;
  bss.bssid = kDisplay;
  Adapter().Stations().Join(1, bss);
  LogCapture log;
  for (const std::uint32_t cut : {1u, 12u, 15u}) {
    SCOPED_TRACE("answer of " + std::to_string(cut) + " bytes");
    Adapter().ClearFaults();
    Fault(Cut("sta_info", std::nullopt, cut));
    log.Take();
    std::uint8_t connected = 0;
    ASSERT_EQ(QelWlanIsPeerConnected(handle_, kDisplay.data(), &connected), QELWLANERR_OK);
    EXPECT_EQ(connected, 1);
    const std::string lines = log.Take();
    EXPECT_EQ(lines.find("Idle value"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("sta_info based on"), std::string::npos) << lines;
  }
  // With 16 bytes the idle time is there: the station record counts.
  Adapter().ClearFaults();
  Fault(Cut("sta_info", std::nullopt, 16));
  std::uint8_t connected = 0;
  ASSERT_EQ(QelWlanIsPeerConnected(handle_, kDisplay.data(), &connected), QELWLANERR_OK);
  EXPECT_NE(log.Take().find("sta_info based on device match"), std::string::npos);
}

// "p2p_if" answered with fewer than the 4 bytes of the bsscfg index: the
// lookup fails as a read without data at its call site, and no signal
// strength command goes to a made-up bsscfg.
TEST_F(ShortAnswerTest, P2pInterfaceIndex) {
  const std::string guid = [] {
    const std::u16string wide = GuidText(World::DefaultAdapterGuid());
    return std::string(wide.begin(), wide.end());
  }();
  for (const std::uint32_t cut : {1u, 3u}) {
    SCOPED_TRACE("answer of " + std::to_string(cut) + " bytes");
    Adapter().ClearFaults();
    Fault(Cut("p2p_if", std::nullopt, cut));
    StartTrace();
    std::int32_t rssi = 99;
    EXPECT_EQ(QelWlanGetRssi(handle_, kDisplay.data(), &rssi), QELWLANERR_MEM);
    EXPECT_EQ(rssi, 99);
    EXPECT_FALSE(Sent("cmdq:ffe4149f")) << "the signal command went out";
    std::uint32_t index = 0;
    EXPECT_EQ(QelWlanGetBsscfgIdxFromGuid(handle_, guid.c_str(), &index), QELWLANERR_MEM);
    EXPECT_EQ(index, 0xFFFFFFFFu);
  }
}

// The other records the library reads and writes back, or reads a field
// from: a short answer fails the read and sends no set of the record.
TEST_F(ShortAnswerTest, OtherRecordsAreNeverWrittenBackShort) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::uint32_t> command;
    std::uint32_t cut;
    QELWLAN_STATUS (*call)(QELWLAN_HANDLE);
    QELWLAN_STATUS status;
    const char* forbidden;  // the request that must not follow
  };
  static constexpr auto kFrames = [](QELWLAN_HANDLE h) {
    return RegisterForFrameRxNotifications(
        h, [](void*, QELWLAN_FRAME_RX_INFO*) {}, nullptr);
  };
  static constexpr auto kDiscover = [](QELWLAN_HANDLE h) {
    QELWLAN_DISCOVER_PARAMS params{};
    params.Size = sizeof(params);
    params.TimeoutMs = 1000;
    params.Callback = [](void*, QELWLAN_DISCOVERY_RESULT*) {};
    const QELWLAN_STATUS status = QelWlanDiscoverDevices(h, &params);
    if (status == QELWLANERR_OK) QelWlanDiscoverDevicesCancel(h);
    return status;
  };
  static constexpr auto kListen = [](QELWLAN_HANDLE h) { return QelWlanSetWfdListenChannel(h, 0, 6); };
  const Case cases[] = {
      {"event mask for frames, 15 bytes", "event_msgs", std::nullopt, 15, kFrames,
       QELWLANERR_DEVICE, "set:event_msgs"},
      {"event mask for a discovery, 8 bytes", "event_msgs", std::nullopt, 8, kDiscover,
       QELWLANERR_MEM, "set:event_msgs"},
      {"P2P device index for a discovery, 2 bytes", "p2p_dev", std::nullopt, 2, kDiscover,
       QELWLANERR_MEM, "cmd:0e050105"},
      {"listen record of 5 bytes for a set", std::nullopt, 0x0E050113u, 5, kListen, QELWLANERR_DATA,
       "cmd:0e050113"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Adapter().ClearFaults();
    Fault(Cut(c.variable, c.command, c.cut));
    StartTrace();
    EXPECT_EQ(c.call(handle_), c.status);
    EXPECT_FALSE(Sent(c.forbidden));
  }
}

// Answers whose length is their own: only the received bytes are handed on,
// zeros behind them.
TEST_F(ShortAnswerTest, TextAndListsKeepOnlyTheAnswer) {
  Adapter().SetVariable("ver", {'7', '.', '1', '.', '2', 0});
  Fault(Cut("ver", std::nullopt, 2));
  QELWLAN_HANDLE_INFO info{};
  info.Size = sizeof(info);
  ASSERT_EQ(QelWlanHandleInfo(handle_, &info), QELWLANERR_OK);
  EXPECT_STREQ(info.Version, "7.");

  Adapter().ClearFaults();
  Fault(Cut("p2p_vndr_ie", std::nullopt, 2));
  BYTE buffer[64];
  EXPECT_EQ(QelWlanGetVndrIEs(handle_, buffer, sizeof(buffer)), QELWLANERR_MEM)
      << "an answer without its count word";
  Adapter().ClearFaults();
  Fault(Cut("p2p_vndr_ie", std::nullopt, 4));
  ASSERT_EQ(QelWlanGetVndrIEs(handle_, buffer, sizeof(buffer)), QELWLANERR_OK);
  EXPECT_TRUE(std::all_of(buffer + 4, buffer + sizeof(buffer), [](BYTE b) { return b == 0; }))
      << "the request's bytes stayed behind the answer";
}

}  // namespace
