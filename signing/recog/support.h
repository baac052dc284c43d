// The recognition engine's own stand-ins for the few C-library routines it
// needs, plus its integer helpers, comparators, searches and sort. The engine
// calls no library, so every stage uses these; their exact results (for null
// pointers, at string ends, which of equal elements a search finds, where a
// sort leaves equal elements) are part of the engine's behaviour. None
// allocates.
#ifndef QZ_SIGNING_RECOG_SUPPORT_H_
#define QZ_SIGNING_RECOG_SUPPORT_H_

#include <cstdint>

namespace qz::recog {

// Two-element comparator: negative, zero or positive as `a` orders before,
// equal to or after `b`. Searches pass the key as `a`.
using RecogComparator = int (*)(const void* a, const void* b);

int32_t RecogFill(void* memory, int value, int32_t count);
int32_t RecogMove(void* destination, const void* source, int32_t count);
int RecogStrEqual(const char* a, const char* b);
int RecogStrNCompare(const char* a, const char* b, int32_t n);
int32_t RecogStrLen(const char* s);
char* RecogStrCopy(char* destination, const char* source);

// The first multiple of 4 at or above `address`; `skipped` (if given)
// receives the number of bytes passed over (0 to 3).
uint8_t* RecogAlign4(uint8_t* address, int32_t* skipped);

int32_t RecogWcsLen(const char16_t* s);
char16_t* RecogWcsCopy(char16_t* destination, const char16_t* source);
char16_t* RecogWcsAppend(char16_t* destination, const char16_t* source);
int RecogWcsCompare(const char16_t* a, const char16_t* b);
int RecogWcsNCompare(const char16_t* a, const char16_t* b, int32_t n);

int RecogCompareU32(const void* a, const void* b);
int RecogCompareU16(const void* a, const void* b);

int32_t RecogAbs(int32_t v);
int32_t RecogMax(int32_t a, int32_t b);
int32_t RecogMin(int32_t a, int32_t b);
int32_t RecogClamp(int32_t value, int32_t upper, int32_t lower);
void RecogSwap(int32_t* a, int32_t* b);
int32_t RecogRoundUp4(int32_t v);
int32_t RecogShiftLeft(int32_t value, int32_t count);
// Integer square root, rounded down, of 0 .. 2^30 - 1.
int32_t RecogIsqrt(int32_t v);
// Table approximation of sqrt(dx^2 + dy^2), exact within a few percent.
int32_t RecogApproxLength(int32_t dx, int32_t dy);

// On an array sorted for `compare`: the lowest index whose element equals
// `key`, or -1.
int32_t RecogBinarySearch(const void* key, const void* base, int32_t count, int32_t size, RecogComparator compare);
int32_t RecogLinearSearch(const void* key, const void* base, int32_t count, int32_t size, RecogComparator compare);
// In-place quicksort (selection sort on ranges of at most 8) into ascending
// order. Not stable: callers rely on the exact order it leaves equal
// elements in.
void RecogSort(void* base, int32_t count, int32_t size, RecogComparator compare);

// Standard CRC-32 (reflected 0xEDB88320, initial and final complement).
uint32_t RecogCrc32(const void* bytes, uint32_t length);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_SUPPORT_H_
