// Hosts and the medium between them, in one process: each host's view of
// the platform calls, what a discovery hears and how its elements follow the
// other adapter's state, groups and moves, the handshake frames, losses,
// scenario errors and the shipped scenarios.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/posix/iphlpapi.h"
#include "platform/posix/setupapi.h"
#include "platform/posix/wlanapi.h"
#include "sim/frames.h"
#include "sim/link_params.h"
#include "sim/medium_control.h"
#include "sim/scenario.h"
#include "sim/stations.h"
#include "sim/vendor_elements.h"
#include "request_blocks.h"
#include "sim/world.h"
#include "test_paths.h"

namespace qel::sim {
namespace {

using ::testing::HasSubstr;

// Three hosts in a row: laptop at 0, tv at 8.5 m (east 8, north 3), phone
// far away out of range. The tv announces Wi-Fi Display.
constexpr const char* kThreeHosts = R"json({
  "hosts": [
    { "name": "laptop", "position": [0, 0], "device_name": "Laptop",
      "adapters": [ { "guid": "{5C0A0001-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:01:01",
                      "variables": { "event_msgs": { "type": "hex", "size": 16,
                                     "value": "00000000000000000000000000000000" } } } ] },
    { "name": "tv", "position": [8, 3], "device_name": "Living Room TV",
      "primary_device_type": "0007 0050f204 0001", "wfd": { "device_info": "0x0011" },
      "adapters": [ { "guid": "{5C0A0002-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:02:01",
                      "variables": { "event_msgs": { "type": "hex", "size": 16,
                                     "value": "00000000000000000000000000000000" } } } ] },
    { "name": "phone", "position": [300, 0],
      "adapters": [ { "guid": "{5C0A0003-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:03:01" } ] }
  ],
  "medium": { "seed": 3 }
})json";

// These two must equal the "mac" values of the laptop and the tv in kThreeHosts; the tests compare
// addresses they get back against them.
const MacAddress kLaptop = {0x02, 0x5c, 0x00, 0x00, 0x01, 0x01};
const MacAddress kTv = {0x02, 0x5c, 0x00, 0x00, 0x02, 0x01};

// The documented formula with its defaults.
double Formula(double metres) {
  // Distances below 1 m count as 1 m, so the logarithm does not go negative. For the tv at 8.54 m
  // this gives 15 - (40.2 + 35 * 0.932) = -57.8 dBm.
  return 15.0 - (40.2 + 10 * 3.5 * std::log10(std::max(metres, 1.0)));
}

// World is one shared instance, so each test starts from a freshly loaded kThreeHosts and resets
// the world at its end. A test that needs another layout calls Load again, which replaces the
// hosts and groups of the one before.
class MediumTest : public ::testing::Test {
 protected:
  void SetUp() override { Load(kThreeHosts); }
  void TearDown() override { World::Instance().Reset(); }

  // ASSERT_TRUE needs a function that returns void, and its failure leaves Load alone. When Load
  // fails in SetUp, the test body is skipped; a test body that calls Load itself runs on with a
  // recorded failure.
  static void Load(const std::string& text) {
    std::string error;
    ASSERT_TRUE(World::Instance().LoadScenarioText(text, &error)) << error;
  }

  // The scope makes Adapters() answer for `host` and ends with the return, so a caller's own scope
  // is in force again afterwards. The result is the host's first adapter, or null for a host
  // without one, so callers name hosts that have an adapter.
  static std::shared_ptr<Adapter> AdapterOf(const std::string& host) {
    World::HostScope scope(host);
    auto adapters = World::Instance().Adapters();
    return adapters.empty() ? nullptr : adapters.front();
  }

  static Medium& TheMedium() { return World::Instance().GetMedium(); }

  // The devices the laptop's discovery hears now.
  static std::vector<Peer> LaptopHears() {
    auto laptop = AdapterOf("laptop");
    // With std::nullopt the discovery is not limited to one address;
    // AdaptersOfOneHostDoNotHearEachOther passes an address instead.
    return TheMedium().Discover(*laptop, std::nullopt);
  }

  // A plain byte search that knows nothing of element boundaries, which is why most needles
  // include the element's id and length bytes. An empty needle is found in any haystack that is
  // not empty, so a needle must hold at least one byte to check something.
  static bool Contains(const std::vector<std::uint8_t>& haystack, const std::vector<std::uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
  }
};

TEST(MediumFormula, SignalFollowsTheLogDistanceModelAndRangeIsItsInverse) {
  const Propagation p;
  struct Case {
    double metres;
    double expected;
  };
  // 0.2 m gives the same -25.2 dBm as 1 m because of the lower limit on the distance. Each tenfold
  // distance then costs 10 * 3.5 = 35 dB: -60.2 at 10 m and -95.2 at 100 m.
  for (const Case c : {Case{0.2, -25.2}, Case{1, -25.2}, Case{10, -60.2}, Case{100, -95.2}}) {
    EXPECT_NEAR(Medium::PathLossSignal(p, c.metres), c.expected, 1e-9) << c.metres;
  }
  // Feeding the range back into the formula has to give the sensitivity. The 42 m below puts the
  // default near -82 dBm: 15 - 40.2 - 35 * 1.623 = -82.0. Tests that move a host rely on it: 20 m
  // is in range, while 50 m and 60 m are not.
  EXPECT_NEAR(Medium::PathLossSignal(p, Medium::RangeMetres(p)), p.sensitivityDbm, 1e-9);
  EXPECT_NEAR(Medium::RangeMetres(p), 42.0, 0.1);
}

TEST_F(MediumTest, EachHostSeesOnlyItsOwnAdaptersNetworkAdaptersAndHandles) {
  // Declared outside the blocks because the same handle is used on three occasions: opened on the
  // laptop, refused on the tv, and closed on the laptop at the end.
  HANDLE laptopHandle = nullptr;
  {
    World::HostScope scope("laptop");
    DWORD negotiated = 0;
    ASSERT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &laptopHandle), ERROR_SUCCESS);
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    ASSERT_EQ(WlanEnumInterfaces(laptopHandle, nullptr, &list), ERROR_SUCCESS);
    ASSERT_EQ(list->dwNumberOfItems, 1u);
    EXPECT_EQ(list->InterfaceInfo[0].InterfaceGuid, AdapterOf("laptop")->Guid());
    // The list was allocated by the WLAN call, so it goes back through WlanFreeMemory; the GUID
    // has been compared before that.
    WlanFreeMemory(list);
    ASSERT_EQ(World::Instance().NetworkAdapters().size(), 1u);
    EXPECT_EQ(World::Instance().NetworkAdapters()[0].name, "{5C0A0001-2C4D-4E8F-9A1B-0C2D3E4F5A6B}");
  }
  {
    // On the tv, the laptop's handle is no handle and the laptop's adapter
    // is no adapter.
    World::HostScope scope("tv");
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    EXPECT_EQ(WlanEnumInterfaces(laptopHandle, nullptr, &list), ERROR_INVALID_HANDLE);
    // AdapterOf enters the laptop's scope and leaves it before FindAdapter runs, so the lookup
    // itself is made on the tv, with a GUID that does exist on another host.
    EXPECT_EQ(World::Instance().FindAdapter(AdapterOf("laptop")->Guid()), nullptr);
    HANDLE tvHandle = nullptr;
    DWORD negotiated = 0;
    ASSERT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &tvHandle), ERROR_SUCCESS);
    // A local copy, because WlanIhvControl takes the GUID by pointer.
    const GUID laptopGuid = AdapterOf("laptop")->Guid();
    std::uint8_t in[64] = {};
    DWORD returned = 0;
    // The handle is the tv's own and valid, so the error can come from the adapter alone:
    // ERROR_NOT_FOUND here, as opposed to ERROR_INVALID_HANDLE for the foreign handle above.
    EXPECT_EQ(WlanIhvControl(tvHandle, &laptopGuid, wlan_ihv_control_type_driver, sizeof in, in,
                             sizeof in, in, &returned),
              ERROR_NOT_FOUND);
    // This refused close must also leave the handle open, since the last line of the test closes
    // it with success on the laptop.
    EXPECT_EQ(WlanCloseHandle(laptopHandle, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WlanCloseHandle(tvHandle, nullptr), ERROR_SUCCESS);
  }
  {
    // On no host, nothing at all.
    World::HostScope scope("nowhere");
    EXPECT_TRUE(World::Instance().Adapters().empty());
    EXPECT_TRUE(World::Instance().NetworkAdapters().empty());
  }
  World::HostScope scope("laptop");
  EXPECT_EQ(WlanCloseHandle(laptopHandle, nullptr), ERROR_SUCCESS);
}

TEST_F(MediumTest, TraceRecordsNameTheHostOfTheCall) {
  // Clears what loading the scenario may have recorded, so that front() below is a record of the
  // calls made on the tv.
  World::Instance().GetTrace().Clear();
  {
    World::HostScope scope("tv");
    HANDLE h = nullptr;
    DWORD negotiated = 0;
    ASSERT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &h), ERROR_SUCCESS);
    WlanCloseHandle(h, nullptr);
  }
  // Read after the tv's scope has ended: the host must be stored in the record when the call is
  // made, not looked up when the trace is read or formatted.
  const auto records = World::Instance().GetTrace().Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().host, "tv");
  EXPECT_THAT(Trace::FormatLine(records.front(), 0), ::testing::EndsWith(" host=tv"));
}

TEST_F(MediumTest, DiscoveryHearsAdaptersInRangeWithElementsOfTheirStateNow) {
  auto tv = AdapterOf("tv");
  std::vector<Peer> heard = LaptopHears();
  // The phone is out of range: only the tv.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].address, kTv);
  // The tv at (8, 3) is sqrt(64 + 9) = 8.54 m from the laptop, so about -57.8 dBm is expected,
  // with 1 dB of tolerance.
  EXPECT_NEAR(heard[0].rssi, Formula(std::sqrt(73.0)), 1.0);
  // The device name of the host in its P2P element, a WFD element, the DS
  // parameter set with its listen channel (11 by default).
  const std::string name = "Living Room TV";
  EXPECT_TRUE(Contains(heard[0].beaconIes, {name.begin(), name.end()}));
  // A vendor element (0xdd) of 13 bytes, starting with the OUI 50 6f 9a and type 0x0a of Wi-Fi
  // Display. The scenario's "wfd" key on the tv is what puts it there.
  EXPECT_TRUE(Contains(heard[0].beaconIes, {0xdd, 0x0d, 0x50, 0x6f, 0x9a, 0x0a}));
  // Element 3, length 1, channel 11. The channel comes from the listen channel of bsscfg 0, as the
  // next test shows by changing it.
  EXPECT_TRUE(Contains(heard[0].beaconIes, {0x03, 0x01, 11}));

  // Vendor elements by their flags: 0x01 in beacon, 0x02 in probe response.
  const VendorElement beaconOnly{0x01, {0x00, 0x11, 0x22, 0xb1}};
  const VendorElement probeOnly{0x02, {0x00, 0x11, 0x22, 0xb2}};
  tv->VendorElements().SetElements(0, {beaconOnly, probeOnly});
  // The peers of the first discovery are copies of what was heard then, so the changed elements
  // need a new discovery to show.
  heard = LaptopHears();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(Contains(heard[0].beaconIes, {0xdd, 4, 0x00, 0x11, 0x22, 0xb1}));
  EXPECT_FALSE(Contains(heard[0].beaconIes, {0xdd, 4, 0x00, 0x11, 0x22, 0xb2}));
  EXPECT_TRUE(Contains(heard[0].probeResponseIes, {0xdd, 4, 0x00, 0x11, 0x22, 0xb2}));
  EXPECT_FALSE(Contains(heard[0].probeResponseIes, {0xdd, 4, 0x00, 0x11, 0x22, 0xb1}));
  // The laptop's IHV service lists the tv's records from its state now.
  auto laptop = AdapterOf("laptop");
  // Records come from the tv's state at the time of the call, with no discovery in between. The
  // first of the two carries the beacon elements, and both records remain when the vendor elements
  // are gone.
  auto records = laptop->Ihv().Records(kTv);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(Contains(records[0].elements, {0xdd, 4, 0x00, 0x11, 0x22, 0xb1}));
  // SetElements replaces the list, so an empty one takes the earlier elements away.
  tv->VendorElements().SetElements(0, {});
  records = laptop->Ihv().Records(kTv);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(Contains(records[0].elements, {0xdd, 4, 0x00, 0x11, 0x22, 0xb1}));
}

TEST_F(MediumTest, AListenChannelOffTheSocialChannelsOrDistanceHidesAHost) {
  auto tv = AdapterOf("tv");
  // A copy of the tv's channels: changing it has no effect until SetBsscfg writes it back, and the
  // fields not touched here keep their values.
  link::BsscfgChannels channels = *tv->LinkParams().Bsscfg(0);
  channels.listen[link::kListenChannel] = 3;  // not social
  tv->LinkParams().SetBsscfg(0, channels);
  EXPECT_TRUE(LaptopHears().empty());
  // Back on one of the social channels (1, 6 and 11 in the 2.4 GHz band) the tv is heard again,
  // which shows that the channel was what hid it.
  channels.listen[link::kListenChannel] = 6;
  tv->LinkParams().SetBsscfg(0, channels);
  ASSERT_EQ(LaptopHears().size(), 1u);
  EXPECT_TRUE(Contains(LaptopHears()[0].beaconIes, {0x03, 0x01, 6}));
  // An empty string means the request was carried out; otherwise it holds the error text. At 60 m
  // the signal is about -87.4 dBm, below the sensitivity of about -82 dBm, so distance hides the
  // tv although its channel is still 6.
  ASSERT_EQ(TheMedium().Move("tv", 60, 0), "");
  EXPECT_TRUE(LaptopHears().empty());
}

TEST_F(MediumTest, ALossRateOfOneHidesEveryHostAndAPairRuleOnlyItsPair) {
  Load(R"json({"hosts": [
      {"name": "a", "adapters": [{"guid": "{5C0A0001-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:01:01"}]},
      {"name": "b", "position": [2, 0], "adapters": [{"guid": "{5C0A0002-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:02:01"}]},
      {"name": "c", "position": [0, 2], "adapters": [{"guid": "{5C0A0003-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:03:01"}]}],
    "medium": {"pair_loss": [{"hosts": ["a", "b"], "loss_rate": 1}]}})json");
  // The pair rule names a and b, so a still hears c at the same 2 m distance; with a loss rate of
  // 1 the outcome does not depend on the random seed.
  auto a = AdapterOf("a");
  std::vector<Peer> heard = TheMedium().Discover(*a, std::nullopt);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].address, (MacAddress{0x02, 0x5c, 0, 0, 0x03, 0x01}));
  // The first frame of the handshake is tried three times, and each try is lost at rate 1. The
  // failed attempt must leave no half-made group behind, hence the look at the snapshot.
  EXPECT_EQ(TheMedium().Connect({"a", "b", std::nullopt}),
            "the provision discovery request from \"a\" to \"b\" was lost 3 times; no group formed");
  EXPECT_TRUE(TheMedium().Snapshot().groups.empty());

  // Here the rate stands on the medium itself and no pair is named, so b is lost to a without a
  // rule of its own.
  Load(R"json({"hosts": [
      {"name": "a", "adapters": [{"guid": "{5C0A0001-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:01:01"}]},
      {"name": "b", "position": [2, 0], "adapters": [{"guid": "{5C0A0002-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:02:01"}]}],
    "medium": {"loss_rate": 1}})json");
  EXPECT_TRUE(TheMedium().Discover(*AdapterOf("a"), std::nullopt).empty());
}

TEST_F(MediumTest, AGroupMakesStationJoinedBssDeviceNodesAndNetworkAdaptersOnBothHosts) {
  ASSERT_EQ(TheMedium().Connect({"laptop", "tv", std::string("tv")}), "");
  auto laptop = AdapterOf("laptop");
  auto tv = AdapterOf("tv");
  // The laptop has an interface on bsscfg 1 while the group lasts, so this is read after Connect.
  // The copy is still needed at the end of the test to show that the tv has dropped this station.
  const MacAddress laptopInterface = *laptop->InterfaceAddress(1);
  const double expected = Formula(std::sqrt(73.0));
  // The owner's bsscfg 1 has the client's interface as a station, and the
  // IHV service its association request elements with its P2P element.
  const auto station = tv->Stations().Find(1, laptopInterface);
  ASSERT_TRUE(station.has_value());
  EXPECT_NEAR(station->rssi, expected, 1.0);
  const auto records = tv->Ihv().Records(laptopInterface);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].frameFlags, kStationElementsFlags);
  const std::string laptopName = "Laptop";
  EXPECT_TRUE(Contains(records[0].elements, {laptopName.begin(), laptopName.end()}));
  // The client joined the owner's BSS (its device address) on its channel.
  const auto joined = laptop->Stations().Joined(1);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->bssid, kTv);
  EXPECT_NEAR(joined->rssi, expected, 1.0);
  // The low byte of a channel specification is the channel number, and that is all this line
  // compares. TheClientsChanspecAndTheFramesFollowTheOwnersChannel compares the whole value.
  EXPECT_EQ(laptop->LinkParams().Bsscfg(1)->chanspec & 0xFF, tv->LinkParams().Bsscfg(1)->chanspec & 0xFF);
  for (const char* host : {"laptop", "tv"}) {
    World::HostScope scope(host);
    // One network adapter from the scenario and one for the group; the count must be back to 1
    // once the group has ended.
    EXPECT_EQ(World::Instance().NetworkAdapters().size(), 2u) << host;
    const auto nodes = World::Instance().Devices().Nodes();
    ASSERT_EQ(nodes.size(), 1u) << host;
    const DeviceProperty* device = nodes[0].Find(wifidirect::kDeviceAddress);
    ASSERT_NE(device, nullptr);
    // Each host's node stands for the other end, so the expected address is the opposite one. It
    // is the peer's device address from the scenario, not its group interface address.
    const MacAddress peer = std::string(host) == "laptop" ? kTv : kLaptop;
    EXPECT_EQ(device->value, std::vector<std::uint8_t>(peer.begin(), peer.end()));
  }
  // The phone's host has none of it.
  {
    World::HostScope scope("phone");
    EXPECT_TRUE(World::Instance().Devices().Nodes().empty());
  }
  // A move changes the signal on both sides; out of range ends the group.
  ASSERT_EQ(TheMedium().Move("tv", 20, 0), "");
  EXPECT_NEAR(tv->Stations().Find(1, laptopInterface)->rssi, Formula(20), 1.0);
  EXPECT_NEAR(laptop->Stations().Joined(1)->rssi, Formula(20), 1.0);
  // 50 m lies beyond the 42 m range (about -84.7 dBm), so the move itself succeeds and ends the
  // group as a consequence. The checks below look for leftovers of each thing the group had made.
  ASSERT_EQ(TheMedium().Move("tv", 50, 0), "");
  EXPECT_TRUE(TheMedium().Snapshot().groups.empty());
  EXPECT_FALSE(tv->Stations().Find(1, laptopInterface).has_value());
  EXPECT_FALSE(laptop->Stations().Joined(1).has_value());
  for (const char* host : {"laptop", "tv"}) {
    World::HostScope scope(host);
    EXPECT_EQ(World::Instance().NetworkAdapters().size(), 1u) << host;
    EXPECT_TRUE(World::Instance().Devices().Nodes().empty()) << host;
  }
}

TEST_F(MediumTest, DisconnectUndoesTheGroup) {
  ASSERT_EQ(TheMedium().Connect({"laptop", "tv", std::nullopt}), "");
  ASSERT_EQ(TheMedium().Snapshot().groups.size(), 1u);
  // Saved before the disconnect, because the laptop's group interface goes away with the group and
  // could not be asked for afterwards.
  const MacAddress laptopInterface = *AdapterOf("laptop")->InterfaceAddress(1);
  EXPECT_EQ(TheMedium().Snapshot().groups[0].owner, "tv");  // the second host by default
  // The hosts are named in the opposite order to Connect: a group is found by its pair, whichever
  // host comes first. The error of the second call repeats the names in the order given.
  ASSERT_EQ(TheMedium().Disconnect("tv", "laptop"), "");
  EXPECT_TRUE(TheMedium().Snapshot().groups.empty());
  EXPECT_FALSE(AdapterOf("laptop")->Stations().Joined(1).has_value());
  EXPECT_TRUE(AdapterOf("tv")->Stations().OnBsscfg(1).empty());
  EXPECT_TRUE(AdapterOf("tv")->Ihv().Records(laptopInterface).empty());
  EXPECT_EQ(TheMedium().Disconnect("tv", "laptop"), "hosts \"tv\" and \"laptop\" are in no group");
}

TEST_F(MediumTest, BadControlRequestsNameTheArgumentAndChangeNothing) {
  // Kept to compare with the state after the refused requests, so that a request which is refused
  // but still half applied is noticed.
  const auto before = TheMedium().Snapshot();
  struct Case {
    std::string request;
    std::string error;
  };
  // Each request has one thing wrong, and `error` is a part of the expected text. The value 1e9 is
  // a number like any valid coordinate and is refused for its size, while "far" is refused for its
  // type.
  const Case cases[] = {
      {R"({"action":"connect","a":"laptop","b":"sofa"})", "unknown host \"sofa\" (hosts: laptop, tv, phone)"},
      {R"({"action":"connect","a":"tv","b":"tv"})", "a group of host \"tv\" with itself"},
      {R"({"action":"connect","a":"laptop","b":"phone"})", "are out of range of each other"},
      {R"({"action":"connect","a":"laptop","b":"tv","owner":"phone"})", "group owner \"phone\" is neither"},
      {R"({"action":"move","host":"tv","x":"far","y":0})", "x: a position is a number of metres"},
      {R"({"action":"move","host":"tv","x":1e9,"y":0})", "position: each coordinate is a number of metres"},
      {R"({"action":"move","host":"sofa","x":1,"y":0})", "unknown host \"sofa\""},
      {R"({"action":"fly"})", "action: \"fly\" is none of"},
  };
  for (const Case& c : cases) {
    // The requests go in as text, through the same entry as control requests, so reading the JSON
    // arguments is tested along with the medium's own checks.
    const auto reply = nlohmann::json::parse(HandleMediumRequest(TheMedium(), c.request));
    // value() gives the default when a key is absent, so a reply without "ret" or "error" shows up
    // as a failed expectation with the request beside it, not as an exception.
    EXPECT_EQ(reply.value("ret", 0u), kMediumRequestRefused) << c.request;
    EXPECT_THAT(reply.value("error", ""), HasSubstr(c.error)) << c.request;
  }
  const auto after = TheMedium().Snapshot();
  // Fatal on purpose: the loop indexes both lists with the same i, which needs equal sizes and the
  // same host order.
  ASSERT_EQ(after.hosts.size(), before.hosts.size());
  for (std::size_t i = 0; i < after.hosts.size(); ++i) {
    EXPECT_EQ(after.hosts[i].position.x, before.hosts[i].position.x);
    EXPECT_EQ(after.hosts[i].position.y, before.hosts[i].position.y);
  }
  EXPECT_TRUE(after.groups.empty());
}

// Collects the driver events of event type 72 that reach a client on a host.
struct FrameCollector {
  // Guards `frames`: Callback appends under this lock, and the tests hold it while they read.
  std::mutex mu;
  std::vector<std::vector<std::uint8_t>> frames;
  // Static, since WlanRegisterNotification takes a plain function pointer; the collector comes
  // back through the context argument. It must therefore outlive the registration, and the tests
  // close the handle before the collector goes out of scope.
  static void WINAPI Callback(PWLAN_NOTIFICATION_DATA data, PVOID context) {
    auto* self = static_cast<FrameCollector*>(context);
    // Registering for all sources also brings other notifications. The length is the one thing
    // checked here, before the data is read, and the event type is not; the tests keep other
    // driver events out by setting just bit 72 in the event mask.
    if (data->dwDataSize < Adapter::kEventHeaderSize + kFrameEventHeaderSize) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data->pData);
    std::lock_guard lock(self->mu);
    // The bytes are copied because the notification data belongs to the caller of the callback.
    // The two headers are kept, so a reader has to skip kEventHeaderSize + kFrameEventHeaderSize
    // bytes to reach the frame.
    self->frames.emplace_back(bytes, bytes + data->dwDataSize);
  }
};

// The medium joins hosts: the adapters of one host hear nothing of each
// other (no discovery answer, no element records, no probe request), while
// each hears the adapters of other hosts.
TEST_F(MediumTest, AdaptersOfOneHostDoNotHearEachOther) {
  Load(R"json({"hosts": [
      {"name": "a", "adapters": [
        {"guid": "{5C0A0001-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:01:01"},
        {"guid": "{5C0A0011-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:01:02"}]},
      {"name": "b", "position": [2, 0], "adapters": [
        {"guid": "{5C0A0002-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:02:01"}]}]})json");
  const MacAddress first = {0x02, 0x5c, 0, 0, 0x01, 0x01};
  const MacAddress second = {0x02, 0x5c, 0, 0, 0x01, 0x02};
  const MacAddress other = {0x02, 0x5c, 0, 0, 0x02, 0x01};
  std::vector<std::shared_ptr<Adapter>> a;
  {
    World::HostScope scope("a");
    // Taken directly, since AdapterOf would give the first adapter alone. The list follows the
    // scenario: a[0] has the address `first` and a[1] has `second`.
    a = World::Instance().Adapters();
  }
  ASSERT_EQ(a.size(), 2u);
  auto b = AdapterOf("b");
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::vector<Peer> heard = TheMedium().Discover(*a[i], std::nullopt);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].address, other);
    // For i = 0 the adapter on the same host is `second`, for i = 1 it is `first`.
    EXPECT_FALSE(TheMedium().Describe(*a[i], i == 0 ? second : first).has_value());
    EXPECT_TRUE(TheMedium().Describe(*a[i], other).has_value());
    // Asking for the other adapter by its address must not get around the rule that one host's
    // adapters do not hear each other.
    EXPECT_TRUE(TheMedium().Discover(*a[i], i == 0 ? second : first).empty());
  }
  std::vector<MacAddress> heardByB;
  for (const Peer& p : TheMedium().Discover(*b, std::nullopt)) heardByB.push_back(p.address);
  // The whole vectors are compared, so the order of the discovery's answer, that of the scenario,
  // is checked too.
  EXPECT_EQ(heardByB, (std::vector<MacAddress>{first, second}));

  // A discovery of the first adapter sends its probe request to the other
  // host's adapter only (both ask for received frames: event 72).
  std::vector<std::uint8_t> mask(16, 0);
  // Bit 72 of the mask is in byte 72 / 8 = 9, at bit 72 % 8 = 0. A frame event whose bit is clear
  // does not reach the client.
  mask[9] = 0x01;
  FrameCollector atSecond;
  FrameCollector atB;
  struct Registration {
    HANDLE handle = nullptr;
  } regA, regB;
  DWORD negotiated = 0;
  {
    World::HostScope scope("a");
    ASSERT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &regA.handle), ERROR_SUCCESS);
    ASSERT_EQ(WlanRegisterNotification(regA.handle, WLAN_NOTIFICATION_SOURCE_ALL, FALSE,
                                       FrameCollector::Callback, &atSecond, nullptr, nullptr),
              ERROR_SUCCESS);
  }
  {
    World::HostScope scope("b");
    ASSERT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &regB.handle), ERROR_SUCCESS);
    ASSERT_EQ(WlanRegisterNotification(regB.handle, WLAN_NOTIFICATION_SOURCE_ALL, FALSE,
                                       FrameCollector::Callback, &atB, nullptr, nullptr),
              ERROR_SUCCESS);
  }
  // The mask is set on the two adapters that could receive. The sender a[0] gets none, because the
  // handle on host a is not tied to one adapter and the collector could not tell the two apart.
  a[1]->SetVariable("event_msgs", mask);
  b->SetVariable("event_msgs", mask);
  TheMedium().DiscoveryStarted(*a[0]);
  // Lets pending notifications arrive before the counts are read; without it the check for no
  // frames could pass because a frame was still on its way.
  World::Instance().Service().Flush();
  {
    std::lock_guard lock(atB.mu);
    // Besides its own meaning, this shows that a probe request was really sent, without which the
    // empty list at the second adapter would prove nothing.
    EXPECT_EQ(atB.frames.size(), 1u);
  }
  {
    std::lock_guard lock(atSecond.mu);
    EXPECT_TRUE(atSecond.frames.empty()) << "the adapter of the same host got the probe request";
  }
  {
    World::HostScope scope("a");
    WlanCloseHandle(regA.handle, nullptr);
  }
  World::HostScope scope("b");
  WlanCloseHandle(regB.handle, nullptr);
}

// A group's interfaces come with the group: an adapter without an interface
// on bsscfg 1 has none until a group forms (then "p2p_if" answers 1 for its
// device address with bit 0x40 of the first byte inverted), and none again
// once the group is undone. An interface of the scenario stays.
TEST_F(MediumTest, AGroupInterfaceIsThereWhileItsGroupIs) {
  auto laptop = AdapterOf("laptop");
  auto tv = AdapterOf("tv");
  const MacAddress tvScenarioInterface = {0x02, 0x5c, 0x00, 0x00, 0x82, 0x01};
  // This address differs from the one a group would derive for the tv (42:5c:00:00:02:01), so the
  // checks below can tell that the group used the existing interface and did not make or replace
  // one.
  tv->AddInterface(tvScenarioInterface, 1);
  EXPECT_FALSE(laptop->InterfaceAddress(1).has_value());
  // What the driver's "p2p_if" answers for `mac`, asked by a program on the
  // adapter's host.
  auto bsscfgOf = [](const char* host, const Adapter& adapter,
                     const MacAddress& mac) -> std::optional<std::uint32_t> {
    World::HostScope scope(host);
    // Made after the scope, so its calls are made on that host, and destroyed before the scope
    // ends.
    const testing::Client client;
    const auto reply = client.Send(
        testing::QueryBlock(testing::BsscfgBuffer("p2p_if", 0, testing::Bytes(mac.begin(), mac.end()))),
        adapter.Guid());
    // A refusal by the driver is turned into "no such interface", which lets the checks compare
    // with std::nullopt.
    if (reply.error != ERROR_SUCCESS) return std::nullopt;
    // The bsscfg number is a little-endian 32-bit value at byte 16 of the reply block.
    return ReadLe32(reply.block, 16);
  };
  const MacAddress laptopGroup = Medium::GroupInterfaceAddress(kLaptop);
  // The laptop's first byte is 0x02, and 0x02 with bit 0x40 inverted is 0x42.
  EXPECT_EQ(laptopGroup[0], 0x42);
  EXPECT_EQ(bsscfgOf("laptop", *laptop, laptopGroup), std::nullopt);

  // Two rounds, one for each way a group ends: by a disconnect and by moving out of range. The
  // second round also shows that a group can form again after the first was undone, with the same
  // interface address.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(TheMedium().Connect({"laptop", "tv", std::string("tv")}), "");
    EXPECT_EQ(laptop->InterfaceAddress(1), laptopGroup);
    EXPECT_EQ(bsscfgOf("laptop", *laptop, laptopGroup), 1u);
    EXPECT_EQ(tv->InterfaceAddress(1), tvScenarioInterface);
    EXPECT_TRUE(tv->Stations().Find(1, laptopGroup).has_value());
    if (round == 0) {
      ASSERT_EQ(TheMedium().Disconnect("laptop", "tv"), "");
    } else {
      ASSERT_EQ(TheMedium().Move("tv", 60, 0), "");  // out of range: lost
      ASSERT_TRUE(TheMedium().Snapshot().groups.empty());
      // Coming back into range does not bring the group back: the interface must still be absent
      // in the checks after this move.
      ASSERT_EQ(TheMedium().Move("tv", 8, 3), "");
    }
    EXPECT_FALSE(laptop->InterfaceAddress(1).has_value());
    EXPECT_EQ(bsscfgOf("laptop", *laptop, laptopGroup), std::nullopt);
    EXPECT_EQ(tv->InterfaceAddress(1), tvScenarioInterface);
    EXPECT_EQ(bsscfgOf("tv", *tv, tvScenarioInterface), 1u);
  }
}

// The client joins on the owner's channel specification, band and
// bandwidth as they are; the negotiation frames name the channel's
// operating class.
TEST_F(MediumTest, TheClientsChanspecAndTheFramesFollowTheOwnersChannel) {
  struct Case {
    std::optional<std::uint16_t> ownerChanspec;  // nullopt: the owner has no bsscfg 1
    std::uint16_t clientChanspec;
    std::uint8_t operatingClass;
    int channel;
  };
  // The low byte of each specification is the channel: 0x24 is 36, 0x95 is 149, 0xA5 is 165, 0x0B
  // is 11 and 0x26 is 38. In the last row the owner has nothing to follow and the client is
  // expected on 0x1006, channel 6.
  const Case cases[] = {
      {0xD024, 0xD024, 115, 36},  // 5 GHz, 20 MHz, channel 36
      {0xD095, 0xD095, 124, 149},
      {0xD0A5, 0xD0A5, 125, 165},
      {0x100B, 0x100B, 81, 11},
      {0xD826, 0xD826, 115, 38},  // 5 GHz, 40 MHz, centre 38
      {std::nullopt, 0x1006, 81, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clientChanspec);
    // Loaded anew for each case, since the group and the changed channels of the previous one
    // would otherwise still be there.
    Load(kThreeHosts);
    auto laptop = AdapterOf("laptop");
    auto tv = AdapterOf("tv");
    if (c.ownerChanspec) {
      link::BsscfgChannels channels = *tv->LinkParams().Bsscfg(1);
      channels.chanspec = *c.ownerChanspec;
      // Checks the table itself, so that a mistyped specification stops the test here and is not
      // taken for a fault of the medium.
      ASSERT_TRUE(link::ValidChanspec(channels.chanspec));
      tv->LinkParams().SetBsscfg(1, channels);
    } else {
      // The tv of this scenario starts with channels for bsscfg 1, so the case without them has to
      // take them away.
      ASSERT_TRUE(tv->LinkParams().RemoveBsscfg(1));
    }
    std::vector<std::uint8_t> mask(16, 0);
    mask[9] = 0x01;
    // Set before Connect: the handshake frames are sent during that call and are held back from a
    // client whose adapter has not asked for them.
    tv->SetVariable("event_msgs", mask);
    FrameCollector atTv;
    HANDLE handle = nullptr;
    {
      World::HostScope scope("tv");
      DWORD negotiated = 0;
      ASSERT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &handle), ERROR_SUCCESS);
      ASSERT_EQ(WlanRegisterNotification(handle, WLAN_NOTIFICATION_SOURCE_ALL, FALSE,
                                         FrameCollector::Callback, &atTv, nullptr, nullptr),
                ERROR_SUCCESS);
    }
    ASSERT_EQ(TheMedium().Connect({"laptop", "tv", std::string("tv")}), "");
    World::Instance().Service().Flush();
    const auto joined = laptop->LinkParams().Bsscfg(1);
    ASSERT_TRUE(joined.has_value());
    // The whole value is compared, so band and bandwidth bits must match as well as the channel:
    // 0xD826 must not turn into a 20 MHz specification.
    EXPECT_EQ(joined->chanspec, c.clientChanspec);
    EXPECT_TRUE(link::ValidChanspec(joined->chanspec));
    ASSERT_EQ(TheMedium().Snapshot().groups.size(), 1u);
    EXPECT_EQ(TheMedium().Snapshot().groups[0].channel, c.channel);
    {
      // The negotiation request (the second frame at the tv) names the
      // operating channel: attribute 17, country, class, channel.
      std::lock_guard lock(atTv.mu);
      // Fatal, because frames[1] is read next. The three are the provision discovery request, the
      // negotiation request and the confirmation, in that order.
      ASSERT_EQ(atTv.frames.size(), 3u);
      // The length 5 takes two bytes, low byte first, and covers three country bytes, the class
      // and the channel. For the first case the bytes are 17, 5, 0, 'X', 'X', 4, 115, 36.
      const std::vector<std::uint8_t> attribute = {17, 5, 0, 'X', 'X', 0x04, c.operatingClass,
                                                   static_cast<std::uint8_t>(c.channel)};
      EXPECT_TRUE(Contains(atTv.frames[1], attribute));
    }
    World::HostScope scope("tv");
    // Closed in each round, while `atTv` still exists, as the registration holds a pointer to it.
    WlanCloseHandle(handle, nullptr);
  }
}

TEST_F(MediumTest, HandshakeFramesReachOnlyAnAdapterWhoseEventMaskHasBit72) {
  FrameCollector atTv;
  FrameCollector atLaptop;
  HANDLE tvHandle = nullptr;
  HANDLE laptopHandle = nullptr;
  DWORD negotiated = 0;
  {
    World::HostScope scope("tv");
    ASSERT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &tvHandle), ERROR_SUCCESS);
    ASSERT_EQ(WlanRegisterNotification(tvHandle, WLAN_NOTIFICATION_SOURCE_ALL, FALSE,
                                       FrameCollector::Callback, &atTv, nullptr, nullptr),
              ERROR_SUCCESS);
  }
  {
    World::HostScope scope("laptop");
    ASSERT_EQ(WlanOpenHandle(2, nullptr, &negotiated, &laptopHandle), ERROR_SUCCESS);
    ASSERT_EQ(WlanRegisterNotification(laptopHandle, WLAN_NOTIFICATION_SOURCE_ALL, FALSE,
                                       FrameCollector::Callback, &atLaptop, nullptr, nullptr),
              ERROR_SUCCESS);
  }
  // The tv asks for event 72 (byte 9, bit 0); the laptop does not.
  std::vector<std::uint8_t> mask(16, 0);
  mask[9] = 0x01;
  AdapterOf("tv")->SetVariable("event_msgs", mask);
  ASSERT_EQ(TheMedium().Connect({"laptop", "tv", std::nullopt}), "");
  World::Instance().Service().Flush();
  {
    std::lock_guard lock(atTv.mu);
    // The provision discovery request, the negotiation request and the
    // confirmation went from the laptop to the tv.
    ASSERT_EQ(atTv.frames.size(), 3u);
    // A collected event starts with the two headers; the 802.11 frame begins behind them, and the
    // offsets below count from there.
    const std::size_t frameAt = Adapter::kEventHeaderSize + kFrameEventHeaderSize;
    // The P2P frame subtypes in the order of the handshake: 7 is the provision discovery request,
    // 0 the negotiation request and 2 the confirmation.
    const std::uint8_t subtypes[] = {7, 0, 2};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& f = atTv.frames[i];
      // The highest offset read below is frameAt + 30, so this check has to come before those
      // reads.
      ASSERT_GT(f.size(), frameAt + 31);
      EXPECT_EQ(f[frameAt], 0xd0);  // action frame
      // Address 2, the sender: it follows 2 bytes of frame control, 2 of duration and the 6 of
      // address 1.
      EXPECT_TRUE(std::equal(kLaptop.begin(), kLaptop.end(), f.begin() + frameAt + 10));
      // The management header is 24 bytes long, so the body starts here. After the category come
      // the action (1 byte), the OUI (3) and its type (1), which puts the subtype at 24 + 6 = 30.
      EXPECT_EQ(f[frameAt + 24], 0x04);  // public action
      EXPECT_EQ(f[frameAt + 30], subtypes[i]);
    }
  }
  {
    std::lock_guard lock(atLaptop.mu);
    // The laptop's event_msgs in the scenario is sixteen zero bytes, so bit 72 is clear and its
    // client must get no frame event, though it is registered just like the tv's.
    EXPECT_TRUE(atLaptop.frames.empty());
  }
  World::HostScope tvScope("tv");
  WlanCloseHandle(tvHandle, nullptr);
  // Opened while the tv's scope is still in force; the inner scope decides, so this handle is
  // closed on the laptop that opened it.
  World::HostScope laptopScope("laptop");
  WlanCloseHandle(laptopHandle, nullptr);
}

TEST_F(MediumTest, ATimelineMovesAndConnectsAtItsTimes) {
  Load(R"json({"hosts": [
      {"name": "a", "adapters": [{"guid": "{5C0A0001-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:01:01"}]},
      {"name": "b", "position": [2, 0], "adapters": [{"guid": "{5C0A0002-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:02:01"}]}],
    "groups": [{"hosts": ["a", "b"]}],
    "timeline": [{"at_ms": 30, "move": {"host": "b", "position": [10, 0]}},
                 {"at_ms": 60, "disconnect": {"hosts": ["a", "b"]}},
                 {"at_ms": 90, "connect": {"hosts": ["b", "a"], "owner": "a"}}]})json");
  // The group under "groups" exists as soon as the scenario is loaded; the timeline undoes it at
  // 60 ms.
  ASSERT_EQ(TheMedium().Snapshot().groups.size(), 1u);
  // Waits for the last event, due at 90 ms; the ten seconds are a limit for a slow machine, not a
  // delay.
  ASSERT_TRUE(TheMedium().WaitForTimeline(std::chrono::seconds(10)));
  const auto s = TheMedium().Snapshot();
  EXPECT_EQ(s.hosts[1].position.x, 10);
  ASSERT_EQ(s.groups.size(), 1u);
  // The first group was owned by b, the second host named, so the owner a shows that this is the
  // group made at 90 ms.
  EXPECT_EQ(s.groups[0].owner, "a");
  // The group formed after the move, so its signal is that of 10 m, -60.2 dBm, and not that of the
  // starting 2 m.
  EXPECT_NEAR(s.groups[0].signalDbm, Formula(10), 0.01);
}

TEST(MediumScenario, BadHostKeysNameTheirPath) {
  // Two valid adapters with different addresses, joined into the cases below so that the one
  // intended mistake is what the parser reports.
  const std::string adapter =
      R"({"guid": "{5C0A0001-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:01:01"})";
  const std::string adapter2 =
      R"({"guid": "{5C0A0002-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", "mac": "02:5c:00:00:02:01"})";
  struct Case {
    std::string text;
    std::string error;
  };
  // Each expected text starts with the path of the offending key, with list positions counted from
  // 0: "$.hosts[1].name" is the second host's name. The case with the unknown host "c" uses both
  // adapters, since the same one twice would be refused for its address.
  const Case cases[] = {
      {R"({"hosts": [{"name": "a", "adapters": [)" + adapter + R"(]}], "adapters": []})",
       "$.adapters: with \"hosts\", each host holds its own \"adapters\""},
      {R"({"hosts": [{"name": "a", "adapters": []}, {"name": "a", "adapters": []}]})",
       "$.hosts[1].name: two hosts named \"a\""},
      {R"({"hosts": [{"name": "a b", "adapters": []}]})", "$.hosts[0].name: a host name has only"},
      {R"({"hosts": [{"name": "a", "position": [1, "x"], "adapters": []}]})",
       "$.hosts[0].position[1]: expected a number (metres)"},
      {R"({"hosts": [{"name": "a", "position": [200000, 0], "adapters": []}]})",
       "$.hosts[0].position[0]: metres from -100000 to 100000"},
      {R"({"hosts": [{"name": "a", "adapters": [)" + adapter + R"(]}, {"name": "b", "adapters": [)" +
           adapter + R"(]}]})",
       "$.hosts[1].adapters[0].mac: an adapter of another host has this address"},
      {R"({"hosts": [{"name": "a", "adapters": [)" + adapter + R"(]}, {"name": "b", "adapters": [)" +
           adapter2 + R"(]}], "groups": [{"hosts": ["a", "c"]}]})",
       "$.groups[0].hosts[1]: unknown host \"c\" (hosts: a, b)"},
      {R"({"hosts": [{"name": "a", "adapters": []}], "groups": [{"hosts": ["a", "a"]}]})",
       "$.groups[0].hosts: a group of host \"a\" with itself"},
      {R"({"hosts": [{"name": "a", "adapters": []}], "medium": {"loss_rate": 2}})",
       "$.medium.loss_rate: a rate from 0 to 1"},
      {R"({"hosts": [{"name": "a", "adapters": []}], "timeline": [{"at_ms": 5}]})",
       "$.timeline[0]: an event is one of"},
  };
  for (const Case& c : cases) {
    ScenarioData data;
    std::string error;
    // Parsing alone is tested, with nothing loaded into the World, which is why these tests need
    // no fixture.
    EXPECT_FALSE(ParseScenario(c.text, &data, &error)) << c.text;
    EXPECT_THAT(error, HasSubstr(c.error)) << c.text;
  }
}

TEST(MediumScenario, EveryShippedScenarioLoadsAndIsFoundByName) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kScenariosDir)) {
    if (entry.path().extension() != ".json") continue;
    ++files;
    ScenarioData data;
    std::string error;
    // Not fatal, so one bad file does not keep the remaining ones from being checked.
    EXPECT_TRUE(LoadScenarioFile(entry.path().string(), &data, &error)) << error;
    EXPECT_GE(data.AllHosts().size(), 2u) << entry.path();
  }
  // An empty directory would pass the loop without checking anything; this makes it fail.
  EXPECT_GE(files, 2u);
  EXPECT_THAT(ResolveScenarioName("living-room"),
              ::testing::EndsWith("/share/qelwlan/scenarios/living-room.json"));
  // A name that matches no shipped scenario comes back unchanged, and so does the one with path
  // parts below.
  EXPECT_EQ(ResolveScenarioName("no-such-scenario"), "no-such-scenario");
  EXPECT_EQ(ResolveScenarioName("../etc/passwd"), "../etc/passwd");
}

}  // namespace
}  // namespace qel::sim
