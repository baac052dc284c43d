#include "platform/heap_tuning.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <memory>

namespace qz::platform {
namespace {

// Under a sanitizer the C library's heap is not the one in use: nothing to see.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QZ_REAL_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QZ_REAL_HEAP 0
#endif
#endif
#ifndef QZ_REAL_HEAP
#define QZ_REAL_HEAP 1
#endif

// A buffer the size of a large export comes from the heap, not from a mapping
// of its own, and its memory is still the process's after it is freed.
TEST(HeapTuningTest, LargeBuffersStayInTheHeap) {
  if (!QZ_REAL_HEAP) GTEST_SKIP() << "a sanitizer's allocator is in use";
  ASSERT_TRUE(KeepLargeBuffersInHeap());
  const size_t mapped_before = mallinfo2().hblks;
  {
    auto buffer = std::make_unique<char[]>(size_t{4} << 20);
    std::memset(buffer.get(), 1, size_t{4} << 20);
    EXPECT_EQ(mallinfo2().hblks, mapped_before);
  }
  EXPECT_GE(mallinfo2().fordblks, size_t{4} << 20);
}

}  // namespace
}  // namespace qz::platform
