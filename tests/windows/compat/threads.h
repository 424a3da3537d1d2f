/* The part of C11 <threads.h> that the C test programs use, for the Windows
 * runtime, which does not provide the header: thrd_sleep. */
#ifndef QEL_TESTS_COMPAT_THREADS_H
#define QEL_TESTS_COMPAT_THREADS_H

#include <time.h>
#include <windows.h>

/* Sleeps for *duration, rounded up to whole milliseconds; 0 when done. The
 * remaining time is never reported (nothing wakes the sleep early). */
static inline int thrd_sleep(const struct timespec* duration, struct timespec* remaining) {
  const long long ms = (long long)duration->tv_sec * 1000 + (duration->tv_nsec + 999999) / 1000000;
  (void)remaining;
  if (duration->tv_sec < 0 || duration->tv_nsec < 0 || duration->tv_nsec > 999999999) return -2;
  Sleep(ms > 0x7FFFFFFF ? 0x7FFFFFFFu : (DWORD)ms);
  return 0;
}

#endif
