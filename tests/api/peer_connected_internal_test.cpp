// QelWlanIsPeerConnected: the three ways on bsscfgs 1 to 3 against the
// default scenario's connected peers and variations of it, the idle rule and
// the station idle timeout with its one-time configuration, the exact driver
// requests and log lines, and concurrent first calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "InternalTestSupport.h"
#include "PeerInfo.h"
#include "sim/fault.h"
#include "sim/ihv_service.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::DriverAnswer;
using qel::sim::DriverRequest;
using qel::sim::FaultAction;
using qel::sim::MacAddress;
using qel::sim::World;
namespace peerinfo = qel::wlanapi::peerinfo;

// An address outside the default scenario's peers. It stands for a peer that is not connected, and
// further down for a listed station that the driver does not know.
const MacAddress kStranger = {0x02, 0x77, 0x00, 0x00, 0x00, 0x09};

// The driver requests and service queries since the trace was cleared:
// "get:sta_info@1", "set:scb_probe@0", "cmdq:ffe41437@2", "ielist:<peer>".
std::vector<std::string> Requests() {
  std::vector<std::string> out;
  for (const auto& r : DriverRequests()) {
    // A query to the IHV service has a layout of its own, so it is handled before the driver
    // decoder sees the bytes.
    if (r.controlType == wlan_ihv_control_type_service) {
      // The station's address is the 6 bytes from offset 36, hence the minimum of 42; a shorter
      // input is shown as "?".
      out.push_back("ielist:" + (r.in.size() >= 42 ? qel::sim::ToHex({r.in.data() + 36, 6}) : "?"));
      continue;
    }
    // A request that cannot be decoded still leaves an entry, so it makes a comparison with an
    // expected list fail instead of going unnoticed.
    const auto d = qel::sim::DecodeDriverRequest(r.in);
    if (!d) {
      out.push_back("?");
      continue;
    }
    char code[16];
    std::snprintf(code, sizeof(code), "%08x", d->code);
    // Each case appends one entry, and the suffix code below relies on that: it extends
    // out.back(), which would otherwise be the entry of the request before.
    switch (d->framing) {
      case qel::sim::Framing::Query: out.push_back("get:" + d->name); break;
      case qel::sim::Framing::Set: out.push_back("set:" + d->name); break;
      case qel::sim::Framing::Command: out.push_back(std::string("cmd:") + code); break;
      case qel::sim::Framing::CommandQuery: out.push_back(std::string("cmdq:") + code); break;
    }
    // A command carries its bsscfg as its value, a variable as an optional index. Index 0 is still
    // an index and gives "@0"; a variable sent without one, such as qel_ndp2p, gets no suffix.
    if (!d->IsVariable()) {
      out.back() += "@" + std::to_string(d->value);
    } else if (d->bsscfg) {
      out.back() += "@" + std::to_string(*d->bsscfg);
    }
  }
  return out;
}

std::string AddressText(const MacAddress& a) {
  char text[24];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

// Joins the parts in order, so an expected sequence can mix literal entries with the blocks from
// MatchRequests and MatchLines.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The requests and log lines of one IsAddressMatch over a station whose
// elements are the IHV service's records: the element list's "interface in
// use" check, then two exchanges (size and fetch).
std::vector<std::string> MatchRequests(const MacAddress& station) {
  const std::string q = "ielist:" + qel::sim::ToHex(station);
  return {"get:qel_ndp2p", q, q};
}

// station is the address whose elements are fetched, named the device address found inside them.
// They differ for a peer listed by its interface address: the printer is listed as
// 02:2a:11:00:80:02, but its elements name 02:2a:11:00:00:02.
std::vector<std::string> MatchLines(const MacAddress& station, const MacAddress& named,
                                    const std::string& name, bool match) {
  std::vector<std::string> lines = {
      "QelWlanCreateIeInfoList", "QelWlanGetIeInfoListEnum",
      "IsAddressMatch - getting IEs for " + AddressText(station),
      "DecodeP2PIE - MAC Address from P2P_SEID_DEV_INFO is " + AddressText(named),
      "DecodeP2PIE - Device Name from P2P_SEID_DEV_INFO is " + name};
  // A match ends the walk through the elements at once. Without one the enumeration is called
  // again, and its BUFOVERFLOW error marks the end of the list. The list is destroyed in both
  // cases.
  if (match) {
    lines.push_back("IsAddressMatch - Device and Interface address match found for " + name);
  } else {
    lines.insert(lines.end(), {"QelWlanGetIeInfoListEnum",
                               "QelWlanGetIeInfoListEnum failed, error=QELWLANERR_BUFOVERFLOW"});
  }
  lines.push_back("QelWlanDestroyIeInfoList");
  return lines;
}

// These tests depend on three pieces of state: the simulated world with its request trace, a
// registry file private to the process, and the idle timeout with its "configured" flag, which
// outlives a single handle. SetUp and TearDown reset the last two around each test, so that each
// starts with a first call still to come.
class PeerConnectedTest : public OpenHandleTest {
 protected:
  void SetUp() override {
    // The process ID keeps test processes that run at the same time from sharing one registry
    // file.
    registry_ = ::testing::TempDir() + "peer_connected_" + std::to_string(getpid()) + ".reg";
    setenv("QEL_REGISTRY_FILE", registry_.c_str(), 1);
    // The file and the variable that names it are ready before the base class sets up, so nothing
    // done there sees another registry.
    Registry("");
    peerinfo::ResetStaIdleTimeoutForTesting();
    OpenHandleTest::SetUp();
  }
  void TearDown() override {
    // The base class goes first, while the registry file and its variable still exist.
    OpenHandleTest::TearDown();
    std::remove(registry_.c_str());
    unsetenv("QEL_REGISTRY_FILE");
    peerinfo::ResetStaIdleTimeoutForTesting();
  }
  // The values under HKLM\Software\Quenvale\802.11 (registry file lines).
  void Registry(const std::string& values) {
    // Opening the stream truncates the file, so a call replaces the earlier values instead of
    // adding to them; an empty string leaves the key without values.
    std::ofstream(registry_, std::ios::binary)
        << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Quenvale\\802.11]\n"
        << values;
  }
  // The driver's station probing settings.
  void ScbProbe(uint32_t timeout, uint32_t activity = 10, uint32_t probes = 5) {
    Bytes v;
    // The variable is three little-endian 32-bit words, 12 bytes, in the order timeout, activity
    // time, probe count.
    for (uint32_t w : {timeout, activity, probes}) qel::sim::AppendLe32(v, w);
    Adapter().SetVariable("scb_probe", v);
  }
  Bytes ScbProbeValue() { return Adapter().Variable("scb_probe").value_or(Bytes{}); }
  // A check already configured, so that only the check's own requests show.
  void Configure() {
    uint8_t connected = 0;
    // Configuration has no entry point of its own here; it happens as part of a first check. A
    // failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(QelWlanIsPeerConnected(handle_, kDisplay.data(), &connected), QELWLANERR_OK);
    ASSERT_TRUE(peerinfo::StaIdleTimeoutConfigured());
    // Drops the scb_probe requests just made, so they do not show up in the test's own trace.
    World::Instance().GetTrace().Clear();
  }

  struct Result {
    QELWLAN_STATUS status;
    uint8_t connected;
    std::vector<std::string> lines;
    std::vector<std::string> requests;
  };
  Result Check(const MacAddress& peer) {
    // Cleared before the call, so the requests collected afterwards belong to this check alone.
    World::Instance().GetTrace().Clear();
    LogCapture log;
    Result r{};
    // 0x55 is neither 0 nor 1, so an answer that the call failed to write is noticed.
    r.connected = 0x55;
    r.status = QelWlanIsPeerConnected(handle_, peer.data(), &r.connected);
    r.lines = log.Messages();
    r.requests = Requests();
    return r;
  }

  std::string registry_;
};

TEST_F(PeerConnectedTest, FirstCallConfiguresTheDriverThenDeviceMatch) {
  // The display is a station under its own device address on bsscfg 1, so the first of the three
  // ways finds it and neither the authorized list nor a command is needed.
  const Result r = Check(kDisplay);
  EXPECT_EQ(r.status, QELWLANERR_OK);
  EXPECT_EQ(r.connected, 1);
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "QelWlanIsPeerConnected, checking for - 02:2a:11:00:00:01",
                         "Current scb_probe settings, scb_timeout=60, scb_activity_time=10, scb_max_probe = 5",
                         "New scb_probe settings, scb_timeout=10, scb_activity_time=10, scb_max_probe = 5",
                         "Idle Timeout set to 10 seconds",
                         "sta_info based on device match is available for - 02:2a:11:00:00:01",
                         "Idle value is 2 seconds"}));
  // The probing settings are read and written on bsscfg 0, before the check's own request on
  // bsscfg 1.
  EXPECT_EQ(r.requests, (std::vector<std::string>{"get:scb_probe@0", "set:scb_probe@0", "get:sta_info@1"}));

  // The request layouts: the scb_probe get in a 256-byte buffer, the set of
  // exactly 33 bytes, the sta_info get with the address and 154 zero bytes.
  const auto raw = DriverRequests();
  // Fatal on purpose: the code below indexes the three requests.
  ASSERT_EQ(raw.size(), 3u);
  Bytes get;
  qel::sim::AppendText(get, "bsscfg:scb_probe");
  get.resize(256, 0);
  // The name begins 16 bytes into the input of a get, but 12 bytes into that of a set, as the
  // offsets here and below show.
  EXPECT_EQ(Bytes(raw[0].in.begin() + 16, raw[0].in.end()), get);
  Bytes set;
  qel::sim::AppendText(set, "bsscfg:scb_probe");
  // 16 characters of name, the terminator and a 4-byte index of 0 make 21 bytes; the three words
  // bring it to 33.
  set.resize(21, 0);
  // Only the timeout changes, from 60 to 10; the activity time of 10 and the 5 probes are written
  // back as they were read.
  for (uint32_t w : {10u, 10u, 5u}) qel::sim::AppendLe32(set, w);
  ASSERT_EQ(set.size(), 33u);
  EXPECT_EQ(Bytes(raw[1].in.begin() + 12, raw[1].in.end()), set);
  Bytes staInfo;
  qel::sim::AppendText(staInfo, "bsscfg:sta_info");
  staInfo.push_back(0);
  // 15 characters and the terminator, the index 1 in 4 bytes and the address in 6 make 26 bytes;
  // the rest of the 256 is zero.
  qel::sim::AppendLe32(staInfo, 1);
  staInfo.insert(staInfo.end(), kDisplay.begin(), kDisplay.end());
  staInfo.resize(256, 0);
  EXPECT_EQ(Bytes(raw[2].in.begin() + 16, raw[2].in.end()), staInfo);
  EXPECT_EQ(ScbProbeValue(), Bytes(set.begin() + 21, set.end()));
  EXPECT_TRUE(peerinfo::StaIdleTimeoutConfigured());

  // Configured once: neither the registry nor scb_probe is touched again.
  Registry("\"StaInfoIdleTimeout\"=dword:00000030\n");
  // The registry now says 0x30, which is 48, yet the timeout stays 10 because the flag is set.
  const Result again = Check(kDisplay);
  EXPECT_EQ(again.requests, std::vector<std::string>{"get:sta_info@1"});
  EXPECT_EQ(peerinfo::StaIdleTimeout(), 10u);
}

TEST_F(PeerConnectedTest, InterfaceMatchAndBssidMatch) {
  Configure();
  // The printer: no station under its device address; the list names the
  // display first (its elements name the display), then the printer's
  // interface address, whose elements name the printer.
  Result r = Check(kPrinter);
  EXPECT_EQ(r.status, QELWLANERR_OK);
  EXPECT_EQ(r.connected, 1);
  // The printer's own address fails first, then the list is walked in order: sta_info for a
  // station, then its elements. The display's elements name another device, so the walk goes on to
  // the printer's interface address and stops there.
  EXPECT_EQ(r.requests, Concat({{"get:sta_info@1", "get:autho_sta_list@1", "get:sta_info@1"},
                                MatchRequests(kDisplay),
                                {"get:sta_info@1"},
                                MatchRequests(kPrinterInterface)}));
  EXPECT_EQ(r.lines,
            Concat({{"QelWlanIsPeerConnected, checking for - 02:2a:11:00:00:02"},
                    MatchLines(kDisplay, kDisplay, "Living Room TV", false),
                    {"Interface address is not for this device address. Unmatched sta_info available "
                     "for - 02:2a:11:00:00:01"},
                    MatchLines(kPrinterInterface, kPrinter, "Office Printer", true),
                    {"sta_info based on interface match is available for - 02:2a:11:00:80:02",
                     "Idle value is 4 seconds"}}));
  const auto raw = DriverRequests();
  ASSERT_GE(raw.size(), 2u);
  // 16 bytes stand before the name, as in the gets above, followed by the buffer that is sent in
  // full.
  EXPECT_EQ(raw[1].in.size(), 16u + 8192u) << "the list is read into 8192 bytes";

  // The phone: bsscfg 2 joined its group; no idle rule.
  r = Check(kPhone);
  EXPECT_EQ(r.connected, 1);
  // Both stations listed on bsscfg 1 are tried and rejected, and the command there does not give
  // the phone either. On bsscfg 2 the list brings no station to examine, and the command finds the
  // phone, so bsscfg 3 is not asked.
  EXPECT_EQ(r.requests,
            Concat({{"get:sta_info@1", "get:autho_sta_list@1", "get:sta_info@1"},
                    MatchRequests(kDisplay),
                    {"get:sta_info@1"},
                    MatchRequests(kPrinterInterface),
                    {"cmdq:ffe41437@1", "get:sta_info@2", "get:autho_sta_list@2", "cmdq:ffe41437@2"}}));
  // The match by command reads no station record, so there is no idle value to report or to judge.
  EXPECT_EQ(std::count_if(r.lines.begin(), r.lines.end(),
                          [](const std::string& l) { return l.rfind("Idle value", 0) == 0; }),
            0);
  // One line for the display and one for the printer's interface, whose elements name other
  // devices than the phone.
  EXPECT_EQ(std::count_if(r.lines.begin(), r.lines.end(),
                          [](const std::string& l) { return l.rfind("Interface address is not", 0) == 0; }),
            2);

  // No match anywhere: every way on all three bsscfgs, then not connected.
  r = Check(kStranger);
  // A peer that is not found is an answer, not an error: the status is OK and the output 0.
  EXPECT_EQ(r.status, QELWLANERR_OK);
  EXPECT_EQ(r.connected, 0);
  EXPECT_EQ(r.requests,
            Concat({{"get:sta_info@1", "get:autho_sta_list@1", "get:sta_info@1"},
                    MatchRequests(kDisplay),
                    {"get:sta_info@1"},
                    MatchRequests(kPrinterInterface),
                    {"cmdq:ffe41437@1", "get:sta_info@2", "get:autho_sta_list@2", "cmdq:ffe41437@2",
                     "get:sta_info@3", "get:autho_sta_list@3", "cmdq:ffe41437@3"}}));
}

TEST_F(PeerConnectedTest, IdleRuleAndTimeoutFromTheRegistry) {
  struct Case {
    const char* what;
    std::string registry;
    uint32_t idle;
    uint8_t connected;
    uint32_t timeout;
  };
  // A station counts as connected while its idle time is below twice the timeout. With 10 that
  // makes 19 connected and 20 not; with the registry's 2 raised to 5, 9 is connected and 10 not;
  // 0x1e is 30, so 59 still passes; 0x0c is 12, so 23 does. In the last case twice 0x80000000
  // would be 0 in 32 bits, and even the largest idle time must stay below the true product.
  const Case cases[] = {
      {"idle 3, default timeout 10", "", 3, 1, 10},
      {"idle 19", "", 19, 1, 10},
      {"idle 20: twice the timeout", "", 20, 0, 10},
      {"registry 2 is taken as 5", "\"StaInfoIdleTimeout\"=dword:00000002\n", 9, 1, 5},
      {"registry 2, idle 10", "\"StaInfoIdleTimeout\"=dword:00000002\n", 10, 0, 5},
      {"registry 30", "\"StaInfoIdleTimeout\"=dword:0000001e\n", 59, 1, 30},
      {"value of another type, 4 bytes", "\"StaInfoIdleTimeout\"=hex:0c,00,00,00\n", 23, 1, 12},
      {"value longer than 4 bytes is not read", "\"StaInfoIdleTimeout\"=hex(b):0c,00,00,00,00,00,00,00\n",
       20, 0, 10},
      {"timeout above 2^31: twice it does not wrap", "\"StaInfoIdleTimeout\"=dword:80000000\n",
       0xFFFFFFFFu, 1, 0x80000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Brings the driver's timeout back to 60, so each case has to set it again, and must come
    // before SetIdle, whose change it would undo.
    World::Instance().Reset();
    peerinfo::ResetStaIdleTimeoutForTesting();
    Registry(c.registry);
    ASSERT_TRUE(Adapter().Stations().SetIdle(1, kDisplay, c.idle));
    const Result r = Check(kDisplay);
    EXPECT_EQ(r.status, QELWLANERR_OK);
    EXPECT_EQ(r.connected, c.connected);
    EXPECT_EQ(peerinfo::StaIdleTimeout(), c.timeout);
    EXPECT_EQ(qel::sim::ReadLe32(ScbProbeValue(), 0), c.timeout) << "the driver's timeout follows";
    ASSERT_GE(r.lines.size(), 2u);
    // The log prints the idle time as a signed number, so 0xFFFFFFFF appears as -1.
    const std::string idleLine = "Idle value is " + std::to_string(static_cast<int32_t>(c.idle)) + " seconds";
    if (c.connected) {
      EXPECT_EQ(r.lines.back(), idleLine);
    } else {
      // A disconnect by the idle rule writes the idle value twice: first the plain line, then the
      // same text with the reason added.
      EXPECT_EQ(r.lines[r.lines.size() - 2], idleLine);
      EXPECT_EQ(r.lines.back(), idleLine + ", double the timeout so indicate a device disconnect as a "
                                           "backup mechanism");
    }
    // A station found but too idle ends the check: nothing after its sta_info.
    EXPECT_EQ(r.requests.back(), "get:sta_info@1");
    // The get and the set of scb_probe and one sta_info. A station that is too idle does not lead
    // on to the authorized list or the other bsscfgs.
    EXPECT_EQ(r.requests.size(), 3u);
  }
}

TEST_F(PeerConnectedTest, StationProbingSettings) {
  // Already holding the timeout: no set, and configured.
  ScbProbe(10, 7, 3);
  Result r = Check(kDisplay);
  // The driver already holds the default timeout of 10, so the set is skipped; the differing
  // activity time 7 and probe count 3 are no reason to write.
  EXPECT_EQ(r.requests, (std::vector<std::string>{"get:scb_probe@0", "get:sta_info@1"}));
  ASSERT_GE(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[1], "Current scb_probe settings, scb_timeout=10, scb_activity_time=7, scb_max_probe = 3");
  EXPECT_EQ(r.lines[2], "No new settings required for scb_probe");
  EXPECT_EQ(r.lines[3], "Idle Timeout set to 10 seconds");
  EXPECT_TRUE(peerinfo::StaIdleTimeoutConfigured());

  // A driver that refuses the get: every call reads the registry again and
  // retries, and the check still answers.
  struct Case {
    const char* what;
    qel::sim::FaultRule fault;
    std::vector<std::string> configuration;  // requests before the check's own
    std::vector<std::string> lines;          // after the first line
  };
  const Case cases[] = {
      {"get refused", DriverFault("scb_probe", {}, FaultAction::Refuse, ERROR_NOT_SUPPORTED),
       {"get:scb_probe@0"}, {}},
      {"set refused",
       [] {
         // The rule is narrowed to set requests, so the get before it succeeds and its settings
         // are logged.
         auto f = DriverFault("scb_probe", {}, FaultAction::Refuse, ERROR_GEN_FAILURE);
         f.framing = qel::sim::Framing::Set;
         return f;
       }(),
       {"get:scb_probe@0", "set:scb_probe@0"},
       {"Current scb_probe settings, scb_timeout=60, scb_activity_time=10, scb_max_probe = 5",
        "Unable to set scb_probe"}},
      {"answer shorter than the three settings",
       DriverFault("scb_probe", {}, FaultAction::Truncate, 0, 8), {"get:scb_probe@0"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World::Instance().Reset();
    peerinfo::ResetStaIdleTimeoutForTesting();
    Adapter().AddFault(c.fault);
    // No reset between the two rounds: the second timeout can only show up if the failed first
    // round left the check unconfigured and the registry was read again.
    for (const uint32_t timeout : {7u, 30u}) {
      // The registry format wants 8 hex digits, so 30 is written as 0000001e.
      Registry("\"StaInfoIdleTimeout\"=dword:" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%08x", timeout);
        return std::string(hex);
      }() + "\n");
      r = Check(kDisplay);
      EXPECT_EQ(r.status, QELWLANERR_OK);
      EXPECT_EQ(r.connected, 1);
      EXPECT_EQ(r.requests, Concat({c.configuration, {"get:sta_info@1"}}));
      // Leaves out the opening line and the last two, the device match and its idle value, so what
      // remains comes from the configuration.
      EXPECT_EQ(std::vector<std::string>(r.lines.begin() + 1, r.lines.end() - 2), c.lines);
      EXPECT_EQ(peerinfo::StaIdleTimeout(), timeout) << "the registry is read again";
      EXPECT_FALSE(peerinfo::StaIdleTimeoutConfigured());
    }
    // No set got through, so the driver still has its 60 seconds, although the check itself
    // already uses the timeout from the registry.
    EXPECT_EQ(qel::sim::ReadLe32(ScbProbeValue(), 0), 60u);
  }
}

TEST_F(PeerConnectedTest, AuthorizedListAnswers) {
  Configure();
  // A station without elements, one whose elements hold no P2P element, then
  // the printer's interface: the first two are tried and passed over.
  const MacAddress bare = {0x02, 0x55, 0, 0, 0, 1};
  const MacAddress noP2P = {0x02, 0x55, 0, 0, 0, 2};
  qel::sim::Station s;
  s.address = bare;
  // The default stations are taken out and the printer's interface added again last, so that the
  // two stations without a usable element are listed ahead of it.
  Adapter().Stations().Remove(1, kDisplay);
  Adapter().Stations().Remove(1, kPrinterInterface);
  Adapter().Stations().Add(1, s);
  s.address = noP2P;
  Adapter().Stations().Add(1, s);
  // Two elements: ID 0 with the 2 bytes "ab", and a vendor element (dd) of 4 bytes whose type is
  // 0a. A P2P element has type 09 after the same three bytes, so this one is not taken for it.
  ASSERT_TRUE(Adapter().Ihv().AddRecord(noP2P, {1, 0x20, {0x00, 0x02, 'a', 'b', 0xdd, 0x04, 0x50, 0x6f, 0x9a, 0x0a}}));
  s.address = kPrinterInterface;
  s.idleSeconds = 1;
  Adapter().Stations().Add(1, s);
  Result r = Check(kPrinter);
  EXPECT_EQ(r.connected, 1);
  // The bare station costs one service exchange, not two: asking for the size already fails, so
  // there is nothing to fetch. The second station has a list and needs both exchanges.
  EXPECT_EQ(r.requests, Concat({{"get:sta_info@1", "get:autho_sta_list@1", "get:sta_info@1",
                                 "get:qel_ndp2p", "ielist:025500000001", "get:sta_info@1"},
                                MatchRequests(noP2P),
                                {"get:sta_info@1"},
                                MatchRequests(kPrinterInterface)}));
  // Skips the opening line and takes the next ten: four for the bare station, six for the one
  // without a P2P element. No decoder line appears among them.
  EXPECT_EQ(std::vector<std::string>(r.lines.begin() + 1, r.lines.begin() + 11),
            (std::vector<std::string>{
                "QelWlanCreateIeInfoList", "QelWlanCreateIeInfoList failed, error=QELWLANERR_BADSTATE",
                "IsAddressMatch - No IEs found!",
                "Interface address is not for this device address. Unmatched sta_info available for - "
                "02:55:00:00:00:01",
                "QelWlanCreateIeInfoList", "QelWlanGetIeInfoListEnum",
                "IsAddressMatch - getting IEs for 02:55:00:00:00:02", "QelWlanGetIeInfoListEnum",
                "QelWlanGetIeInfoListEnum failed, error=QELWLANERR_BUFOVERFLOW",
                "QelWlanDestroyIeInfoList"}));

  // Raw answers: a count of 0 or below examines no station; a count beyond
  // the answer examines only the addresses inside it; a station the driver
  // does not know is passed over without a line.
  struct Case {
    const char* what;
    Bytes answer;
    std::size_t stationGets;  // sta_info requests on bsscfg 1 for listed stations
    uint8_t connected;
  };
  // The answer is a little-endian 32-bit count followed by 6-byte addresses: 4 + 2 x 6 = 16 bytes
  // here. The variants below change the count or cut the end and leave the addresses alone.
  Bytes two = {2, 0, 0, 0};
  two.insert(two.end(), kStranger.begin(), kStranger.end());
  two.insert(two.end(), kPrinterInterface.begin(), kPrinterInterface.end());
  Bytes beyond = two;
  beyond[0] = 200;
  // Four bytes of FF are -1 when the count is read as signed; read as unsigned, they would let
  // both addresses be examined.
  Bytes negative = two;
  for (std::size_t i = 0; i < 4; ++i) negative[i] = 0xFF;
  Bytes zero = two;
  zero[0] = 0;
  Bytes cut = beyond;
  cut.resize(4 + 6 + 5);  // the second address is not whole
  // With count 200 both whole addresses are examined: the stranger is unknown, the printer's
  // interface matches. In the cut answer the second address has 5 of its 6 bytes, so the stranger
  // alone is asked about and the printer is not found.
  for (const Case& c : {Case{"count 0", zero, 0, 0}, Case{"count -1", negative, 0, 0},
                        Case{"count 200, two addresses", beyond, 2, 1},
                        Case{"second address cut off", cut, 1, 0}}) {
    SCOPED_TRACE(c.what);
    // The handler stays installed after this pass of the loop, so it captures its own copy of the
    // bytes.
    const Bytes answer = c.answer;
    // Bsscfgs other than 1 answer with a count of 0, which keeps the default lists out of the
    // result.
    Adapter().SetVariableHandler("autho_sta_list", [answer](const DriverRequest& q) {
      return q.bsscfg == 1u ? DriverAnswer::Ok(answer) : DriverAnswer::Ok({0, 0, 0, 0});
    });
    r = Check(kPrinter);
    EXPECT_EQ(r.status, QELWLANERR_OK);
    EXPECT_EQ(r.connected, c.connected);
    // The first sta_info on bsscfg 1 is the one for the peer's own address.
    EXPECT_EQ(static_cast<std::size_t>(std::count(r.requests.begin(), r.requests.end(), "get:sta_info@1")),
              1 + c.stationGets);
    EXPECT_EQ(std::count_if(r.lines.begin(), r.lines.end(),
                            [](const std::string& l) { return l.rfind("Interface address is not", 0) == 0; }),
              0)
        << "a station the driver does not know writes no line";
  }
}

TEST_F(PeerConnectedTest, NullArguments) {
  uint8_t connected = 0x55;
  LogCapture log;
  EXPECT_EQ(QelWlanIsPeerConnected(nullptr, kDisplay.data(), &connected), QELWLANERR_NULL);
  // The output is cleared although the call fails, so a caller that ignores the status reads "not
  // connected" and not an old value.
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(QelWlanIsPeerConnected(handle_, nullptr, &connected), QELWLANERR_NULL);
  EXPECT_EQ(QelWlanIsPeerConnected(handle_, kDisplay.data(), nullptr), QELWLANERR_NULL);
  // Three calls, four lines: the null handle is noticed after the opening line has been written, a
  // null address or a null output before it.
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                "QelWlanIsPeerConnected, checking for - 02:2a:11:00:00:01",
                                "QelWlanIsPeerConnected failed, error=QELWLANERR_NULL",
                                "QelWlanIsPeerConnected failed, error=QELWLANERR_NULL",
                                "QelWlanIsPeerConnected failed, error=QELWLANERR_NULL"}));
  EXPECT_TRUE(DriverRequests().empty());
  // A rejected call must not use up the one-time configuration; the next valid call still has to
  // do it.
  EXPECT_FALSE(peerinfo::StaIdleTimeoutConfigured());
}

// First calls from several threads at once: each may configure, all answer,
// and the driver ends with the one timeout.
TEST_F(PeerConnectedTest, ConcurrentFirstCalls) {
  constexpr int kThreads = 6;
  std::atomic<int> ready{0};
  std::atomic<int> connected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0 and 3 ask for the display, 1 and 4 for the printer, 2 and 5 for the phone, so
      // the three ways of matching run side by side on one handle.
      const MacAddress& peer = t % 3 == 0 ? kDisplay : t % 3 == 1 ? kPrinter : kPhone;
      // A starting gate: a thread waits until all six have counted themselves in, so that their
      // first calls overlap as far as possible.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < 5; ++i) {
        // Starts as "not connected", so a call that fails to write its answer is not counted as a
        // success.
        uint8_t answer = 0;
        // Threads only count successes in an atomic; the assertion follows on the main thread,
        // where 6 x 5 = 30 is expected.
        if (QelWlanIsPeerConnected(handle_, peer.data(), &answer) == QELWLANERR_OK && answer == 1) ++connected;
      }
    });
  }
  // Joined before the counters, the flag and the trace are read, so no request can still be on its
  // way.
  for (auto& th : threads) th.join();
  EXPECT_EQ(connected.load(), kThreads * 5);
  EXPECT_TRUE(peerinfo::StaIdleTimeoutConfigured());
  // The threads that configure compute the same timeout of 10, so it does not matter whose set
  // came last.
  EXPECT_EQ(qel::sim::ReadLe32(ScbProbeValue(), 0), 10u);
  // Each thread configures at most once: after its own success the flag holds.
  std::size_t gets = 0;
  for (const std::string& q : Requests()) gets += q == "get:scb_probe@0" ? 1u : 0u;
  // One get if a thread finished configuring before the others looked at the flag, up to six if
  // they all found it unset.
  EXPECT_GE(gets, 1u);
  EXPECT_LE(gets, static_cast<std::size_t>(kThreads));
}

}  // namespace
