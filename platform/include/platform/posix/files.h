// Files and folders: GetTempPathW, CreateDirectoryW, CreateFileW,
// SetFilePointer, ReadFile, WriteFile, CloseHandle.
//
// Paths are DOS paths on the mapped drives (see dospath.h). Differences from
// Windows that callers may notice:
// - New files are created owner-only (0600), new folders owner-only (0700).
// - The last component of a path is never followed when it is a symbolic
//   link: the open fails with ERROR_ACCESS_DENIED.
// - Share modes are enforced with open-file-description locks, for read and
//   write access: they bind every handle of every process that uses these
//   calls, but not programs that open the file by other means.
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER (static_cast<DWORD>(0xFFFFFFFFu))

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// The temporary folder in DOS form, ending in '\': the first usable of $TMP,
// $TEMP, $TMPDIR (absolute host folders on a mapped drive), else /tmp.
// Returns its length without the terminator, or the size needed including
// the terminator when nBufferLength is too small (nothing written then).
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);

// Synchronous only: a non-null lpOverlapped gives ERROR_INVALID_PARAMETER.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               void* lpOverlapped);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              void* lpOverlapped);

// Closes any handle of the handle table (see handles.h).
BOOL CloseHandle(HANDLE hObject);
