// The engine's own routines: exact results at the edges and the orders that
// later stages rely on.
#include "signing/recog/support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace qz::recog {
namespace {

TEST(RecogFillMoveTest, FillAndOverlappingMoves) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The value comes before the count, as in memset, and the count is returned; the byte after the
  // filled ones must stay as it was.
  EXPECT_EQ(RecogFill(bytes, 9, 3), 3);
  EXPECT_EQ(bytes[2], 9);
  EXPECT_EQ(bytes[3], 4);
  EXPECT_EQ(RecogFill(nullptr, 0, 3), 0);
  EXPECT_EQ(RecogFill(bytes, 0, 0), 0);

  uint8_t up[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The target starts inside the source, so the bytes have to be moved from the end. A plain
  // forward copy would read bytes it had already overwritten and leave 1, 2, 1, 2, 1, 2, 1, 8.
  EXPECT_EQ(RecogMove(up + 2, up, 5), 5);
  EXPECT_EQ(std::vector<uint8_t>(up, up + 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 8}));
  uint8_t down[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Here the target lies below the source and the danger is reversed: copying from the end would
  // spoil the source. The last three bytes are outside the target and keep 6, 7, 8.
  RecogMove(down, down + 2, 5);
  EXPECT_EQ(std::vector<uint8_t>(down, down + 8), (std::vector<uint8_t>{3, 4, 5, 6, 7, 6, 7, 8}));
  EXPECT_EQ(RecogMove(nullptr, down, 3), 0);
  EXPECT_EQ(RecogMove(down, nullptr, 3), 0);
}

TEST(RecogByteStringTest, EqualCompareLengthCopy) {
  struct Case {
    const char* a;
    const char* b;
    int equal;
  };
  // The result is no ordering: a differing byte gives 1 whichever side is larger. -1 means that
  // the first string ended first or that it alone is null, and two nulls are equal.
  for (const Case& c : std::vector<Case>{{"abc", "abc", 0},
                                         {"abc", "abd", 1},
                                         {"abd", "abc", 1},
                                         {"ab", "abc", -1},
                                         {"abc", "ab", 1},
                                         {nullptr, "a", -1},
                                         {nullptr, nullptr, 0},
                                         {"a", nullptr, 1}}) {
    // A null char pointer must not be streamed, so the message puts a word in its place.
    EXPECT_EQ(RecogStrEqual(c.a, c.b), c.equal) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
  }
  // Does not stop at a zero byte; stops after n - 1 agreeing bytes.
  EXPECT_EQ(RecogStrNCompare("a\0b", "a\0c", 3), 'b' - 'c');
  EXPECT_EQ(RecogStrNCompare("a\0b", "a\0c", 2), 0);
  // Bytes are compared unsigned: 0xFF - 0x01 = 0xFE, where signed chars would give -2.
  EXPECT_EQ(RecogStrNCompare("\xff", "\x01", 1), 0xFE);
  EXPECT_EQ(RecogStrNCompare("x", "y", 0), 0);
  // A null string gives 0 here, the same as equal strings, while RecogStrEqual tells null from
  // text.
  EXPECT_EQ(RecogStrNCompare(nullptr, "y", 1), 0);
  EXPECT_EQ(RecogStrLen("hello"), 5);
  EXPECT_EQ(RecogStrLen(nullptr), 0);
  // Filled with letters so that a missing terminator would show up as "abczzzz".
  char copy[8] = "zzzzzzz";
  EXPECT_EQ(RecogStrCopy(copy, "abc"), copy);
  EXPECT_STREQ(copy, "abc");
}

TEST(RecogAlignTest, SkipsToNextMultipleOfFour) {
  // The alignment makes `offset` equal the address modulo 4: offset 1 skips 3 bytes, offset 3
  // skips 1, and offset 0 skips none.
  alignas(4) uint8_t bytes[8];
  for (int offset = 0; offset < 4; ++offset) {
    // Starts at a value no skip can have, so offset 0 also proves that the 0 was written.
    int32_t skipped = -1;
    uint8_t* aligned = RecogAlign4(bytes + offset, &skipped);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 4, 0u);
    EXPECT_EQ(skipped, (4 - offset) % 4);
  }
}

TEST(RecogWideStringTest, LengthStopsAtLineFeedAndCompareOrders) {
  // A line feed ends the string just as the zero does.
  EXPECT_EQ(RecogWcsLen(u"AB\nC"), 2);
  EXPECT_EQ(RecogWcsLen(u"ABC"), 3);
  EXPECT_EQ(RecogWcsLen(nullptr), 0);
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int expected;
  };
  // A string that ends first ranks after the longer one, so "AB" comes behind "ABC", contrary to
  // dictionary order; code that looks words up in sorted lists must keep to this. Null ranks
  // before text, and codes compare unsigned, so 0xFF00 is above 'A'.
  for (const Case& c : std::vector<Case>{{u"AB", u"ABC", 1},
                                         {u"ABC", u"AB", -1},
                                         {u"AC", u"AB", 1},
                                         {u"AB", u"AC", -1},
                                         {u"AB", u"AB", 0},
                                         {u"\xFF00", u"A", 1},
                                         {nullptr, nullptr, 0},
                                         {nullptr, u"A", -1},
                                         {u"A", nullptr, 1}}) {
    EXPECT_EQ(RecogWcsCompare(c.a, c.b), c.expected);
  }
  EXPECT_EQ(RecogWcsNCompare(u"ABC", u"ABD", 2), 0);
  EXPECT_EQ(RecogWcsNCompare(u"AB", u"ABD", 2), 0);
  // Ending within the first n codes counts as a difference, with the shorter string again ranked
  // last; in the line before, both strings still agree when n is used up.
  EXPECT_EQ(RecogWcsNCompare(u"A", u"ABD", 2), 1);
  EXPECT_EQ(RecogWcsNCompare(u"A", u"B", -1), 0);

  char16_t buffer[16] = {};
  EXPECT_EQ(RecogWcsCopy(buffer, u"ab"), buffer);
  // Appending looks for the end of the text already there, so the copy before it must have written
  // its terminator.
  EXPECT_EQ(RecogWcsAppend(buffer, u"cd"), buffer);
  EXPECT_EQ(std::u16string(buffer), u"abcd");
  EXPECT_EQ(RecogWcsCopy(nullptr, u"x"), nullptr);
  EXPECT_EQ(RecogWcsAppend(buffer, nullptr), nullptr);
}

TEST(RecogIntegerTest, Helpers) {
  EXPECT_EQ(RecogAbs(-7), 7);
  EXPECT_EQ(RecogMax(3, -2), 3);
  EXPECT_EQ(RecogMin(3, -2), -2);
  // The upper bound comes before the lower one: the arguments are value, high, low.
  EXPECT_EQ(RecogClamp(5, 3, 1), 3);
  EXPECT_EQ(RecogClamp(0, 3, 1), 1);
  EXPECT_EQ(RecogClamp(2, 3, 1), 2);
  int32_t a = 1, b = 2;
  RecogSwap(&a, &b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(RecogRoundUp4(5), 8);
  EXPECT_EQ(RecogRoundUp4(8), 8);
  // The count is taken modulo 32, so 33 shifts by 1. The plain C++ operator leaves a count of 32
  // or more undefined.
  EXPECT_EQ(RecogShiftLeft(1, 33), 2);
  uint32_t x = 5, y = 7;
  EXPECT_EQ(RecogCompareU32(&x, &y), -1);
  EXPECT_EQ(RecogCompareU32(&y, &x), 1);
  EXPECT_EQ(RecogCompareU32(&x, &x), 0);
  uint16_t p = 3, q = 10;
  // This comparator returns the difference, 3 - 10, and not just -1, so callers may rely on its
  // sign alone.
  EXPECT_EQ(RecogCompareU16(&p, &q), -7);
}

TEST(RecogIsqrtTest, RoundsDownOverTheWholeDomain) {
  EXPECT_EQ(RecogIsqrt(0), 0);
  EXPECT_EQ(RecogIsqrt(15), 3);
  EXPECT_EQ(RecogIsqrt(16), 4);
  // The largest input of the domain: 32767 squared is 1073676289, still below 2^30 - 1, while
  // 32768 squared is 2^30.
  EXPECT_EQ(RecogIsqrt((1 << 30) - 1), 32767);
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    int32_t v = static_cast<int32_t>(rng() % (1u << 30));
    // Held in 64 bits so that squaring even a badly wrong result cannot overflow and hide the
    // error.
    int64_t r = RecogIsqrt(v);
    EXPECT_LE(r * r, v);
    EXPECT_GT((r + 1) * (r + 1), v);
  }
}

TEST(RecogApproxLengthTest, TableApproximation) {
  EXPECT_EQ(RecogApproxLength(3, 4), 5);
  // The true length is about 141.4, so the approximation is some 4 percent short; the exact 136
  // pins the table's values, not just its accuracy.
  EXPECT_EQ(RecogApproxLength(100, 100), 136);
  EXPECT_EQ(RecogApproxLength(-2, 1), 2);
  EXPECT_EQ(RecogApproxLength(0, -50), 50);
  for (int dx = -300; dx <= 300; dx += 7) {
    for (int dy = -300; dy <= 300; dy += 11) {
      double exact = std::hypot(dx, dy);
      // The fixed 2 leaves room for rounding at short lengths, where 5 percent is less than one
      // unit. 300 is a multiple of neither 7 nor 11, so the loops never hit an axis; the case (0,
      // -50) above covers that.
      EXPECT_NEAR(RecogApproxLength(dx, dy), exact, exact * 0.05 + 2) << dx << "," << dy;
    }
  }
}

TEST(RecogSearchTest, BinaryFindsLowestEqualIndex) {
  const uint32_t values[] = {1, 5, 5, 5, 9};
  uint32_t key = 5;
  // The middle element, index 2, already matches, so the search has to go on to the left to reach
  // index 1.
  EXPECT_EQ(RecogBinarySearch(&key, values, 5, 4, RecogCompareU32), 1);
  key = 4;
  EXPECT_EQ(RecogBinarySearch(&key, values, 5, 4, RecogCompareU32), -1);
  key = 9;
  EXPECT_EQ(RecogBinarySearch(&key, values, 5, 4, RecogCompareU32), 4);
  EXPECT_EQ(RecogBinarySearch(&key, values, 0, 4, RecogCompareU32), -1);
  EXPECT_EQ(RecogBinarySearch(nullptr, values, 5, 4, RecogCompareU32), -1);
  std::vector<uint32_t> many(1000);
  // Runs of seven equal values: 0 to 142, each starting at index 7 * k, with the last run only six
  // long.
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint32_t>(i / 7);
  for (uint32_t k = 0; k < 143; ++k) {
    EXPECT_EQ(RecogBinarySearch(&k, many.data(), 1000, 4, RecogCompareU32), static_cast<int32_t>(k * 7));
  }
  key = 5;
  EXPECT_EQ(RecogLinearSearch(&key, values, 5, 4, RecogCompareU32), 1);
  key = 6;
  EXPECT_EQ(RecogLinearSearch(&key, values, 5, 4, RecogCompareU32), -1);
  EXPECT_EQ(RecogLinearSearch(&key, values, 0, 4, RecogCompareU32), -1);
}

// Only `key` takes part in comparisons; `id` marks where an element came from, which makes the
// placement of equal keys visible.
struct Keyed {
  uint32_t key;
  uint32_t id;
};

int CompareKeys(const void* a, const void* b) {
  return RecogCompareU32(&static_cast<const Keyed*>(a)->key, &static_cast<const Keyed*>(b)->key);
}

// The sort's order written out from its description, for checking the exact
// placement of equal elements.
void ReferenceSort(std::vector<Keyed>& v, int32_t lo, int32_t hi) {
  auto less_eq = [&](int32_t i, int32_t j) { return v[i].key <= v[j].key; };
  auto greater_eq = [&](int32_t i, int32_t j) { return v[i].key >= v[j].key; };
  // Up to 8 elements are sorted by moving the largest to the end again and again. The strict
  // comparison picks the first of several equal maxima, so this part is not stable.
  if (hi - lo + 1 <= 8) {
    for (int32_t last = hi; last > lo; --last) {
      int32_t max = lo;
      for (int32_t i = lo + 1; i <= last; ++i) {
        if (v[i].key > v[max].key) max = i;
      }
      std::swap(v[max], v[last]);
    }
    return;
  }
  // The middle element becomes the pivot and waits at `lo` during the partition; for 9 elements
  // from 0 it is index 4.
  std::swap(v[lo + (hi - lo + 1) / 2], v[lo]);
  int32_t left = lo, right = hi + 1;
  for (;;) {
    // Both scans step over keys equal to the pivot, so those are not swapped, and each checks its
    // bound before reading an element.
    do ++left;
    while (left <= hi && less_eq(left, lo));
    do --right;
    while (right > lo && greater_eq(right, lo));
    if (right < left) break;
    std::swap(v[left], v[right]);
  }
  // Puts the pivot in its final place. Elements strictly between `right` and `left` equal it, so
  // neither part below includes them.
  std::swap(v[lo], v[right]);
  // The order in which the parts are sorted does not change the result.
  if (lo < right - 1) ReferenceSort(v, lo, right - 1);
  if (left < hi) ReferenceSort(v, left, hi);
}

// Traced by hand: A is the first maximum and swaps with C, giving C, B, A; then C swaps with B,
// giving B, C, A.
TEST(RecogSortTest, EqualKeysOfThreeLeaveBCA) {
  std::vector<Keyed> v = {{1, 'A'}, {1, 'B'}, {1, 'C'}};
  RecogSort(v.data(), 3, sizeof(Keyed), CompareKeys);
  EXPECT_EQ(v[0].id, 'B');
  EXPECT_EQ(v[1].id, 'C');
  EXPECT_EQ(v[2].id, 'A');
}

TEST(RecogSortTest, MatchesTheDescribedOrderForSmallAndLargeRanges) {
  std::mt19937 rng(11);
  // 8 and 9 lie on the two sides of the switch from the simple sort to partitioning.
  for (int n : {0, 1, 2, 5, 8, 9, 10, 17, 64, 257, 5000}) {
    // Two or five distinct keys force many ties, whose placement the ids then check; a million
    // leaves few.
    for (uint32_t key_range : {2u, 5u, 1000000u}) {
      std::vector<Keyed> v(n);
      for (int i = 0; i < n; ++i) v[i] = {static_cast<uint32_t>(rng() % key_range), static_cast<uint32_t>(i)};
      std::vector<Keyed> expected = v;
      if (n >= 2) ReferenceSort(expected, 0, n - 1);
      RecogSort(v.data(), n, sizeof(Keyed), CompareKeys);
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(v[i].key, expected[i].key) << n << " " << i;
        ASSERT_EQ(v[i].id, expected[i].id) << n << " " << i;
      }
      // Checks the keys without ReferenceSort, so a mistake made in both sorts would still be
      // noticed.
      EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](auto& a, auto& b) { return a.key < b.key; }));
    }
  }
}

TEST(RecogSortTest, SortedAndReversedInputsSortWithoutOverflowingTheStack) {
  for (bool reversed : {false, true}) {
    std::vector<uint32_t> v(100000);
    // Rising input runs from 0 to 99999 and falling input from 100000 to 1. With an end element as
    // pivot, ordered input would lose one element per step and could nest calls about 100000 deep.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint32_t>(reversed ? v.size() - i : i);
    RecogSort(v.data(), static_cast<int32_t>(v.size()), 4, RecogCompareU32);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  }
}

TEST(RecogCrc32Test, MatchesZlib) {
  // No bytes give 0, which is also the start value passed to zlib below.
  EXPECT_EQ(RecogCrc32("x", 0), 0u);
  std::mt19937 rng(3);
  // 31, 32 and 33 check the lengths just around a multiple of 32, and 1 and 2 the very short ones.
  for (uint32_t length : {1u, 2u, 31u, 32u, 33u, 1000u}) {
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(RecogCrc32(bytes.data(), length), crc32(0, bytes.data(), length)) << length;
  }
}

}  // namespace
}  // namespace qz::recog
