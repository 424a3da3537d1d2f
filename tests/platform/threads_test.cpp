// Threads: a suspended start, the wait (with and without a limit) that
// returns only once the thread is gone, the thread id, closing a handle while
// the thread runs, and the refusals.
#include "platform/posix/threads.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/posix/errors.h"
#include "platform/posix/process.h"

namespace {

// Lives on the test's stack while the new thread uses it, so each test that starts a thread must
// see it finish with the object before returning.
struct Work {
  std::atomic<int> runs{0};
  std::atomic<DWORD> threadId{0};
  std::atomic<bool> release{true};
};

DWORD WINAPI RunWork(LPVOID parameter) {
  auto* work = static_cast<Work*>(parameter);
  work->threadId = GetCurrentThreadId();
  while (!work->release.load()) {
  }
  // The last access to the object: once runs is nonzero, the thread no longer touches it.
  ++work->runs;
  return 0;
}

TEST(PlatformThreadsTest, SuspendedThreadStartsOnResumeAndIsWaitedFor) {
  Work work;
  DWORD id = 0;
  const HANDLE thread = CreateThread(nullptr, 0, RunWork, &work, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  // A limit of 0 only polls, while the next wait really lets 20 ms pass; neither may report a
  // suspended thread as finished.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT) << "suspended";
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  EXPECT_EQ(work.runs.load(), 0);

  // The result is the suspend count before the call: 1 for a thread created suspended, 0 further
  // down once it has run.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(work.runs.load(), 1);
  EXPECT_EQ(work.threadId.load(), id);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
  EXPECT_EQ(ResumeThread(thread), 0u) << "not suspended";
  EXPECT_TRUE(CloseHandle(thread));

  // Cleared first, so that the code checked below must come from the failed wait.
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(ResumeThread(thread), static_cast<DWORD>(-1));
}

TEST(PlatformThreadsTest, AClosedHandleLeavesTheThreadRunning) {
  Work work;
  // Set before the thread exists, so it is still spinning when its handle is closed.
  work.release = false;
  const HANDLE thread = CreateThread(nullptr, 0, RunWork, &work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  work.release = true;
  // With the handle closed there is nothing to wait on, so the counter is the only sign that the
  // object may go out of scope.
  while (work.runs.load() == 0) {
  }
}

TEST(PlatformThreadsTest, Refusals) {
  Work work;
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, &work, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  // The start routine is valid this time, which leaves the creation flags as the reason for the
  // refusal.
  EXPECT_EQ(CreateThread(nullptr, 0, RunWork, &work, 0x10000, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(work.runs.load(), 0);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

}  // namespace
