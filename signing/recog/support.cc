/*
 * Supplies the recogniser's own memory, string, integer, search, sort and checksum routines. They
 * keep no state between calls and allocate nothing, so callers provide all buffers with enough
 * room. Several differ from their standard counterparts in how they treat null, string ends or the
 * sign of the result, so they cannot be swapped for library calls unchecked. The searches and the
 * sort work on raw elements of `size` bytes through a caller's comparator.
 */
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

uint8_t* Element(void* base, int32_t index, int32_t size) {
  // The product is formed in 64 bits so that a large array does not overflow the index
  // calculation.
  return static_cast<uint8_t*>(base) + static_cast<int64_t>(index) * size;
}

void SwapBytes(uint8_t* a, uint8_t* b, int32_t size) {
  if (a == b) return;
  for (int32_t i = 0; i < size; ++i) {
    uint8_t t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

constexpr int32_t kSelectionSortLimit = 8;
constexpr int kSortStackDepth = 30;

}  // namespace

int32_t RecogFill(void* memory, int value, int32_t count) {
  if (memory == nullptr || count < 1) return 0;
  auto* p = static_cast<uint8_t*>(memory);
  for (int32_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(value);
  return count;
}

int32_t RecogMove(void* destination, const void* source, int32_t count) {
  if (destination == nullptr || source == nullptr) return 0;
  if (count < 1) return count;
  auto* d = static_cast<uint8_t*>(destination);
  const auto* s = static_cast<const uint8_t*>(source);
  // The direction makes overlapping ranges work. Moving 4 bytes up by one must start at the end,
  // since a forward copy would repeat the first byte throughout.
  if (d < s) {
    for (int32_t i = 0; i < count; ++i) d[i] = s[i];
  } else if (d > s) {
    for (int32_t i = count; i-- > 0;) d[i] = s[i];
  }
  return count;
}

// Zero means equal. Other results give no ordering: "abc" against "abd" answers 1 in both
// directions, and -1 means that `a` is null or ended first.
int RecogStrEqual(const char* a, const char* b) {
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  if (*a == *b) return 0;
  return *a == 0 ? -1 : 1;
}

int RecogStrNCompare(const char* a, const char* b, int32_t n) {
  if (a == nullptr || b == nullptr || n == 0) return 0;
  const auto* x = reinterpret_cast<const uint8_t*>(a);
  const auto* y = reinterpret_cast<const uint8_t*>(b);
  int32_t i = 0;
  while (i < n - 1 && x[i] == y[i]) ++i;
  return static_cast<int>(x[i]) - static_cast<int>(y[i]);
}

int32_t RecogStrLen(const char* s) {
  if (s == nullptr) return 0;
  int32_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

char* RecogStrCopy(char* destination, const char* source) {
  if (destination == nullptr || source == nullptr) return destination;
  int32_t i = 0;
  do {
    destination[i] = source[i];
  } while (source[i++] != 0);
  return destination;
}

uint8_t* RecogAlign4(uint8_t* address, int32_t* skipped) {
  // The outer mask turns a skip of 4 into 0 for an aligned address; an address ending in 1 skips
  // 3. The caller must take the skipped bytes off its remaining size.
  int32_t skip = static_cast<int32_t>((4 - (reinterpret_cast<uintptr_t>(address) & 3)) & 3);
  if (skipped != nullptr) *skipped = skip;
  return address + skip;
}

int32_t RecogWcsLen(const char16_t* s) {
  if (s == nullptr) return 0;
  int32_t n = 0;
  while (s[n] != 0 && s[n] != u'\n') ++n;
  return n;
}

char16_t* RecogWcsCopy(char16_t* destination, const char16_t* source) {
  if (destination == nullptr || source == nullptr) return nullptr;
  int32_t i = 0;
  for (; source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

char16_t* RecogWcsAppend(char16_t* destination, const char16_t* source) {
  if (destination == nullptr || source == nullptr) return nullptr;
  char16_t* end = destination;
  while (*end != 0) ++end;
  RecogWcsCopy(end, source);
  return destination;
}

int RecogWcsNCompare(const char16_t* a, const char16_t* b, int32_t n) {
  if (n < 0) return 0;
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  for (int32_t i = 0;; ++i) {
    bool a_ended = i >= n || a[i] == 0;
    bool b_ended = i >= n || b[i] == 0;
    if (a_ended && b_ended) return 0;
    // The string that ends first ranks higher: "ab" against "abc" answers 1, the reverse of
    // `wcscmp`. A null `a` ranks lower instead.
    if (a_ended) return 1;
    if (b_ended) return -1;
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
}

int RecogWcsCompare(const char16_t* a, const char16_t* b) {
  return RecogWcsNCompare(a, b, INT32_MAX);
}

int RecogCompareU32(const void* a, const void* b) {
  uint32_t x = *static_cast<const uint32_t*>(a);
  uint32_t y = *static_cast<const uint32_t*>(b);
  // Compared rather than subtracted, because the difference of two 32-bit values may not fit an
  // `int`; 16-bit differences below always do.
  return x > y ? 1 : (x == y ? 0 : -1);
}

int RecogCompareU16(const void* a, const void* b) {
  return static_cast<int>(*static_cast<const uint16_t*>(a)) - static_cast<int>(*static_cast<const uint16_t*>(b));
}

int32_t RecogAbs(int32_t v) {
  // Negating as unsigned avoids signed overflow; INT32_MIN comes back unchanged and still
  // negative.
  return v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
}
int32_t RecogMax(int32_t a, int32_t b) {
  return a > b ? a : b;
}
int32_t RecogMin(int32_t a, int32_t b) {
  return a < b ? a : b;
}
// The upper bound comes before the lower one in the argument list.
int32_t RecogClamp(int32_t value, int32_t upper, int32_t lower) {
  if (value > upper) return upper;
  if (value < lower) return lower;
  return value;
}
void RecogSwap(int32_t* a, int32_t* b) {
  int32_t t = *a;
  *a = *b;
  *b = t;
}
int32_t RecogRoundUp4(int32_t v) {
  return static_cast<int32_t>((static_cast<uint32_t>(v) + 3u) & ~3u);
}
int32_t RecogShiftLeft(int32_t value, int32_t count) {
  // Only the low five bits of the count matter, so a shift by 32 leaves the value as it is.
  return static_cast<int32_t>(static_cast<uint32_t>(value) << (static_cast<uint32_t>(count) & 31u));
}

int32_t RecogIsqrt(int32_t v) {
  uint32_t rest = static_cast<uint32_t>(v);
  uint32_t root = 0;
  // Finds the root one binary digit at a time, rounding down. For 10, bit 4 leaves rest 6 and root
  // 4, then bit 1 leaves rest 1 and root 3. Starting at 2^28 yields 15 digits, so inputs from 2^30
  // up answer 32,767.
  for (uint32_t bit = 1u << 28; bit != 0; bit >>= 2) {
    if (rest >= root + bit) {
      rest -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
  }
  return static_cast<int32_t>(root);
}

int32_t RecogApproxLength(int32_t dx, int32_t dy) {
  static constexpr int32_t kScale[16] = {128, 128, 128, 130, 131, 134, 136, 139,
                                         143, 146, 150, 155, 160, 164, 170, 175};
  int64_t a = dx < 0 ? -int64_t{dx} : dx;
  int64_t b = dy < 0 ? -int64_t{dy} : dy;
  int64_t m = a > b ? a : b;
  int64_t s = a > b ? b : a;
  // Returning here also keeps a zero length out of the division below.
  if (m < 3) return static_cast<int32_t>(m);
  // The ratio of the short side to the long one, in sixteenths, picks a scale in 1/128 units. For
  // 3 and 4 the index is 12, and 160 * 4 / 128 gives 5. Equal sides would give 16, hence the cap
  // at 15.
  int64_t i = ((s * 256) / m) >> 4;
  if (i > 15) i = 15;
  return static_cast<int32_t>((kScale[i] * m) >> 7);
}

// The array must be ascending under `compare`, which gets the key as its first argument.
int32_t RecogBinarySearch(const void* key, const void* base, int32_t count, int32_t size, RecogComparator compare) {
  if (key == nullptr || base == nullptr || compare == nullptr) return -1;
  void* array = const_cast<void*>(base);
  int32_t lo = 0;
  int32_t hi = count - 1;
  while (lo <= hi) {
    int32_t mid = static_cast<int32_t>((int64_t{lo} + hi) / 2);
    int c = compare(key, Element(array, mid, size));
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      while (mid > 0 && compare(key, Element(array, mid - 1, size)) == 0) --mid;
      return mid;
    }
  }
  return -1;
}

int32_t RecogLinearSearch(const void* key, const void* base, int32_t count, int32_t size, RecogComparator compare) {
  if (key == nullptr || base == nullptr || compare == nullptr || count <= 0) return -1;
  void* array = const_cast<void*>(base);
  for (int32_t i = 0; i < count; ++i) {
    if (compare(key, Element(array, i, size)) == 0) return i;
  }
  return -1;
}

// Quicksort with its own stack instead of recursion, finishing ranges of up to 8 elements by
// selection sort. Equal elements may change their order.
void RecogSort(void* base, int32_t count, int32_t size, RecogComparator compare) {
  if (base == nullptr || compare == nullptr || count < 2 || size <= 0) return;
  auto at = [&](int32_t i) { return Element(base, i, size); };
  int32_t stack_lo[kSortStackDepth];
  int32_t stack_hi[kSortStackDepth];
  int depth = 0;
  int32_t lo = 0;
  int32_t hi = count - 1;
  for (;;) {
    int32_t n = hi - lo + 1;
    if (n <= kSelectionSortLimit) {
      for (int32_t last = hi; last > lo; --last) {
        int32_t max = lo;
        for (int32_t i = lo + 1; i <= last; ++i) {
          if (compare(at(i), at(max)) > 0) max = i;
        }
        SwapBytes(at(max), at(last), size);
      }
    } else {
      // The middle element becomes the pivot and waits at `lo`, which keeps already sorted input
      // from splitting badly.
      SwapBytes(at(lo + n / 2), at(lo), size);
      int32_t left = lo;
      int32_t right = hi + 1;
      for (;;) {
        do {
          // Both scans pass over elements equal to the pivot, so a range of equal elements is
          // finished in one pass.
          ++left;
        } while (left <= hi && compare(at(left), at(lo)) <= 0);
        do {
          --right;
        } while (right > lo && compare(at(right), at(lo)) >= 0);
        if (right < left) break;
        SwapBytes(at(left), at(right), size);
      }
      // `right` now marks the last element below the pivot, or `lo` itself, so this swap puts the
      // pivot in its final place and neither part includes it.
      SwapBytes(at(lo), at(right), size);
      // The larger part is stacked and the smaller one sorted next. The working range thus at
      // least halves with each push, so 30 stack places suffice for any `int32_t` count and the
      // depth checks never drop a range.
      if (right - lo - 1 >= hi - left) {
        if (lo + 1 < right && depth < kSortStackDepth) {
          stack_lo[depth] = lo;
          stack_hi[depth++] = right - 1;
        }
        if (left < hi) {
          lo = left;
          continue;
        }
      } else {
        if (left < hi && depth < kSortStackDepth) {
          stack_lo[depth] = left;
          stack_hi[depth++] = hi;
        }
        if (lo + 1 < right) {
          hi = right - 1;
          continue;
        }
      }
    }
    if (depth == 0) return;
    --depth;
    lo = stack_lo[depth];
    hi = stack_hi[depth];
  }
}

// The common reflected CRC-32, as used by zlib, taken 4 bits at a time with a 16-entry table. Each
// call starts afresh, so the result of one block cannot be passed on to the next.
uint32_t RecogCrc32(const void* bytes, uint32_t length) {
  static constexpr uint32_t kNibbleTable[16] = {0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4,
                                                0x4DB26158, 0x5005713C, 0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C,
                                                0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C};
  if (bytes == nullptr || length == 0) return 0;
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) {
    crc ^= p[i];
    // The low half of the byte goes first, as the reflected form requires; the second step handles
    // the high half.
    crc = (crc >> 4) ^ kNibbleTable[crc & 15];
    crc = (crc >> 4) ^ kNibbleTable[crc & 15];
  }
  return ~crc;
}

}  // namespace qz::recog
