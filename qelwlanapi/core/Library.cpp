#include "core/Library.h"

#include "core/DriverEvents.h"
#include "core/HeapObjects.h"
#include "core/Log.h"
#include "core/ReleaseHandOver.h"

using qel::wlanapi::HeapDelete;
using qel::wlanapi::HeapNew;

namespace {

// Constant-initialised, so it is zero before any load-time code runs.
constinit LibraryContext g_library{};

void UnlinkInterface(InterfaceEntry* entry) {
  InterfaceEntry** link = &g_library.InterfaceList;
  while (*link != nullptr && *link != entry) link = &(*link)->Next;
  if (*link == entry) *link = entry->Next;
}

bool IsListed(const InterfaceEntry* entry) {
  for (InterfaceEntry* e = g_library.InterfaceList; e != nullptr; e = e->Next) {
    if (e == entry) return true;
  }
  return false;
}

QELWLAN_STATUS OpenHandle(const QELWLAN_WCHAR* guidText, QELWLAN_HANDLE* handle,
                          HandleContext** context, InterfaceEntry** entry) {
  if (guidText == nullptr || handle == nullptr) return QELWLANERR_NULL;
  GUID guid{};
  if (FAILED(CLSIDFromString(guidText, &guid))) return QELWLANERR_ARG;
  *context = HeapNew<HandleContext>();
  if (*context == nullptr) return QELWLANERR_MEM;
  const QELWLAN_STATUS acquired = AcquireInterface(&guid, entry);
  if (acquired != QELWLANERR_OK) {
    *entry = nullptr;
    return acquired;
  }
  if ((*entry)->Dispatcher.load(std::memory_order_acquire) != nullptr) {
    return QELWLANERR_NORESOURCE;
  }
  // Entry is set before the registration so that an event arriving at once
  // finds the handle complete.
  (*context)->Entry = *entry;
  return RegisterDriverEvents(*entry, DispatchDriverEvent, *context);
}

// The last release of an entry made inside an event delivery: the
// unregistration and WlanCloseHandle would wait there for the callback that
// is running and never return, so the entry is detached now and torn down by
// a hand-over once the delivery has returned. Without memory or a thread for
// the hand-over the entry stays as a refused unregistration leaves it
// (stranded, RefCount 0, still registered).
QELWLAN_STATUS HandOverRelease(InterfaceEntry* entry) {
  ReleaseHandOver* handOver = PrepareHandOver();
  if (handOver == nullptr) return QELWLANERR_MEM;
  HandleContext* context = nullptr;
  if (entry->Dispatcher.load(std::memory_order_acquire) != nullptr) {
    context = entry->DispatchContext.load(std::memory_order_acquire);
    // Events that still come for the interface are dropped from now on.
    entry->Dispatcher.store(nullptr, std::memory_order_release);
  }
  const bool unregister = entry->WlanCallback.load(std::memory_order_acquire) != nullptr;
  UnlinkInterface(entry);
  CommitHandOver(handOver, entry, context, unregister);
  return QELWLANERR_OK;
}

}  // namespace

LibraryContext& Library() { return g_library; }

void AcquireApiLock() { EnterCriticalSection(&g_library.ApiLock); }
void ReleaseApiLock() { LeaveCriticalSection(&g_library.ApiLock); }

InterfaceEntry* FindInterface(const GUID* guid) {
  if (guid == nullptr) return nullptr;
  for (InterfaceEntry* e = g_library.InterfaceList; e != nullptr; e = e->Next) {
    if (e->InterfaceGuid == *guid) return e;
  }
  return nullptr;
}

QELWLAN_STATUS AcquireInterface(const GUID* guid, InterfaceEntry** entry) {
  if (guid == nullptr || entry == nullptr) return QELWLANERR_NULL;
  if (InterfaceEntry* found = FindInterface(guid)) {
    ++found->RefCount;
    *entry = found;
    return QELWLANERR_OK;
  }
  auto* created = HeapNew<InterfaceEntry>();
  if (created == nullptr) return QELWLANERR_MEM;
  created->Next = g_library.InterfaceList;
  g_library.InterfaceList = created;
  created->InterfaceGuid = *guid;
  DWORD negotiated = 0;
  if (WlanOpenHandle(WLAN_API_VERSION_2_0, nullptr, &negotiated, &created->ClientHandle) !=
      ERROR_SUCCESS) {
    UnlinkInterface(created);
    HeapDelete(created);
    return QELWLANERR_DEVICE;
  }
  created->RefCount = 1;
  *entry = created;
  return QELWLANERR_OK;
}

QELWLAN_STATUS ReleaseInterface(InterfaceEntry* entry, DetachedInterface* detached) {
  if (entry == nullptr || detached == nullptr) return QELWLANERR_NULL;
  *detached = DetachedInterface{};
  // Looked up by identity: a stale pointer is refused without being read.
  if (!IsListed(entry)) return QELWLANERR_ARG;
  if (--entry->RefCount > 0) return QELWLANERR_OK;

  if (entry->Dispatcher.load(std::memory_order_acquire) != nullptr &&
      g_library.Initialized == 0) {
    return QELWLANERR_INIT;  // stranded
  }
  if (InsideEventDelivery()) return HandOverRelease(entry);

  if (entry->Dispatcher.load(std::memory_order_acquire) != nullptr) {
    if (entry->WlanCallback.load(std::memory_order_acquire) != nullptr) {
      if (WlanRegisterNotification(entry->ClientHandle, WLAN_NOTIFICATION_SOURCE_NONE, TRUE,
                                   nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return QELWLANERR_DEVICE;  // stranded
      }
      // The unregistration has returned: no event can reach the context now.
      detached->Context = entry->DispatchContext.load(std::memory_order_acquire);
      entry->Dispatcher.store(nullptr, std::memory_order_release);
      entry->DispatchContext.store(nullptr, std::memory_order_release);
      entry->WlanCallback.store(nullptr, std::memory_order_release);
    }
  }
  WlanCloseHandle(entry->ClientHandle, nullptr);
  UnlinkInterface(entry);
  detached->Entry = entry;
  return QELWLANERR_OK;
}

extern "C" {

QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanInitialize(uint32_t Version,
                                                          uint32_t* NegotiatedVersion) {
  LogMessage(TEXT("QelWlanInitialize\n"));
  if (Version != QELWLAN_VERSION_1) {
    LogMessage(TEXT("QelWlanInitialize failed - incorrect version \"%d\" specified\n"), Version);
    return QELWLANERR_UNSUPPORTED;
  }
  if (NegotiatedVersion != nullptr) *NegotiatedVersion = QELWLAN_VERSION_1;
  if (g_library.Initialized != 0) {
    LogMessage(TEXT("WlanCtxInit failed, error=%s\n"), StatusName(QELWLANERR_INIT));
    return QELWLANERR_INIT;
  }
  InitializeCriticalSection(&g_library.ContextLock);
  g_library.Initialized = 1;
  return QELWLANERR_OK;
}

QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanDeinitialize(void) {
  LogMessage(TEXT("QelWlanDeinitialize\n"));
  // Handles closed from callbacks are torn down on threads of the library's
  // own; none may be left running once the caller can unload the library.
  // Inside a callback this cannot wait (the tear-downs of that callback's
  // closes start only once it has returned); they finish on their own, and a
  // deinitialise from outside the callbacks waits for them.
  if (!InsideEventDelivery()) JoinHandOvers();
  if (g_library.Initialized != 0) {
    DeleteCriticalSection(&g_library.ContextLock);
    g_library.Initialized = 0;
  }
  return QELWLANERR_OK;
}

QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanOpen(const QELWLAN_WCHAR* InterfaceGuidText,
                                                    QELWLAN_HANDLE* Handle) {
  // A null text shows as "(null)" in this line; it is not read otherwise.
  LogMessage(TEXT("QelWlanOpen - %s\n"), InterfaceGuidText);
  HandleContext* context = nullptr;
  InterfaceEntry* entry = nullptr;
  const QELWLAN_STATUS status = OpenHandle(InterfaceGuidText, Handle, &context, &entry);
  if (status == QELWLANERR_OK) {
    *Handle = ToPublicHandle(context);
    return QELWLANERR_OK;
  }
  LogMessage(TEXT("QelWlanOpen failed, error=%s\n"), StatusName(status));
  if (entry != nullptr) {
    // The new context was never registered; a context that the release does
    // hand back belonged to a handle whose close stopped early (stranded).
    DetachedInterface detached{};
    ReleaseInterface(entry, &detached);
    HeapDelete(detached.Context);
    HeapDelete(detached.Entry);
  }
  HeapDelete(context);
  return status;
}

QELWLAN_API QELWLAN_STATUS QELWLAN_CALL QelWlanClose(QELWLAN_HANDLE Handle) {
  LogMessage(TEXT("QelWlanClose\n"));
  if (Handle == nullptr) return QELWLANERR_OK;
  HandleContext* context = ToHandleContext(Handle);
  {
    // Once the close has returned no callback of the handle runs, also when
    // the registration has to stay (its events then find no callback).
    ApiLockGuard lock;
    context->DiscoveryCallback = nullptr;
    context->DiscoveryContext = nullptr;
    context->FrameCallback = nullptr;
    context->FrameContext = nullptr;
  }
  DetachedInterface detached{};
  ReleaseInterface(context->Entry, &detached);
  // While the registration stays, events may still reach the context, so it
  // goes only with the registration or the entry. A close from inside a
  // callback detaches nothing here: the release handed the entry and this
  // context to a tear-down that frees them once the delivery has returned.
  if (detached.Context != nullptr && detached.Context != context) HeapDelete(detached.Context);
  if (detached.Context != nullptr || detached.Entry != nullptr) HeapDelete(context);
  HeapDelete(detached.Entry);
  return QELWLANERR_OK;
}

}  // extern "C"
