// Critical sections: re-entrance, try-enter from another thread, exclusion.
#include "platform/posix/sync.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The tests use this one object from several threads, and InitializeCriticalSection must run
// before the first entry.
CRITICAL_SECTION g_static;  // zero-initialised storage, set up later

TEST(CriticalSection, ReentrantForOwnerOnly) {
  InitializeCriticalSection(&g_static);
  EnterCriticalSection(&g_static);
  EnterCriticalSection(&g_static);
  // A successful try by the owner counts as a third entry, so three leaves are needed before
  // another thread can get in.
  EXPECT_TRUE(TryEnterCriticalSection(&g_static));
  BOOL otherGotIt = TRUE;
  // Joining at once makes the plain BOOL readable here without a race.
  std::thread([&] { otherGotIt = TryEnterCriticalSection(&g_static); }).join();
  EXPECT_FALSE(otherGotIt);
  LeaveCriticalSection(&g_static);
  LeaveCriticalSection(&g_static);
  std::thread([&] { otherGotIt = TryEnterCriticalSection(&g_static); }).join();
  EXPECT_FALSE(otherGotIt) << "still held once";
  LeaveCriticalSection(&g_static);
  // Ownership belongs to the thread, so the one that gets in must also leave before it ends; the
  // main thread could not do it for it.
  std::thread([&] {
    otherGotIt = TryEnterCriticalSection(&g_static);
    if (otherGotIt) LeaveCriticalSection(&g_static);
  }).join();
  EXPECT_TRUE(otherGotIt);
  DeleteCriticalSection(&g_static);
}

TEST(CriticalSection, MutualExclusion) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  long counter = 0;  // unsynchronised except by the section
  int inside = 0;
  bool overlapped = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);  // nested entry inside the loop
        // Incremented once per pass, after both entries, so any value but 1 means a second thread
        // is inside.
        if (++inside != 1) overlapped = true;
        ++counter;
        --inside;
        // Two leaves match the two entries; with one fewer the section would stay owned and block
        // the other threads.
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads times 20000 passes; a lost update would give less.
  EXPECT_EQ(counter, 80000);
  EXPECT_FALSE(overlapped);
  DeleteCriticalSection(&cs);
}

}  // namespace
