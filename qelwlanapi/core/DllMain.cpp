#include <cstdlib>

#include "core/Library.h"
#include "core/Log.h"

BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  LibraryContext& lib = Library();
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      if (lib.Attached == 0) {
        lib.Attached = 1;
        InitializeCriticalSection(&lib.ApiLock);
        InitializeCriticalSection(&lib.LogLock);
        wcscpy_s(lib.LogFileName, sizeof(lib.LogFileName) / sizeof(WCHAR), TEXT("qelwlanapi.log"));
        qel::wlanapi::log::g_enabled.store(static_cast<LONG>(ReadLogSwitch()),
                                           std::memory_order_release);
        LogMessage(TEXT("***********************QELWLANAPI START*****************************\n"));
        LogMessage(TEXT("DLL_PROCESS_ATTACH - Initialization\n"));
      } else {
        LogMessage(TEXT("DLL_PROCESS_ATTACH\n"));
      }
      break;
    case DLL_PROCESS_DETACH:
      // Nothing is released: locks, entries, client handles and
      // registrations stay as they are.
      LogMessage(TEXT("DLL_PROCESS_DETACH\n"));
      break;
    default:
      break;
  }
  return TRUE;
}

#ifndef _WIN32
extern "C" {
extern void* __dso_handle;
int __cxa_atexit(void (*func)(void*), void* arg, void* dso);
}

namespace {

void ProcessDetach(void*) { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }

// The loader's attach and detach calls. Detach is registered after attach has
// run, so it runs before the exit-time destructors of anything the attach (and
// its first log line) set up. It is registered for this very module
// (__dso_handle), so it also runs when the library is unloaded with dlclose,
// and never after that: a plain atexit can lose the module under some
// runtimes' interceptors and then call into an unloaded library at exit.
__attribute__((constructor)) void ProcessAttach() {
  DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
  __cxa_atexit(ProcessDetach, nullptr, &__dso_handle);
}

}  // namespace
#endif
