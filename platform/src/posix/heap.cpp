// The process heap over malloc. Each block carries a small header with its
// size and a tag, so HeapSize works and a double or foreign free is refused
// instead of corrupting memory.
#include "platform/posix/heap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/posix/errors.h"

namespace {

// Serves Windows heap calls from malloc, with a header placed directly before the memory the
// caller sees. HeapAlloc fills in the header, and HeapFree and HeapSize step back to it and check
// its tag. Atomic counters track allocations and live blocks, and two switches let a caller make
// allocations fail on purpose.
constexpr std::uint64_t kLiveTag = 0x51454C48454150ULL;  // block in use
constexpr std::uint64_t kFreeTag = 0x46524545444DULL;     // block given back

// The alignment makes the header's size a multiple of the strictest basic alignment, so the memory
// right after it is aligned for any ordinary type.
struct alignas(std::max_align_t) BlockHeader {
  std::uint64_t tag;
  SIZE_T size;
};

struct ProcessHeap {
  int unused;
};
// Only the address is used, as the one valid heap handle.
ProcessHeap g_processHeap;

std::atomic<long> g_failAfter{-1};
std::atomic<bool> g_failAll{false};
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_live{0};

bool InjectedFailure() {
  if (g_failAll.load(std::memory_order_relaxed)) return true;
  long remaining = g_failAfter.load(std::memory_order_relaxed);
  while (remaining >= 0) {
    // Each call claims one count, even with several threads. After FailAfter(2), two calls succeed
    // while the counter goes 2, 1, 0; the third sees 0, fails and leaves -1. A lost exchange
    // reloads `remaining` and tries again.
    if (g_failAfter.compare_exchange_weak(remaining, remaining - 1, std::memory_order_relaxed)) {
      return remaining == 0;  // this call is the chosen one; the counter is now -1 (off)
    }
  }
  return false;
}

bool IsProcessHeap(HANDLE heap) { return heap == static_cast<HANDLE>(&g_processHeap); }

BlockHeader* HeaderOf(LPCVOID mem) {
  return reinterpret_cast<BlockHeader*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(mem)) -
                                        sizeof(BlockHeader));
}

}  // namespace

HANDLE GetProcessHeap() { return static_cast<HANDLE>(&g_processHeap); }

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  if (!IsProcessHeap(hHeap)) return nullptr;
  // Without this, adding the header could wrap round and allocate a tiny block for a huge request.
  if (dwBytes > std::numeric_limits<SIZE_T>::max() - sizeof(BlockHeader)) return nullptr;
  // Comes after the argument checks, so a rejected call does not use up a count.
  if (InjectedFailure()) return nullptr;
  void* raw = (dwFlags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, sizeof(BlockHeader) + dwBytes)
                                                : std::malloc(sizeof(BlockHeader) + dwBytes);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->tag = kLiveTag;
  header->size = dwBytes;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_live.fetch_add(1, std::memory_order_relaxed);
  // The caller gets the address just past the header; a request for 0 bytes still gives a non-null
  // pointer.
  return header + 1;
}

BOOL HeapFree(HANDLE hHeap, DWORD /*dwFlags*/, LPVOID lpMem) {
  if (!IsProcessHeap(hHeap)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpMem == nullptr) return TRUE;
  // `lpMem` must be the exact pointer HeapAlloc returned, as the header is found by a fixed step
  // back.
  BlockHeader* header = HeaderOf(lpMem);
  if (header->tag != kLiveTag) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  header->tag = kFreeTag;
  std::free(header);
  g_live.fetch_sub(1, std::memory_order_relaxed);
  return TRUE;
}

SIZE_T HeapSize(HANDLE hHeap, DWORD /*dwFlags*/, LPCVOID lpMem) {
  constexpr auto kFailed = static_cast<SIZE_T>(-1);
  if (!IsProcessHeap(hHeap) || lpMem == nullptr) return kFailed;
  const BlockHeader* header = HeaderOf(lpMem);
  // Gives the size requested, without the header. No real block can have the failure value as its
  // size, because HeapAlloc refuses requests that large.
  return header->tag == kLiveTag ? header->size : kFailed;
}

namespace qel::platform::heap {

// Any negative n turns the countdown off; 0 makes the next allocation fail.
void FailAfter(long n) { g_failAfter.store(n < 0 ? -1 : n, std::memory_order_relaxed); }
void FailAll(bool fail) { g_failAll.store(fail, std::memory_order_relaxed); }
std::uint64_t AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }
std::uint64_t LiveBlocks() { return g_live.load(std::memory_order_relaxed); }

}  // namespace qel::platform::heap
