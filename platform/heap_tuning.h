// How the process's heap treats large buffers and threads. A reply or an
// image export allocates and frees a few buffers of one to a few MiB per
// request; the C library's defaults map each such buffer afresh and unmap it
// when freed, so every request pays the kernel for zeroed pages it touches
// once. Kept in the heap instead, the same memory serves the next request.
// And by default each new thread that allocates may get a heap of its own,
// 64 MiB of address space reserved: a session's few short threads would take
// hundreds of MiB of it, which a limit on the address space does not allow.
#ifndef QZ_PLATFORM_HEAP_TUNING_H_
#define QZ_PLATFORM_HEAP_TUNING_H_

#include <cstddef>

namespace qz::platform {

// Buffers below this size come from the heap, not from a mapping of their own.
inline constexpr size_t kHeapBufferLimit = size_t{16} << 20;
// Freed memory up to this much stays with the process instead of going back
// to the system at once.
inline constexpr size_t kHeapKeptFree = size_t{32} << 20;

// Heaps the process's threads share.
inline constexpr int kHeapArenas = 2;

// Applies the three limits to the process. Returns false where the C library
// refuses them (the heap then keeps its defaults).
bool KeepLargeBuffersInHeap();

}  // namespace qz::platform

#endif  // QZ_PLATFORM_HEAP_TUNING_H_
