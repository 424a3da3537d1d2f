// Life cycle, interfaces and handles through the exports, against the
// simulated Native Wi-Fi service.
#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "sim/fault.h"
#include "sim/wlan_service.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::ServiceFaultRule;
using qel::sim::World;

// Drives initialise, open, close and deinitialise through the exports and checks the status of
// calls as well as what they leave behind. The fixture counts open client handles and live heap
// blocks before a test and compares them after its own deinitialise, so a leak fails a test that
// never looks for one. Tests initialise the library themselves, because some need it
// uninitialised. Open checks status and handle together, and the test must close what it returns.
const std::u16string kDefault = GuidText(World::DefaultAdapterGuid());

class LifecycleTest : public ::testing::Test {
 protected:
  // The baselines are read after the reset, so that they describe the fresh world and not what the
  // previous test left in it.
  void SetUp() override {
    World::Instance().Reset();
    baseline_ = OpenClients();
    blocks_ = qel::platform::heap::LiveBlocks();
  }
  // Deinitialises before counting, so the library has had its chance to let go of everything.
  // FailAfter(-1) ends any heap failure that a test left armed, which would otherwise reach the
  // next test.
  void TearDown() override {
    QelWlanDeinitialize();
    qel::platform::heap::FailAfter(-1);
    EXPECT_EQ(OpenClients(), baseline_) << "a client handle stayed open";
    EXPECT_EQ(qel::platform::heap::LiveBlocks(), blocks_) << "heap blocks were lost";
  }
  // Opens a GUID given as text and requires a handle on success and null on failure. The handle
  // starts as null, so the second check also catches a failing open that writes a value. The
  // checks do not stop the test, so the result can be null.
  static QELWLAN_HANDLE Open(const std::u16string& text, QELWLAN_STATUS expected) {
    QELWLAN_HANDLE handle = nullptr;
    EXPECT_EQ(QelWlanOpen(text.c_str(), &handle), expected);
    EXPECT_EQ(handle == nullptr, expected != QELWLANERR_OK);
    return handle;
  }
  std::size_t baseline_ = 0;
  std::uint64_t blocks_ = 0;
};

TEST_F(LifecycleTest, VersionNegotiation) {
  struct Case {
    uint32_t version;
    QELWLAN_STATUS status;
    uint32_t negotiated;
  };
  // Version 1 is accepted and stored. Versions 0 and 2 are refused and must leave the marker
  // 0xAAAA in place, which shows that the output is not written on refusal.
  for (const Case& c : {Case{1, QELWLANERR_OK, 1}, Case{2, QELWLANERR_UNSUPPORTED, 0xAAAA},
                        Case{0, QELWLANERR_UNSUPPORTED, 0xAAAA}}) {
    uint32_t negotiated = 0xAAAA;
    EXPECT_EQ(QelWlanInitialize(c.version, &negotiated), c.status) << c.version;
    EXPECT_EQ(negotiated, c.negotiated) << c.version;
    // Needed between cases, since an initialise on an initialised library returns QELWLANERR_INIT.
    // After the refused versions it is a call without a matching initialise.
    QelWlanDeinitialize();
  }
  EXPECT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
  uint32_t again = 0;
  EXPECT_EQ(QelWlanInitialize(1, &again), QELWLANERR_INIT);
  EXPECT_EQ(again, 1u) << "the version is stored before the second initialise is refused";
  EXPECT_EQ(QelWlanDeinitialize(), QELWLANERR_OK);
  EXPECT_EQ(QelWlanDeinitialize(), QELWLANERR_OK) << "deinitialise without initialise";
}

TEST_F(LifecycleTest, OpenRefusesBadArgumentsWithoutTouchingTheService) {
  ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
  QELWLAN_HANDLE handle = nullptr;
  EXPECT_EQ(QelWlanOpen(nullptr, &handle), QELWLANERR_NULL);
  EXPECT_EQ(QelWlanOpen(kDefault.c_str(), nullptr), QELWLANERR_NULL);
  // In order: no braces, a G among the hex digits, a last group one digit short, empty text, and a
  // valid GUID with one character after the closing brace.
  for (const char16_t* text :
       {u"5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B", u"{5B3A6F1G-2C4D-4E8F-9A1B-0C2D3E4F5A6B}",
        u"{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6}", u"", u"{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}x"}) {
    auto* sentinel = reinterpret_cast<QELWLAN_HANDLE>(0x1234);
    handle = sentinel;
    EXPECT_EQ(QelWlanOpen(text, &handle), QELWLANERR_ARG);
    EXPECT_EQ(handle, sentinel) << "the handle is written only on success";
  }
  EXPECT_EQ(CountCalls("WlanOpenHandle"), 0u);
}

TEST_F(LifecycleTest, OpenBeforeInitializeLeavesNothingBehind) {
  Open(kDefault, QELWLANERR_INIT);
  // One open and one close of the client handle: the open gets as far as the service before it is
  // refused for lack of initialisation, and then has to undo that step.
  EXPECT_EQ(CountCalls("WlanOpenHandle"), 1u);
  EXPECT_EQ(CountCalls("WlanCloseHandle"), 1u);
}

TEST_F(LifecycleTest, SecondOpenOfAGuidIsRefusedAndTheFirstStaysHeld) {
  ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
  QELWLAN_HANDLE first = Open(kDefault, QELWLANERR_OK);
  // The refused open must give back any reference it took on the existing entry. Otherwise the
  // close of first would not be the last release, and the client count would stay one above the
  // baseline.
  Open(kDefault, QELWLANERR_NORESOURCE);
  EXPECT_EQ(OpenClients(), baseline_ + 1);
  EXPECT_EQ(CountCalls("WlanOpenHandle"), 1u) << "the second open found the entry";
  // One reference is left, so this close tears the interface down.
  EXPECT_EQ(QelWlanClose(first), QELWLANERR_OK);
  EXPECT_EQ(OpenClients(), baseline_);
  QELWLAN_HANDLE again = Open(kDefault, QELWLANERR_OK);
  EXPECT_EQ(QelWlanClose(again), QELWLANERR_OK);
}

TEST_F(LifecycleTest, TwoGuidsCloseInEitherOrder) {
  World::Instance().AddAdapter(kSecondGuid, {0x02, 0x10, 0x18, 0xaa, 0xbb, 0x02});
  ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
  // New entries go to the front of the list, so b stands before a. The first round removes the
  // rear entry while the other is in use, the second round removes the front one.
  for (bool firstFirst : {true, false}) {
    QELWLAN_HANDLE a = Open(kDefault, QELWLANERR_OK);
    QELWLAN_HANDLE b = Open(GuidText(kSecondGuid), QELWLANERR_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(OpenClients(), baseline_ + 2);
    QelWlanClose(firstFirst ? a : b);
    EXPECT_EQ(OpenClients(), baseline_ + 1);
    QelWlanClose(firstFirst ? b : a);
    EXPECT_EQ(OpenClients(), baseline_);
  }
}

// Open does not require an adapter with the GUID to exist, so success here says nothing about the
// presence of a device.
TEST_F(LifecycleTest, AGuidOfNoAdapterOpens) {
  ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
  QELWLAN_HANDLE handle = Open(u"{00000000-1111-2222-3333-444444444444}", QELWLANERR_OK);
  EXPECT_EQ(QelWlanClose(handle), QELWLANERR_OK);
}

TEST_F(LifecycleTest, FailuresOfOpen) {
  struct Case {
    const char* name;
    // The number of allocations that succeed before the failure: 0 hits the first, for the handle,
    // and 1 lets that pass and hits the second, for the entry. A change in the order of
    // allocations in open changes which case each value tests.
    long heapFailure;        // -1: none
    const char* serviceCall; // refused once, or null
    QELWLAN_STATUS status;
  };
  const Case cases[] = {
      {"no memory for the handle", 0, nullptr, QELWLANERR_MEM},
      {"no memory for the entry", 1, nullptr, QELWLANERR_MEM},
      {"client handle refused", -1, "WlanOpenHandle", QELWLANERR_DEVICE},
      {"registration refused", -1, "WlanRegisterNotification", QELWLANERR_DEVICE},
  };
  ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World::Instance().Service().ClearFaults();
    if (c.serviceCall != nullptr) {
      World::Instance().Service().AddFault(ServiceFaultRule{c.serviceCall, ERROR_ACCESS_DENIED, 0, 1, 0});
    }
    qel::platform::heap::FailAfter(c.heapFailure);
    Open(kDefault, c.status);
    // Switched off before the checks and the next case, so that the failure is confined to the
    // open under test.
    qel::platform::heap::FailAfter(-1);
    EXPECT_EQ(OpenClients(), baseline_);
    // blocks_ was read before QelWlanInitialize, so this equality also requires that an
    // initialised library with no open handle holds no heap blocks.
    EXPECT_EQ(qel::platform::heap::LiveBlocks(), blocks_);
  }
  World::Instance().Service().ClearFaults();
  // The same GUID must open normally after four failures. An entry left in the list by one of them
  // would turn this into QELWLANERR_NORESOURCE.
  QelWlanClose(Open(kDefault, QELWLANERR_OK));
}

TEST_F(LifecycleTest, CloseOfNullHandle) { EXPECT_EQ(QelWlanClose(nullptr), QELWLANERR_OK); }

// A close whose release stops early strands the interface: the next open of
// the GUID is refused and completes the tear-down, the one after succeeds.
// The stranded handle's memory goes with that tear-down (checked by the
// fixture's heap balance).
TEST_F(LifecycleTest, StrandedInterfaces) {
  struct Case {
    const char* name;
    bool deinitializeBeforeClose;
    bool refuseUnregistration;
  };
  for (const Case& c : {Case{"not initialised at close", true, false},
                        Case{"unregistration refused", false, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
    QELWLAN_HANDLE handle = Open(kDefault, QELWLANERR_OK);
    if (c.refuseUnregistration) {
      // The fault is added after the open, whose own registration has already gone through, so it
      // strikes the call made by the close. Unregistering uses the same service function as
      // registering.
      World::Instance().Service().AddFault(
          ServiceFaultRule{"WlanRegisterNotification", ERROR_ACCESS_DENIED, 0, 1, 0});
    }
    if (c.deinitializeBeforeClose) QelWlanDeinitialize();
    // Close reports success even though the interface was not released, so the caller cannot learn
    // of the stranding from the status.
    EXPECT_EQ(QelWlanClose(handle), QELWLANERR_OK);
    EXPECT_EQ(OpenClients(), baseline_ + 1) << "the entry keeps its client handle";
    EXPECT_GT(qel::platform::heap::LiveBlocks(), blocks_);

    if (c.deinitializeBeforeClose) {
      // Without this the next open would stop with QELWLANERR_INIT, not with the refusal that the
      // stranded entry causes.
      ASSERT_EQ(QelWlanInitialize(1, nullptr), QELWLANERR_OK);
    }
    Open(kDefault, QELWLANERR_NORESOURCE);
    EXPECT_EQ(OpenClients(), baseline_);
    EXPECT_EQ(qel::platform::heap::LiveBlocks(), blocks_);
    QelWlanClose(Open(kDefault, QELWLANERR_OK));
    // Leaves the library uninitialised for the next case, whose initialise must return
    // QELWLANERR_OK.
    QelWlanDeinitialize();
  }
}

}  // namespace
