// Driver event delivery from the simulated service's notification thread to
// the handlers. This test provides the handler tables itself (they replace
// the ones the families hand over), so it sees exactly what the dispatcher
// hands on.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "DiscoverDevices.h"
#include "FrameRxNotifications.h"
#include "InternalTestSupport.h"
#include "core/DriverEvents.h"
#include "sim/adapter.h"
#include "sim/wlan_service.h"

namespace {

using namespace qel::wlanapi::test;
using Bytes = std::vector<std::uint8_t>;
using qel::sim::World;

// Holds copies of the event's data and address, so a test can look at them after the handler has
// returned.
struct Delivery {
  char handler;  // 'F' frame, 'D' discovery
  HandleContext* context;
  ULONG type;
  Bytes data;
  Bytes address;
  bool lockHeld;        // another thread could not take the API lock
  bool lockReentrant;   // this thread could take it again
};

std::mutex g_mu;
std::vector<Delivery> g_deliveries;

// Finds out who holds the API lock. A critical section lets its owner enter again but keeps other
// threads out, so one try is made from a helper thread and one from this thread. Only both results
// together show that the calling thread is the owner. Each successful try is undone at once to
// keep the lock's count unchanged.
void Record(char handler, HandleContext* context, DriverEvent* event) {
  bool othersLocked = false;
  std::thread([&] {
    othersLocked = TryEnterCriticalSection(&Library().ApiLock) == FALSE;
    if (!othersLocked) LeaveCriticalSection(&Library().ApiLock);
  }).join();
  const bool reentrant = TryEnterCriticalSection(&Library().ApiLock) != FALSE;
  if (reentrant) LeaveCriticalSection(&Library().ApiLock);
  std::lock_guard lock(g_mu);
  g_deliveries.push_back({handler, context, event->Type,
                          Bytes(event->Data, event->Data + event->DataLength),
                          Bytes(event->Address, event->Address + 6), othersLocked, reentrant});
}

// The tests count on Flush to have run the handlers for everything raised so far. The exchange
// then empties the list, so each call returns only what arrived since the last one.
std::vector<Delivery> TakeDeliveries() {
  World::Instance().Service().Flush();
  std::lock_guard lock(g_mu);
  return std::exchange(g_deliveries, {});
}

void RecordFrame(HandleContext* context, DriverEvent* event) { Record('F', context, event); }
void RecordDiscovery(HandleContext* context, DriverEvent* event) { Record('D', context, event); }

constexpr DriverEventHandler kFrameRows[] = {{72, false, RecordFrame}};
// The flag set here makes the first four data bytes the event type: 13 00 03 40 arrives as
// 0x40030013, and only the bytes after them are passed on as data.
constexpr DriverEventHandler kDiscoveryRows[] = {{94, true, RecordDiscovery}};
constexpr DriverEventHandlerTable kFrameTable = {kFrameRows, 1};
constexpr DriverEventHandlerTable kDiscoveryTable = {kDiscoveryRows, 1};

}  // namespace

// Defined outside the unnamed namespace so that the dispatcher can link to them. The count below
// has to match the number of tables.
const DriverEventHandlerTable* const DriverEventHandlerTables[] = {&kFrameTable, &kDiscoveryTable};
const std::size_t DriverEventHandlerTableCount = 2;

namespace {

const qel::sim::MacAddress kEventPeer = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

class EventsTest : public OpenHandleTest {
 protected:
  // The list is global, so anything left from earlier or caused by opening the handle is thrown
  // away first.
  void SetUp() override {
    OpenHandleTest::SetUp();
    TakeDeliveries();
  }
  HandleContext* Context() { return ToHandleContext(handle_); }
  static Bytes Message(std::uint32_t type, const Bytes& data) {
    return qel::sim::Adapter::BuildEventMessage(type, data, kEventPeer);
  }
};

TEST_F(EventsTest, FilteringAndDecoding) {
  struct Case {
    const char* name;
    DWORD source;
    Bytes message;
    char handler;  // 0: dropped
    ULONG type;
    Bytes data;
  };
  Bytes tenBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Bytes short55 = Message(72, {});
  short55.resize(55);
  Bytes pastTheData = Message(72, tenBytes);
  // The data length is in bytes 28 to 31 with the highest byte first, so byte 31 alone turns 10
  // into 11.
  pastTheData[31] = 11;  // data length 11 with 10 bytes present
  Bytes hugeLength = Message(72, tenBytes);
  // With this length a 32-bit sum of header and data size would wrap to a small number, and the
  // message still has to be dropped.
  hugeLength[28] = hugeLength[29] = hugeLength[30] = hugeLength[31] = 0xFF;
  const Case cases[] = {
      {"frame event", WLAN_NOTIFICATION_SOURCE_IHV, Message(72, tenBytes), 'F', 72, tenBytes},
      {"frame event without data", WLAN_NOTIFICATION_SOURCE_IHV, Message(72, {}), 'F', 72, {}},
      {"other source", WLAN_NOTIFICATION_SOURCE_ACM, Message(72, tenBytes), 0, 0, {}},
      {"shorter than the header", WLAN_NOTIFICATION_SOURCE_IHV, short55, 0, 0, {}},
      {"length past the data", WLAN_NOTIFICATION_SOURCE_IHV, pastTheData, 0, 0, {}},
      {"length near 2^32", WLAN_NOTIFICATION_SOURCE_IHV, hugeLength, 0, 0, {}},
      {"discovery event of 3 bytes", WLAN_NOTIFICATION_SOURCE_IHV, Message(94, {0x13, 0, 3}), 0,
       0, {}},
      {"discovery event of 4 bytes", WLAN_NOTIFICATION_SOURCE_IHV,
       Message(94, {0x13, 0x00, 0x03, 0x40}), 'D', 0x40030013u, {}},
      {"discovery event with data", WLAN_NOTIFICATION_SOURCE_IHV,
       Message(94, {0x13, 0x00, 0x03, 0x40, 7, 8}), 'D', 0x40030013u, {7, 8}},
      {"other event type", WLAN_NOTIFICATION_SOURCE_IHV, Message(71, tenBytes), 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Adapter().RaiseNotification(c.source, 7, c.message);
    const auto got = TakeDeliveries();
    if (c.handler == 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // Has to be an ASSERT, as the checks below index the first delivery.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].handler, c.handler);
    EXPECT_EQ(got[0].context, Context());
    EXPECT_EQ(got[0].type, c.type);
    EXPECT_EQ(got[0].data, c.data);
    EXPECT_EQ(got[0].address, Bytes(kEventPeer.begin(), kEventPeer.end()));
    EXPECT_TRUE(got[0].lockHeld) << "handlers run under the API lock";
    EXPECT_TRUE(got[0].lockReentrant);
  }
}

TEST_F(EventsTest, EachInterfaceReachesOnlyItsOwnHandle) {
  auto& second = World::Instance().AddAdapter(kSecondGuid, {0x02, 0x10, 0x18, 0xaa, 0xbb, 0x02});
  const Bytes data{0xAB};
  second.RaiseEvent(72, data, kEventPeer);
  EXPECT_TRUE(TakeDeliveries().empty()) << "no handle is open on the second interface";

  QELWLAN_HANDLE other = nullptr;
  ASSERT_EQ(QelWlanOpen(GuidText(kSecondGuid).c_str(), &other), QELWLANERR_OK);
  second.RaiseEvent(72, data, kEventPeer);
  Adapter().RaiseEvent(72, data, kEventPeer);
  auto got = TakeDeliveries();
  ASSERT_EQ(got.size(), 2u);
  // Different contexts, each belonging to one of the two handles, mean that each handle got one
  // event. The order of arrival is left open.
  EXPECT_NE(got[0].context, got[1].context);
  for (const Delivery& d : got) {
    EXPECT_TRUE(d.context == ToHandleContext(other) || d.context == Context());
  }

  QelWlanClose(other);
  second.RaiseEvent(72, data, kEventPeer);
  EXPECT_TRUE(TakeDeliveries().empty()) << "a closed handle receives nothing";
}

TEST_F(EventsTest, RegistrationNeedsInitialisationAndADispatcher) {
  InterfaceEntry entry{};
  // Only the client handle is filled in, and it is read while the library is still initialised.
  entry.ClientHandle = Context()->Entry->ClientHandle;
  EXPECT_EQ(RegisterDriverEvents(nullptr, DispatchDriverEvent, nullptr), QELWLANERR_NULL);
  EXPECT_EQ(RegisterDriverEvents(&entry, nullptr, nullptr), QELWLANERR_NULL);
  QelWlanDeinitialize();
  EXPECT_EQ(RegisterDriverEvents(&entry, DispatchDriverEvent, nullptr), QELWLANERR_INIT);
  // The refused registration must not leave a dispatcher behind in the entry.
  EXPECT_EQ(entry.Dispatcher.load(), nullptr);
  // Leaves the library initialised, as the test found it.
  ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
}

}  // namespace
