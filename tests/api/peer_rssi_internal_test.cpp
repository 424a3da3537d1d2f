// QelWlanGetRssi against the default scenario's connected peers and against
// device trees, adapters and drivers that fail it at each step: the status,
// the log lines, the driver requests, and the device set closed every time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "InternalTestSupport.h"
#include "sim/device_tree.h"
#include "sim/fault.h"
#include "sim/guid_text.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::DeviceNode;
using qel::sim::FaultAction;
using qel::sim::MacAddress;
using qel::sim::World;
namespace wifidirect = qel::sim::wifidirect;

constexpr uint32_t kSignalCommand = 0xFFE4149Fu;
// The local MAC address that the "p2p_if" lookup has to carry when the peer's node names the group
// interface. It is compared with the request's payload and never passed to QelWlanGetRssi.
const MacAddress kGroupInterface = {0x02, 0x10, 0x18, 0xaa, 0xbb, 0x02};   // bsscfg 1
const MacAddress kClientInterface = {0x02, 0x10, 0x18, 0xaa, 0xbb, 0x03};  // bsscfg 2
// Parsed during static initialization and dereferenced unchecked, so the text must stay a
// well-formed GUID. A node carries one of these to say which local interface reaches the peer.
const GUID kGroupGuid = *qel::sim::ParseGuidText("{5B3A6F11-2C4D-4E8F-9A1B-0C2D3E4F5A6B}");
const GUID kClientGuid = *qel::sim::ParseGuidText("{5B3A6F12-2C4D-4E8F-9A1B-0C2D3E4F5A6B}");

constexpr char kFailedPrefix[] = "QelWlanGetRssi failed, error=";

// The name of a status code as the log writes it.
std::string StatusText(QELWLAN_STATUS status) {
  // Narrows the name one unit at a time, which keeps it intact only while status names are plain
  // ASCII. The status indexes StatusNames directly, so it must lie within that table.
  std::string name;
  for (const WCHAR* w = StatusNames[status]; *w != 0; ++w) name.push_back(static_cast<char>(*w));
  return name;
}

// The device address is what the search compares with the caller's peer. The interface address is
// what the signal strength command then names as the station, and the two may differ.
DeviceNode Node(const MacAddress& device, const GUID& guid, const MacAddress& interface) {
  return qel::sim::WiFiDirectNode(device, guid, interface);
}

// The same node with one property replaced (empty value: removed).
DeviceNode With(DeviceNode node, const qel::sim::PropertyKey& key, Bytes value) {
  // The node arrives by value, so a case can derive several broken variants from one good node and
  // still list the good one unchanged.
  if (value.empty()) {
    node.Remove(key);
  } else {
    node.Set({key, wifidirect::kBinaryType, std::move(value)});
  }
  return node;
}

void SetNodes(std::vector<DeviceNode> nodes) { World::Instance().Devices().SetNodes(std::move(nodes)); }

class RssiTest : public OpenHandleTest {
 protected:
  // The count is read before the base class tears down, so it reflects what the test body left
  // open.
  void TearDown() override {
    EXPECT_EQ(World::Instance().Devices().OpenSetCount(), 0u) << "the device set is closed";
    OpenHandleTest::TearDown();
  }
};

// The last three fields have defaults because many cases fail before the driver is asked. localMac
// is compared once a request was sent, bsscfg and station only when both were.
struct Expected {
  QELWLAN_STATUS status;
  int32_t rssi;                    // when OK
  std::vector<std::string> lines;  // between the entry line and the failure line
  uint32_t bsscfg = 0;             // of the signal strength command, when sent
  MacAddress station{};            // named by it
  MacAddress localMac{};           // named by the p2p_if lookup
};

TEST_F(RssiTest, DefaultPeersAndFailuresAtEachStep) {
  struct Case {
    const char* what;
    MacAddress peer;
    std::function<void()> arrange;
    // Compared as an exact, ordered list, so a case expecting only the lookup also proves that no
    // signal strength command followed it.
    std::vector<std::string> requests;
    Expected expected;
  };
  const std::vector<std::string> both = {"get:p2p_if", "cmdq:ffe4149f"};
  const std::vector<std::string> lookupOnly = {"get:p2p_if"};
  const std::vector<std::string> none;
  const auto nothing = [] {};
  // Callers name either a variable or a command and leave the other empty. The length matters to
  // actions that carry one, such as 2 for an answer truncated to two bytes.
  const auto fault = [](std::optional<std::string> variable, std::optional<uint32_t> command,
                        FaultAction action, DWORD error, uint32_t length = 0) {
    // Captures by copy because the closure runs later, in the loop below, when the parameters of
    // this call are gone.
    return [=] { World::Instance().DefaultAdapter().AddFault(DriverFault(variable, command, action, error, length)); };
  };
  // The error given here resurfaces in the log: 31 from SetupDiEnumDeviceInfo is expected as
  // "Couldn't locate interface GUID 31". The captured call name is a bare pointer, so pass a
  // string literal.
  const auto serviceFault = [](const char* call, DWORD error) {
    return [=] {
      qel::sim::ServiceFaultRule rule;
      rule.call = call;
      rule.error = error;
      World::Instance().Service().AddFault(rule);
    };
  };
  const Case cases[] = {
      {"display, a station under its device address", kDisplay, nothing, both,
       {QELWLANERR_OK, -42, {}, 1, kDisplay, kGroupInterface}},
      {"printer, a station under an interface address", kPrinter, nothing, both,
       {QELWLANERR_OK, -58, {}, 1, kPrinterInterface, kGroupInterface}},
      {"phone, owner of the group bsscfg 2 joined", kPhone, nothing, both,
       {QELWLANERR_OK, -71, {}, 2, kPhone, kClientInterface}},
      {"a negative value is passed on", kDisplay,
       [] {
         // Expecting -45 here, against -42 for the same peer in the default scenario, shows that
         // the value comes from the station record on bsscfg 1.
         qel::sim::Station s;
         s.address = kDisplay;
         s.rssi = -45;
         World::Instance().DefaultAdapter().Stations().Add(1, s);
       },
       both, {QELWLANERR_OK, -45, {}, 1, kDisplay, kGroupInterface}},
      {"first of two nodes with the address", kDisplay,
       [] {
         // Both nodes match the display, and the first points to the printer's interface address.
         // The answer is therefore the printer's -58, not the display's -42.
         SetNodes({Node(kDisplay, kGroupGuid, kPrinterInterface),
                     Node(kDisplay, kClientGuid, kPhone)});
       },
       both, {QELWLANERR_OK, -58, {}, 1, kPrinterInterface, kGroupInterface}},
      {"nodes without or with a longer device address are skipped", kDisplay,
       [] {
         // The good node comes last, so reaching -42 requires the search to pass over the three
         // before it instead of failing at the first odd one.
         const DeviceNode good = Node(kDisplay, kGroupGuid, kDisplay);
         SetNodes({With(good, wifidirect::kDeviceAddress, {}),
                     With(good, wifidirect::kDeviceAddress, {2, 0x2a, 0x11, 0, 0, 1, 0}),
                     Node(kPrinter, kGroupGuid, kPrinterInterface), good});
       },
       both, {QELWLANERR_OK, -42, {}, 1, kDisplay, kGroupInterface}},
      {"no node", {0x02, 0x99, 0, 0, 0, 1}, nothing, none,
       {QELWLANERR_NORESOURCE, 0, {"Couldn't locate interface GUID 259"}}},
      {"node not present", kDisplay,
       [] {
         // Only the presence flag differs from a working node, and the outcome equals that of a
         // peer without a node.
         DeviceNode absent = Node(kDisplay, kGroupGuid, kDisplay);
         absent.present = false;
         SetNodes({absent});
       },
       none, {QELWLANERR_NORESOURCE, 0, {"Couldn't locate interface GUID 259"}}},
      {"first node lacks the interface address", kDisplay,
       [] {
         // The search commits to the first node whose device address matches. The complete second
         // node is not tried, even though the first cannot supply an interface address.
         const DeviceNode good = Node(kDisplay, kGroupGuid, kDisplay);
         SetNodes({With(good, wifidirect::kInterfaceAddress, {}), good});
       },
       none, {QELWLANERR_NORESOURCE, 0, {"Couldn't locate interface GUID 1168"}}},
      {"interface GUID longer than 16 bytes", kDisplay,
       [] {
         // One byte more than a GUID holds. Too long a property is logged as 122, while the too
         // short address in the next case gives 13.
         SetNodes({With(Node(kDisplay, kGroupGuid, kDisplay), wifidirect::kInterfaceGuid,
                          Bytes(17, 0x11))});
       },
       none, {QELWLANERR_NORESOURCE, 0, {"Couldn't locate interface GUID 122"}}},
      {"interface address shorter than 6 bytes", kDisplay,
       [] {
         SetNodes({With(Node(kDisplay, kGroupGuid, kDisplay), wifidirect::kInterfaceAddress,
                          {2, 0x2a, 0x11, 0})});
       },
       none, {QELWLANERR_NORESOURCE, 0, {"Couldn't locate interface GUID 13"}}},
      {"device set cannot be opened", kDisplay, serviceFault("SetupDiGetClassDevsW", 5), none,
       {QELWLANERR_NORESOURCE, 0, {"SetupDiGetClassDevs failed", "Couldn't locate interface GUID 5"}}},
      {"enumeration fails", kDisplay, serviceFault("SetupDiEnumDeviceInfo", 31), none,
       {QELWLANERR_NORESOURCE, 0, {"Couldn't locate interface GUID 31"}}},
      {"no adapter with the GUID", kDisplay,
       [] {
         // The node itself is complete, so the failure moves on to the adapter lookup, which has
         // its own log line but the same status.
         SetNodes({Node(kDisplay, *qel::sim::ParseGuidText("{00000000-0000-0000-0000-0000000000AA}"),
                          kDisplay)});
       },
       none, {QELWLANERR_NORESOURCE, 0, {"Couldn't get the interface's MAC address 1168"}}},
      {"adapter address of 8 bytes", kDisplay,
       [] {
         // The adapter's name must be the text of the node's GUID for the lookup to find it. Only
         // then is the 8-byte address reached, giving 24 instead of the 1168 of an unknown
         // adapter.
         const GUID guid = *qel::sim::ParseGuidText("{00000000-0000-0000-0000-0000000000BB}");
         qel::sim::NetworkAdapter n;
         n.name = "{00000000-0000-0000-0000-0000000000BB}";
         n.address = {2, 0, 0, 0, 0, 0, 0, 1};
         World::Instance().AddNetworkAdapter(n);
         SetNodes({Node(kDisplay, guid, kDisplay)});
       },
       none, {QELWLANERR_NORESOURCE, 0, {"Couldn't get the interface's MAC address 24"}}},
      {"p2p_if refused", kDisplay, fault("p2p_if", {}, FaultAction::Refuse, ERROR_GEN_FAILURE),
       lookupOnly, {QELWLANERR_WL, 0, {"undecoded wlerr with winerr 31 @ PeerInfo 278"}, 0, {}, kGroupInterface}},
      {"p2p_if answer too long", kDisplay,
       fault("p2p_if", {}, FaultAction::NeedLength, ERROR_INSUFFICIENT_BUFFER, 300), lookupOnly,
       {QELWLANERR_WL, 0, {"undecoded wlerr -2 @ PeerInfo 278"}, 0, {}, kGroupInterface}},
      {"signal strength not supported", kDisplay,
       fault({}, kSignalCommand, FaultAction::Refuse, ERROR_NOT_SUPPORTED), both,
       {QELWLANERR_UNSUPPORTED, 0, {}, 1, kDisplay, kGroupInterface}},
      {"station unknown to the driver", kDisplay,
       [] { World::Instance().DefaultAdapter().Stations().Remove(1, kDisplay); }, both,
       {QELWLANERR_WL, 0, {"undecoded wlerr with winerr 1168 @ PeerInfo 293"}, 1, kDisplay,
        kGroupInterface}},
      {"signal strength answered empty", kDisplay,
       fault({}, kSignalCommand, FaultAction::NoData, 0), both,
       {QELWLANERR_MEM, 0, {}, 1, kDisplay, kGroupInterface}},
      {"signal strength answered with 2 bytes", kDisplay,
       fault({}, kSignalCommand, FaultAction::Truncate, 0, 2), both,
       {QELWLANERR_MEM, 0, {}, 1, kDisplay, kGroupInterface}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Order matters: the reset drops what the previous case arranged, the arrangement follows, and
    // the trace is cleared last so that it holds only the calls of QelWlanGetRssi.
    World::Instance().Reset();
    c.arrange();
    World::Instance().GetTrace().Clear();
    LogCapture log;
    // A marker no case expects as a signal strength, so a failing call that writes to the output
    // is noticed.
    int32_t rssi = 0x7777;
    EXPECT_EQ(QelWlanGetRssi(handle_, c.peer.data(), &rssi), c.expected.status);
    EXPECT_EQ(rssi, c.expected.status == QELWLANERR_OK ? c.expected.rssi : 0x7777);

    std::vector<std::string> lines = {"QelWlanGetRssi"};
    lines.insert(lines.end(), c.expected.lines.begin(), c.expected.lines.end());
    if (c.expected.status != QELWLANERR_OK) {
      lines.push_back(kFailedPrefix + StatusText(c.expected.status));
    }
    EXPECT_EQ(log.Messages(), lines);
    EXPECT_EQ(RequestNames(), c.requests);
    // Holds for failing cases too: one search per call, with no retry even when opening the set
    // fails.
    EXPECT_EQ(CountCalls("SetupDiGetClassDevsW"), 1u);
    const auto requests = DecodedRequests();
    if (!requests.empty()) {
      // The lookup names bsscfg 0 and the local interface's MAC address.
      EXPECT_EQ(requests[0].bsscfg, 0u);
      EXPECT_EQ(Bytes(requests[0].payload.begin(), requests[0].payload.begin() + 6),
                Bytes(c.expected.localMac.begin(), c.expected.localMac.end()));
    }
    if (requests.size() == 2) {
      // The bsscfg index learned from the lookup goes in the request's value, not its payload. The
      // payload is 12 bytes: four zeros, the station's address at offsets 4 to 9, and two zeros.
      EXPECT_EQ(requests[1].value, c.expected.bsscfg);
      Bytes payload(12, 0);
      std::copy(c.expected.station.begin(), c.expected.station.end(), payload.begin() + 4);
      EXPECT_EQ(requests[1].payload, payload);
    }
  }
}

TEST_F(RssiTest, NullArgumentsSearchNothing) {
  int32_t rssi = 0x7777;
  struct Case {
    QELWLAN_HANDLE handle;
    const uint8_t* peer;
    int32_t* out;
  };
  // Each case nulls exactly one argument and keeps the other two valid, so every check is
  // exercised alone.
  for (const Case& c : {Case{nullptr, kDisplay.data(), &rssi}, Case{handle_, nullptr, &rssi},
                        Case{handle_, kDisplay.data(), nullptr}}) {
    LogCapture log;
    EXPECT_EQ(QelWlanGetRssi(c.handle, c.peer, c.out), QELWLANERR_NULL);
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"QelWlanGetRssi", "QelWlanGetRssi failed, error=QELWLANERR_NULL"}));
  }
  // The trace is not cleared between the three calls, so these closing checks cover them together:
  // arguments are rejected before the device search, the driver and the output are touched.
  EXPECT_EQ(rssi, 0x7777);
  EXPECT_EQ(CountCalls("SetupDiGetClassDevsW"), 0u);
  EXPECT_TRUE(DriverRequests().empty());
}

}  // namespace
