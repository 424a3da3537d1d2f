// Process heap: GetProcessHeap, HeapAlloc, HeapFree, HeapSize, with failure
// injection and counters for tests and benchmarks.
#pragma once

#include <cstdint>

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004  // accepted and ignored: failures return null
#define HEAP_ZERO_MEMORY 0x00000008

HANDLE GetProcessHeap();
// A block of dwBytes (zeroed with HEAP_ZERO_MEMORY); 0 bytes gives a valid,
// unique block. Null on failure, leaving the last error untouched.
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// TRUE for a block of this heap or null; FALSE with ERROR_INVALID_PARAMETER
// for a pointer that is not a live block, ERROR_INVALID_HANDLE for another heap.
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
// The requested size of the block; (SIZE_T)-1 for anything else.
SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);

namespace qel::platform::heap {

// The n-th HeapAlloc from now fails (0: the very next one), once; -1 turns it off.
void FailAfter(long n);
// While true, every HeapAlloc fails.
void FailAll(bool fail);
// Successful HeapAlloc calls since the process started.
std::uint64_t AllocationCount();
// Blocks allocated and not yet freed.
std::uint64_t LiveBlocks();

}  // namespace qel::platform::heap
