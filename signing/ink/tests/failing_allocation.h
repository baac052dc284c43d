// A seam for tests of what the ink engine does when memory runs out. The test
// binary that links failing_allocation.cc has its global operator new and
// delete replaced (malloc and free underneath): while a FailLargeAllocations
// lives, every operator new on its thread of at least its size throws
// std::bad_alloc, as it would with the address space used up.
#ifndef QZ_SIGNING_INK_TESTS_FAILING_ALLOCATION_H_
#define QZ_SIGNING_INK_TESTS_FAILING_ALLOCATION_H_

#include <cstddef>

namespace qz::ink {

class FailLargeAllocations {
 public:
  explicit FailLargeAllocations(size_t from_bytes);
  ~FailLargeAllocations();
  FailLargeAllocations(const FailLargeAllocations&) = delete;
  FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;

  // The allocations refused on this thread since construction.
  int failures() const;

 private:
  size_t previous_from_;
  int failures_at_start_;
};

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_TESTS_FAILING_ALLOCATION_H_
