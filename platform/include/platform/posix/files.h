// Files and folders: GetTempPathW, CreateDirectoryW, CreateFileW, SetFilePointer, WriteFile, CloseHandle.
// (being written)
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"
