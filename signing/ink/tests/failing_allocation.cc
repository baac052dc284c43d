/*
 * Replaces the global allocation functions so that operator new fails on demand: requests at or
 * above a per-thread threshold throw, others go to malloc, and the matching deletes end in free.
 * FailLargeAllocations sets the threshold and puts the old one back; the array and nothrow forms
 * end up in the plain one, so a single check covers them.
 */
#include "signing/ink/tests/failing_allocation.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

thread_local size_t g_fail_from = SIZE_MAX;
thread_local int g_failures = 0;

}  // namespace

namespace qz::ink {

FailLargeAllocations::FailLargeAllocations(size_t from_bytes)
    : previous_from_(g_fail_from), failures_at_start_(g_failures) {
  g_fail_from = from_bytes;
}

FailLargeAllocations::~FailLargeAllocations() {
  // Puts back the outer guard's threshold rather than SIZE_MAX, so guards may nest.
  g_fail_from = previous_from_;
}

int FailLargeAllocations::failures() const {
  return g_failures - failures_at_start_;
}

}  // namespace qz::ink

// The replaced forms; the aligned ones keep the library's own pair.
void* operator new(size_t size) {
  if (size >= g_fail_from) {
    ++g_failures;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, but operator new must return a non-null pointer.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) {
  return ::operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
