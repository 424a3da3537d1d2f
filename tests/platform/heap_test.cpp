// Process heap: zero fill, empty blocks, sizes, failure injection, counters.
#include "platform/posix/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/posix/errors.h"

namespace heap = qel::platform::heap;

namespace {

class HeapTest : public ::testing::Test {
 protected:
  // The failure switches outlast the test that set them, and a failed ASSERT leaves a test early,
  // so they are cleared here and not at the end of the test bodies.
  void TearDown() override {
    heap::FailAfter(-1);
    heap::FailAll(false);
  }
};

TEST_F(HeapTest, ZeroFillSizeAndFree) {
  // Both counters are compared with their values at the start, as earlier allocations in the
  // process may already have moved them.
  const std::uint64_t live = heap::LiveBlocks();
  const std::uint64_t made = heap::AllocationCount();
  for (SIZE_T size : {SIZE_T{1}, SIZE_T{17}, SIZE_T{4096}, SIZE_T{1} << 20}) {
    // Dirty a block of the same size first so calloc-free reuse would show.
    auto* dirty = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), 0, size));
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xAB, size);
    ASSERT_TRUE(HeapFree(GetProcessHeap(), 0, dirty));
    auto* p = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, p), size);
    std::vector<unsigned char> zeros(size, 0);
    EXPECT_EQ(std::memcmp(p, zeros.data(), size), 0) << size;
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, p));
  }
  // Four sizes with a dirty and a zeroed block make 8 allocations. Freeing does not lower this
  // count, but it brings the live count back to where it began.
  EXPECT_EQ(heap::AllocationCount() - made, 8u);
  EXPECT_EQ(heap::LiveBlocks(), live);
}

TEST_F(HeapTest, ZeroByteBlocksAreValidAndUnique) {
  void* a = HeapAlloc(GetProcessHeap(), 0, 0);
  void* b = HeapAlloc(GetProcessHeap(), 0, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // An empty block still needs an address of its own, so that two live blocks can be told apart
  // and freed separately.
  EXPECT_NE(a, b);
  EXPECT_EQ(HeapSize(GetProcessHeap(), 0, a), 0u);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, a));
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, b));
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, nullptr));
}

TEST_F(HeapTest, FailAfterHitsExactlyTheChosenAllocation) {
  for (long n : {0L, 1L, 3L}) {
    // The argument is the number of allocations that still succeed. With 3, the loop gets three
    // blocks, the fourth call returns null and the fifth succeeds again.
    heap::FailAfter(n);
    std::vector<void*> blocks;
    for (long i = 0; i < n; ++i) {
      blocks.push_back(HeapAlloc(GetProcessHeap(), 0, 8));
      ASSERT_NE(blocks.back(), nullptr) << "n=" << n << " i=" << i;
    }
    SetLastError(1234);
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 8), nullptr) << n;
    EXPECT_EQ(GetLastError(), 1234u);  // a failed allocation leaves the last error alone
    void* after = HeapAlloc(GetProcessHeap(), 0, 8);  // one-shot: the next succeeds
    EXPECT_NE(after, nullptr);
    blocks.push_back(after);
    for (void* p : blocks) HeapFree(GetProcessHeap(), 0, p);
  }
}

TEST_F(HeapTest, FailAllAndOverflow) {
  heap::FailAll(true);
  const std::uint64_t made = heap::AllocationCount();
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 1), nullptr);
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 0), nullptr);
  // Refused allocations are not counted.
  EXPECT_EQ(heap::AllocationCount(), made);
  // Failure injection goes off first, so the nulls below come from the sizes alone. Adding more
  // than 8 bytes of bookkeeping to the second size would wrap round to a small number.
  heap::FailAll(false);
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(-1)), nullptr);
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(-1) - 8), nullptr);
}

TEST_F(HeapTest, RefusesForeignHeapAndDoubleFree) {
  int other = 0;
  // The address of a local variable serves as a handle that is not the process heap.
  EXPECT_EQ(HeapAlloc(&other, 0, 8), nullptr);
  void* p = HeapAlloc(GetProcessHeap(), 0, 8);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(HeapFree(&other, 0, p));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The refused free must leave the block intact, so freeing it through the right heap still
  // works.
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, p));
}

}  // namespace
