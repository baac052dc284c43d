#include "platform/heap_tuning.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

long AddressSpaceKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmSize:" && status >> value) return value;
  }
  return 0;
}

// Threads that allocate share the heaps: they reserve their stacks, not a
// heap of 64 MiB of address space each, which an address-space limit would
// soon refuse.
TEST(HeapTuningTest, ThreadsShareTheHeaps) {
  if (!QZ_REAL_HEAP) GTEST_SKIP() << "a sanitizer's allocator is in use";
  ASSERT_TRUE(KeepLargeBuffersInHeap());
  constexpr int kThreads = 8;
  const long before = AddressSpaceKiB();
  long during = 0;
  std::latch allocated(kThreads), measured(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      auto buffer = std::make_unique<char[]>(1000);
      buffer[0] = 1;
      allocated.count_down();
      measured.wait();
    });
  }
  allocated.wait();
  during = AddressSpaceKiB();
  measured.count_down();
  for (std::thread& t : threads) t.join();
  // Their stacks, and at most one shared heap of 64 MiB more than before.
  rlimit stack{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
  const long stack_kib = stack.rlim_cur == RLIM_INFINITY ? 8192 : static_cast<long>(stack.rlim_cur / 1024);
  EXPECT_LT(during - before, kThreads * (stack_kib + 64) + 2 * 64 * 1024)
      << "KiB of address space for " << kThreads << " threads";
}

}  // namespace
}  // namespace qz::platform
