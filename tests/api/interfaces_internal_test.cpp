// The interface list under the handles: reference counting, look-up and the
// refusals of acquire and release.
#include <gtest/gtest.h>

#include "InternalTestSupport.h"
#include "core/HeapObjects.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::World;

// Checks the counted list of interface entries that handles point into, calling the internal
// acquire, find and release functions directly. The fixture supplies an open handle, whose entry
// already holds one reference, so a count of 1 is the resting state here. Each extra acquire is
// paired with a release, and the last release passes the unlinked entry out through
// DetachedInterface for the caller to delete.
class InterfacesTest : public OpenHandleTest {};

TEST_F(InterfacesTest, ReferencesAreCountedPerGuid) {
  const GUID guid = World::DefaultAdapterGuid();
  InterfaceEntry* held = ToHandleContext(handle_)->Entry;
  EXPECT_EQ(FindInterface(&guid), held);
  EXPECT_EQ(held->RefCount, 1);

  InterfaceEntry* again = nullptr;
  ASSERT_EQ(AcquireInterface(&guid, &again), QELWLANERR_OK);
  EXPECT_EQ(again, held);
  EXPECT_EQ(held->RefCount, 2);
  // Entry starts as held, not null, so the null seen after the release proves that
  // ReleaseInterface clears the result while references remain.
  DetachedInterface detached{held, nullptr};
  EXPECT_EQ(ReleaseInterface(again, &detached), QELWLANERR_OK);
  EXPECT_EQ(detached.Entry, nullptr) << "a release that is not the last detaches nothing";
  EXPECT_EQ(detached.Context, nullptr);
  EXPECT_EQ(held->RefCount, 1);

  InterfaceEntry* other = nullptr;
  ASSERT_EQ(AcquireInterface(&kSecondGuid, &other), QELWLANERR_OK);
  EXPECT_EQ(Library().InterfaceList, other) << "newest entry first";
  EXPECT_EQ(other->Next, held);
  EXPECT_EQ(FindInterface(&kSecondGuid), other);
  EXPECT_EQ(ReleaseInterface(other, &detached), QELWLANERR_OK);
  EXPECT_EQ(detached.Entry, other) << "the last release hands the entry to its caller";
  EXPECT_EQ(detached.Context, nullptr) << "the entry had no event registration";
  EXPECT_EQ(FindInterface(&kSecondGuid), nullptr);
  EXPECT_EQ(Library().InterfaceList, held);
  // The entry is already out of the list and belongs to the caller, so without this delete it
  // would leak.
  qel::wlanapi::HeapDelete(detached.Entry);
}

TEST_F(InterfacesTest, Refusals) {
  InterfaceEntry* entry = nullptr;
  EXPECT_EQ(AcquireInterface(nullptr, &entry), QELWLANERR_NULL);
  EXPECT_EQ(AcquireInterface(&kSecondGuid, nullptr), QELWLANERR_NULL);
  DetachedInterface detached{};
  EXPECT_EQ(ReleaseInterface(nullptr, &detached), QELWLANERR_NULL);
  EXPECT_EQ(ReleaseInterface(ToHandleContext(handle_)->Entry, nullptr), QELWLANERR_NULL);
  EXPECT_EQ(FindInterface(nullptr), nullptr);

  // An entry that is not in the list is refused and left alone.
  InterfaceEntry stranger{};
  // The stranger carries the GUID of the listed entry, so its refusal shows that release looks for
  // the entry itself and does not settle for an equal GUID.
  stranger.InterfaceGuid = World::DefaultAdapterGuid();
  stranger.RefCount = 1;
  EXPECT_EQ(ReleaseInterface(&stranger, &detached), QELWLANERR_ARG);
  EXPECT_EQ(stranger.RefCount, 1);
  EXPECT_EQ(ToHandleContext(handle_)->Entry->RefCount, 1);
}

}  // namespace
