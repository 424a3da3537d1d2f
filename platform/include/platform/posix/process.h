// The process and its module: GetModuleFileNameW/A, GetModuleHandleW,
// GetCurrentProcessId, GetCurrentThreadId.
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

// The process module: null, or the file name of the executable (any case).
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

// The executable's path in DOS form. Too small a buffer: nSize-1 characters
// and a terminator are written, nSize is returned and the last error is
// ERROR_INSUFFICIENT_BUFFER. Any module other than the process's own gives 0
// and ERROR_MOD_NOT_FOUND. The A form uses the ANSI code page (CP_ACP).
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

DWORD GetCurrentProcessId();
// The kernel's id of the calling thread.
DWORD GetCurrentThreadId();
