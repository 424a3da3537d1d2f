// The process-wide library context, the interface list and handles.
#pragma once

#include <atomic>

#include "platform/win32.h"
#include "qelwlanapi.h"

#include "core/Log.h"

struct HandleContext;
struct DriverEvent;

// Receives the driver events of one interface (DispatchDriverEvent).
using DriverEventDispatcher = void (*)(HandleContext* context, DriverEvent* event);

// One per interface GUID in use; reference-counted, zero-filled on the
// process heap. The three registration fields are read by the notification
// thread without a lock, so they are atomics: set Dispatcher last, clear it
// only after the unregistration has returned.
struct InterfaceEntry {
  InterfaceEntry* Next;
  GUID InterfaceGuid;
  HANDLE ClientHandle;
  std::atomic<WLAN_NOTIFICATION_CALLBACK> WlanCallback;
  std::atomic<DriverEventDispatcher> Dispatcher;
  std::atomic<HandleContext*> DispatchContext;
  LONG RefCount;
};

enum DiscoveryStateValue : ULONG {
  DiscoveryIdle = 0,
  DiscoveryRunning = 1,
  DiscoveryAbortRequested = 2,
};

// What a QELWLAN_HANDLE points to. The callback fields and DiscoveryState are
// read and written only under the API lock.
struct HandleContext {
  InterfaceEntry* Entry;
  QELWLAN_FRAME_RX_CALLBACK FrameCallback;
  void* FrameContext;
  QELWLAN_DISCOVERY_CALLBACK DiscoveryCallback;
  void* DiscoveryContext;
  ULONG DiscoveryState;
};

inline HandleContext* ToHandleContext(QELWLAN_HANDLE handle) {
  return reinterpret_cast<HandleContext*>(handle);
}
inline QELWLAN_HANDLE ToPublicHandle(HandleContext* context) {
  return reinterpret_cast<QELWLAN_HANDLE>(context);
}

// The one process-wide state record; zero at load.
struct LibraryContext {
  LONG Attached;
  CRITICAL_SECTION ApiLock;

  // Log state (the switch itself is qel::wlanapi::log::g_enabled).
  CRITICAL_SECTION LogLock;
  WCHAR LogFileName[32];
  WCHAR LogFilePath[qel::wlanapi::log::kPathChars + 32];  // under the log lock
  WCHAR ProcessName[qel::wlanapi::log::kPathChars];
  DWORD ProcessId;

  LONG Initialized;
  InterfaceEntry* InterfaceList;
  CRITICAL_SECTION ContextLock;
};

LibraryContext& Library();

// The re-entrant API lock. The log lock may be taken while it is held, never
// the other way round.
void AcquireApiLock();
void ReleaseApiLock();

class ApiLockGuard {
 public:
  ApiLockGuard() { AcquireApiLock(); }
  ~ApiLockGuard() { ReleaseApiLock(); }
  ApiLockGuard(const ApiLockGuard&) = delete;
  ApiLockGuard& operator=(const ApiLockGuard&) = delete;
};

// Loader entry point; on POSIX it runs from the library's constructor and
// destructor.
#ifndef DLL_PROCESS_ATTACH
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#endif
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

// Interface list. Not locked: the host does not run Initialize, Deinitialize,
// Open and Close concurrently.
InterfaceEntry* FindInterface(const GUID* guid);
QELWLAN_STATUS AcquireInterface(const GUID* guid, InterfaceEntry** entry);

// What a last release took down, handed to its caller to free with
// HeapDelete: the entry itself (unlinked, its client handle closed) and the
// HandleContext that its event registration delivered to (no event reaches it
// any more). Both are null when the release left the entry in place, and when
// it ran inside an event delivery, where the tear-down and these frees are
// handed over (core/ReleaseHandOver.h).
struct DetachedInterface {
  InterfaceEntry* Entry;
  HandleContext* Context;
};

// Drops one reference and tears the entry down at zero. Frees nothing itself:
// what the tear-down detached is written to *detached (zeroed first; a null
// `detached` gives QELWLANERR_NULL like a null entry) for the caller to free.
// Inside an event delivery the tear-down is handed over instead; without
// memory or a thread for that it gives QELWLANERR_MEM and leaves the entry
// stranded.
QELWLAN_STATUS ReleaseInterface(InterfaceEntry* entry, DetachedInterface* detached);
