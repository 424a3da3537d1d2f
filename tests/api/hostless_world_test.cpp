// A world without hosts is one machine whose adapters have what their
// scenario paints, and nothing from the medium: through the exports, each
// adapter of a two- and an eleven-adapter world discovers only its painted
// peers (none: the callback's null list), holds no elements of the others,
// receives no probe request when another discovers, and has only the
// interfaces its scenario gives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "sim/frames.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::MacAddress;
using qel::sim::World;

std::string GuidOf(int n) {
  char text[64];
  std::snprintf(text, sizeof text, "{5C0A01%02X-2C4D-4E8F-9A1B-0C2D3E4F5A6B}", n);
  return text;
}

MacAddress MacOf(int n) { return {0x02, 0x5c, 0x01, 0x00, 0x00, static_cast<std::uint8_t>(n)}; }

std::string MacText(const MacAddress& m) {
  char text[32];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

const MacAddress kPainted[] = {{0x02, 0x2a, 0x11, 0x00, 0x00, 0x01},
                               {0x02, 0x2a, 0x11, 0x00, 0x00, 0x02},
                               {0x02, 0x2a, 0x11, 0x00, 0x00, 0x03}};
// The GUID of a network adapter whose address is the first adapter's MAC
// with bit 0x40 of its first byte inverted: the address a group interface
// of the medium would have.
const char kFlippedGuid[] = "{5C0A01F0-2C4D-4E8F-9A1B-0C2D3E4F5A6B}";
// The second adapter's own interface on bsscfg 1, and its network adapter.
const MacAddress kScenarioInterface = {0x02, 0x5c, 0x01, 0x00, 0x80, 0x02};
const char kScenarioInterfaceGuid[] = "{5C0A01F1-2C4D-4E8F-9A1B-0C2D3E4F5A6B}";

// `count` adapters on the one host of a scenario without "hosts"; the first
// has three painted peers, the others none.
std::string Scenario(int count) {
  std::string peers;
  for (const MacAddress& p : kPainted) {
    peers += std::string(peers.empty() ? "" : ",") + R"({"address": ")" + MacText(p) +
             R"(", "rssi": -50, "elements": {"ssid": "DIRECT-p", "channel": 6, "p2p": {"device_name": "Painted"}}})";
  }
  std::string adapters;
  for (int i = 0; i < count; ++i) {
    adapters += std::string(i == 0 ? "" : ",") + R"({"guid": ")" + GuidOf(i) + R"(", "mac": ")" +
                MacText(MacOf(i)) + R"(", "discovery_duration_ms": 20)";
    if (i == 0) adapters += R"(, "peers": [)" + peers + "]";
    if (i == 1)
      adapters += R"(, "interfaces": [{"mac": ")" + MacText(kScenarioInterface) + R"(", "bsscfg": 1}])";
    adapters += "}";
  }
  MacAddress flipped = MacOf(0);
  flipped[0] ^= 0x40;
  std::string network;
  for (int i = 0; i < count; ++i) network += R"({"wireless_adapter": )" + std::to_string(i) + "},";
  network += R"({"name": ")" + std::string(kFlippedGuid) + R"(", "address": ")" + MacText(flipped) +
             R"(", "if_type": 71}, {"name": ")" + kScenarioInterfaceGuid + R"(", "address": ")" +
             MacText(kScenarioInterface) + R"(", "if_type": 71})";
  return R"({"adapters": [)" + adapters + R"(], "network_adapters": [)" + network + "]}";
}

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

struct Completion {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  QELWLAN_STATUS status = 0;
  bool listNull = true;
  std::vector<MacAddress> found;

  static void QELWLAN_CALL Callback(void* context, QELWLAN_DISCOVERY_RESULT* result) {
    auto* self = static_cast<Completion*>(context);
    std::vector<MacAddress> found;
    QELWLAN_DISCOVERED_DEVICE d{};
    d.Size = sizeof d;
    for (uint32_t i = 0; result->DeviceList != nullptr &&
                         QelWlanDiscoveredDeviceListEnum(result->DeviceList, &d, i) == QELWLANERR_OK;
         ++i) {
      MacAddress m{};
      std::memcpy(m.data(), d.Address, 6);
      found.push_back(m);
    }
    std::lock_guard lock(self->mu);
    self->status = result->Status;
    self->listNull = result->DeviceList == nullptr;
    self->found = std::move(found);
    self->done = true;
    self->cv.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
  }
};

struct FrameCount {
  std::mutex mu;
  std::vector<MacAddress> senders;
  static void QELWLAN_CALL Callback(void* context, QELWLAN_FRAME_RX_INFO* info) {
    auto* self = static_cast<FrameCount*>(context);
    MacAddress m{};
    std::memcpy(m.data(), info->Address, 6);
    std::lock_guard lock(self->mu);
    self->senders.push_back(m);
  }
  std::size_t Count() {
    std::lock_guard lock(mu);
    return senders.size();
  }
};

class HostlessWorldTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(World::Instance().LoadScenarioText(Scenario(GetParam()), &error)) << error;
    ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
    for (int i = 0; i < GetParam(); ++i) {
      QELWLAN_HANDLE h = nullptr;
      ASSERT_EQ(QelWlanOpen(Wide(GuidOf(i)).c_str(), &h), QELWLANERR_OK) << i;
      handles_.push_back(h);
    }
  }
  void TearDown() override {
    for (QELWLAN_HANDLE h : handles_) QelWlanClose(h);
    QelWlanDeinitialize();
    World::Instance().Reset();
  }
  // Runs one discovery on adapter `i` to its end.
  void Discover(int i, Completion& c) {
    QELWLAN_DISCOVER_PARAMS params{};
    params.Size = sizeof params;
    params.Callback = &Completion::Callback;
    params.Context = &c;
    params.TimeoutMs = 20;
    ASSERT_EQ(QelWlanDiscoverDevices(handles_[static_cast<std::size_t>(i)], &params), QELWLANERR_OK);
    ASSERT_TRUE(c.Wait()) << "no callback";
  }
  std::vector<QELWLAN_HANDLE> handles_;
};

TEST_P(HostlessWorldTest, EachAdapterDiscoversOnlyThePeersItsScenarioPaints) {
  Completion painted;
  Discover(0, painted);
  EXPECT_EQ(painted.status, QELWLANERR_OK);
  EXPECT_EQ(painted.found, std::vector<MacAddress>(std::begin(kPainted), std::end(kPainted)));
  // A result the scenario paints empty is empty: the callback's null list.
  for (int i = 1; i < GetParam(); ++i) {
    SCOPED_TRACE(i);
    Completion none;
    Discover(i, none);
    EXPECT_EQ(none.status, QELWLANERR_OK);
    EXPECT_TRUE(none.listNull);
    EXPECT_TRUE(none.found.empty()) << none.found.size() << " devices, the first " << MacText(none.found[0]);
  }
}

TEST_P(HostlessWorldTest, AnAdapterHoldsNoElementsOfAnotherAdapter) {
  const QELWLAN_IE_FILTER filter{1, 0x03};
  for (int i = 0; i < GetParam(); ++i) {
    const MacAddress other = MacOf(i == 0 ? 1 : 0);
    QELWLAN_IE_INFO_LIST_PARAMS params{};
    params.Size = sizeof params;
    params.Filters = &filter;
    params.FilterCount = 1;
    params.PeerAddress = other.data();
    QELWLAN_IE_INFO_LIST list = nullptr;
    EXPECT_EQ(QelWlanCreateIeInfoList(handles_[static_cast<std::size_t>(i)], &params, &list),
              QELWLANERR_BADSTATE)
        << i << " asked for " << MacText(other);
    if (list != nullptr) QelWlanDestroyIeInfoList(list);
  }
}

TEST_P(HostlessWorldTest, ADiscoverySendsNoFrameToAnotherAdapter) {
  FrameCount frames;
  ASSERT_EQ(RegisterForFrameRxNotifications(handles_[1], &FrameCount::Callback, &frames), QELWLANERR_OK);
  Completion c;
  Discover(0, c);
  World::Instance().Service().Flush();
  EXPECT_EQ(frames.Count(), 0u) << "a frame from " << MacText(frames.senders[0]);
  // The registration does report what the adapter's driver receives.
  auto second = World::Instance().FindAdapterShared(World::Instance().Adapters()[1]->Guid());
  ASSERT_NE(second, nullptr);
  qel::sim::ReceivedFrame frame;
  frame.address = kPainted[0];
  frame.frame = {0x40, 0x00};
  second->Frames().Receive(frame);
  World::Instance().Service().Flush();
  EXPECT_EQ(frames.Count(), 1u);
  RegisterForFrameRxNotifications(handles_[1], nullptr, nullptr);
}

TEST_P(HostlessWorldTest, InterfacesAreThoseTheScenarioGives) {
  uint32_t index = 0;
  // No interface answers the address a group of the medium would give.
  EXPECT_EQ(QelWlanGetBsscfgIdxFromGuid(handles_[0], kFlippedGuid, &index), QELWLANERR_WL);
  EXPECT_EQ(index, 0xFFFFFFFFu);
  EXPECT_EQ(QelWlanGetBsscfgIdxFromGuid(handles_[1], kScenarioInterfaceGuid, &index), QELWLANERR_OK);
  EXPECT_EQ(index, 1u);
  for (const auto& adapter : World::Instance().Adapters()) {
    const bool second = adapter->Mac() == MacOf(1);
    EXPECT_EQ(adapter->InterfaceAddress(1).has_value(), second) << MacText(adapter->Mac());
  }
}

INSTANTIATE_TEST_SUITE_P(Adapters, HostlessWorldTest, ::testing::Values(2, 11),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::to_string(param.param) + "Adapters";
                         });

}  // namespace
