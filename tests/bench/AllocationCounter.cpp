/*
 * Defines the C allocation functions for the whole executable. Each allocating one adds to a
 * shared counter and passes the request to the C library's __libc_ entry point, since calling the
 * plain name would lead back here.
 */
#include "AllocationCounter.h"

#include <errno.h>
#include <stddef.h>

#include <atomic>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {
std::atomic<std::uint64_t> g_allocations{0};
// Relaxed order is enough because the count guards no other data.
void Count() { g_allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

namespace qel::bench {
std::uint64_t Allocations() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace qel::bench

extern "C" {

void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  Count();
  return __libc_realloc(block, size);
}

void free(void* block) { __libc_free(block); }

void* memalign(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  // A refused alignment, such as 4 with 8-byte pointers, isn't counted.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  Count();
  void* block = __libc_memalign(alignment, size);
  // The error is the return value, and the attempt stays counted.
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

}  // extern "C"
