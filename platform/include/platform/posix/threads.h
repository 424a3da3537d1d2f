// Threads as kernel objects: CreateThread, ResumeThread and
// WaitForSingleObject on a thread handle; CloseHandle (files.h) lets go of
// the handle without stopping the thread.
#pragma once

#include "platform/posix/files.h"
#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

#define CREATE_SUSPENDED 0x00000004
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

// Starts lpStartAddress(lpParameter) on a new thread and returns its handle
// (null and the last error on failure: ERROR_INVALID_PARAMETER for a null
// routine or a flag other than CREATE_SUSPENDED, ERROR_NOT_ENOUGH_MEMORY
// when no thread can be had). With CREATE_SUSPENDED the routine does not
// begin until ResumeThread. Security attributes and the stack size are not
// used (the host's default stack). *lpThreadId, when given, receives the
// new thread's kernel id (GetCurrentThreadId on that thread).
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId);

// Lowers the thread's suspend count by one, starting it at zero; returns the
// count before the call, or (DWORD)-1 with ERROR_INVALID_HANDLE.
DWORD ResumeThread(HANDLE hThread);

// Waits until the thread has ended (its routine returned and the host thread
// is gone) or dwMilliseconds (INFINITE: no limit; 0: a test) have passed:
// WAIT_OBJECT_0 or WAIT_TIMEOUT. Only thread handles are waitable here; any
// other handle gives WAIT_FAILED with ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
