// Critical sections over a recursive pthread mutex kept inside the structure.
// The structure has no constructor, so it may sit in zero-initialised static
// storage until InitializeCriticalSection runs.
#pragma once

#include <pthread.h>

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

struct CRITICAL_SECTION {
  pthread_mutex_t Mutex;
  DWORD SpinCount;
  LONG Initialized;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using PCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
// Re-entrant: the owning thread may enter again and must leave as often.
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
