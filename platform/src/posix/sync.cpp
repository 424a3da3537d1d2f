// Critical sections: a recursive pthread mutex (visible to thread sanitizer).
#include "platform/posix/sync.h"

#include <cstdlib>

namespace {

void InitRecursive(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  // A failure here means the process is out of resources; continuing with an
  // unusable lock would break mutual exclusion silently.
  if (pthread_mutex_init(&cs->Mutex, &attr) != 0) std::abort();
  pthread_mutexattr_destroy(&attr);
  cs->Initialized = 1;
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  InitRecursive(lpCriticalSection);
  lpCriticalSection->SpinCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
  InitRecursive(lpCriticalSection);
  lpCriticalSection->SpinCount = dwSpinCount;  // kept for inspection; the mutex spins as it sees fit
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // Only deadlock detection or an uninitialised section can fail here; both
  // are programming errors that must not pass as a held lock.
  if (pthread_mutex_lock(&lpCriticalSection->Mutex) != 0) std::abort();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  return pthread_mutex_trylock(&lpCriticalSection->Mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // Leaving a section the thread does not own is refused by the mutex (EPERM)
  // and otherwise has no effect.
  pthread_mutex_unlock(&lpCriticalSection->Mutex);
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection->Initialized == 0) return;
  pthread_mutex_destroy(&lpCriticalSection->Mutex);
  lpCriticalSection->Initialized = 0;
}
