#include "core/ReleaseHandOver.h"

#include <atomic>

#include "core/HeapObjects.h"

using qel::wlanapi::HeapDelete;
using qel::wlanapi::HeapNew;

struct ReleaseHandOver {
  ReleaseHandOver* Next;         // in g_handOvers
  ReleaseHandOver* NextPending;  // in t_pending until started
  HANDLE Thread;
  InterfaceEntry* Entry;
  HandleContext* Context;
  bool Unregister;
};

namespace {

// Every hand-over whose record has not been freed yet. Pushed and taken
// whole without a lock: hand-overs are made by opens and closes, which the
// host does not run concurrently with each other or with a deinitialise.
std::atomic<ReleaseHandOver*> g_handOvers{nullptr};

// Hand-overs committed on this thread and not started yet.
thread_local ReleaseHandOver* t_pending = nullptr;

void Push(ReleaseHandOver* handOver) {
  handOver->Next = g_handOvers.load(std::memory_order_relaxed);
  while (!g_handOvers.compare_exchange_weak(handOver->Next, handOver, std::memory_order_release,
                                            std::memory_order_relaxed)) {
  }
}

void Free(ReleaseHandOver* handOver) {
  CloseHandle(handOver->Thread);
  HeapDelete(handOver);
}

DWORD WINAPI RunHandOver(LPVOID parameter) {
  const auto* handOver = static_cast<const ReleaseHandOver*>(parameter);
  const HANDLE client = handOver->Entry->ClientHandle;
  // Both calls return once no callback of the client runs any more.
  bool silent = true;
  if (handOver->Unregister) {
    silent = WlanRegisterNotification(client, WLAN_NOTIFICATION_SOURCE_NONE, TRUE, nullptr,
                                      nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }
  // Closing the client also ends a registration that refused to go.
  if (WlanCloseHandle(client, nullptr) == ERROR_SUCCESS) silent = true;
  if (silent) {
    HeapDelete(handOver->Context);
    HeapDelete(handOver->Entry);
  }
  // Otherwise the service may still call back with the entry: both stay
  // allocated, as a stranded interface's do.
  return 0;
}

}  // namespace

ReleaseHandOver* PrepareHandOver() {
  // Records of finished hand-overs are freed here, so that a process that
  // closes from callbacks and never deinitialises keeps only running ones.
  ReleaseHandOver* kept = g_handOvers.exchange(nullptr, std::memory_order_acquire);
  while (kept != nullptr) {
    ReleaseHandOver* next = kept->Next;
    if (WaitForSingleObject(kept->Thread, 0) == WAIT_OBJECT_0) {
      Free(kept);
    } else {
      Push(kept);
    }
    kept = next;
  }

  auto* handOver = HeapNew<ReleaseHandOver>();
  if (handOver == nullptr) return nullptr;
  handOver->Thread = CreateThread(nullptr, 0, RunHandOver, handOver, CREATE_SUSPENDED, nullptr);
  if (handOver->Thread == nullptr) {
    HeapDelete(handOver);
    return nullptr;
  }
  return handOver;
}

void CommitHandOver(ReleaseHandOver* handOver, InterfaceEntry* entry, HandleContext* context,
                    bool unregister) {
  handOver->Entry = entry;
  handOver->Context = context;
  handOver->Unregister = unregister;
  handOver->NextPending = t_pending;
  t_pending = handOver;
  Push(handOver);
}

void StartHandOversOfThisThread() {
  ReleaseHandOver* pending = t_pending;
  t_pending = nullptr;
  while (pending != nullptr) {
    // Read before the resume: once running, the hand-over may finish and its
    // record be freed by a JoinHandOvers on another thread.
    ReleaseHandOver* next = pending->NextPending;
    ResumeThread(pending->Thread);
    pending = next;
  }
}

void JoinHandOvers() {
  ReleaseHandOver* all = g_handOvers.exchange(nullptr, std::memory_order_acquire);
  while (all != nullptr) {
    ReleaseHandOver* next = all->Next;
    WaitForSingleObject(all->Thread, INFINITE);
    Free(all);
    all = next;
  }
}
