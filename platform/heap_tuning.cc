/*
 * Sets three malloc limits for the whole process; each call is made even when an earlier one was
 * refused.
 */
#include "platform/heap_tuning.h"

#include <malloc.h>

namespace qz::platform {

bool KeepLargeBuffersInHeap() {
  const bool mapped = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBufferLimit)) == 1;
  const bool trimmed = ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapKeptFree)) == 1;
  const bool arenas = ::mallopt(M_ARENA_MAX, kHeapArenas) == 1;
  return mapped && trimmed && arenas;
}

}  // namespace qz::platform
