// Threads as kernel objects over std::thread. The object lives as long as its
// handle or its running thread needs it; a waiter joins the host thread, so
// WaitForSingleObject returns only once the thread is entirely gone.
#include "platform/posix/threads.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/posix/errors.h"
#include "platform/posix/handles.h"
#include "platform/posix/process.h"

namespace {

class ThreadObject final : public qel::platform::KernelObject {
 public:
  ~ThreadObject() override {
    // Neither waited for nor joined: the thread runs on (or ends) by itself.
    if (host.joinable()) host.detach();
  }

  std::mutex mu;
  std::condition_variable changed;
  DWORD suspendCount = 0;
  DWORD threadId = 0;
  bool idKnown = false;
  bool routineReturned = false;
  bool hostTaken = false;  // a waiter has taken `host` to join it
  bool joined = false;
  std::thread host;
};

void RunThread(const std::shared_ptr<ThreadObject>& self, LPTHREAD_START_ROUTINE routine,
               LPVOID parameter) {
  {
    std::unique_lock lock(self->mu);
    self->threadId = GetCurrentThreadId();
    self->idKnown = true;
    self->changed.notify_all();
    self->changed.wait(lock, [&] { return self->suspendCount == 0; });
  }
  routine(parameter);
  std::lock_guard lock(self->mu);
  self->routineReturned = true;
  self->changed.notify_all();
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES /*lpThreadAttributes*/, SIZE_T /*dwStackSize*/,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (lpStartAddress == nullptr || (dwCreationFlags & ~static_cast<DWORD>(CREATE_SUSPENDED)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  object->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) != 0 ? 1 : 0;
  {
    // Held while `host` is stored: the new thread reads the object only
    // under the lock.
    std::unique_lock lock(object->mu);
    try {
      object->host = std::thread([object, lpStartAddress, lpParameter]() mutable {
        RunThread(object, lpStartAddress, lpParameter);
        object.reset();  // may end the object here, detaching this thread
      });
    } catch (const std::system_error&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (lpThreadId != nullptr) {
      object->changed.wait(lock, [&] { return object->idKnown; });
      *lpThreadId = object->threadId;
    }
  }
  return qel::platform::InsertHandle(std::move(object));
}

DWORD ResumeThread(HANDLE hThread) {
  const auto thread = qel::platform::LookupHandleAs<ThreadObject>(hThread);
  if (thread == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  std::lock_guard lock(thread->mu);
  const DWORD previous = thread->suspendCount;
  if (previous > 0 && --thread->suspendCount == 0) thread->changed.notify_all();
  return previous;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  const auto thread = qel::platform::LookupHandleAs<ThreadObject>(hHandle);
  if (thread == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock lock(thread->mu);
  const auto returned = [&] { return thread->routineReturned; };
  if (dwMilliseconds == INFINITE) {
    thread->changed.wait(lock, returned);
  } else if (!thread->changed.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                                       returned)) {
    return WAIT_TIMEOUT;
  }
  // The routine has returned and the host thread is about to end: the first
  // waiter joins it, any other waits for that join.
  if (!thread->hostTaken) {
    thread->hostTaken = true;
    std::thread host = std::move(thread->host);
    lock.unlock();
    if (host.joinable()) host.join();
    lock.lock();
    thread->joined = true;
    thread->changed.notify_all();
  } else {
    thread->changed.wait(lock, [&] { return thread->joined; });
  }
  return WAIT_OBJECT_0;
}
