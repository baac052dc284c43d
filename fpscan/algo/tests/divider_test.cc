#include "fpscan/algo/divider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>

namespace qz::fpalgo {
namespace {

// Divisors of every size (window counts, the weighting divisor, powers of two
// and their neighbours, the largest), each against the numerators round its
// multiples and at the ends of the range, and random ones.
TEST(DividerTest, GivesTheTruncatedQuotientForEveryNumeratorBelow2To31) {
  std::mt19937 rng(3);
  const uint32_t limit = Divider::kNumeratorLimit;
  for (uint32_t d : {1u,    2u,    3u,    7u,    9u,     25u,     30u,       100u,     625u,      900u,
                     1089u, 4095u, 4096u, 4097u, 66049u, 112211u, 16777215u, 1u << 30, limit - 1, limit}) {
    const Divider divide(d);
    auto check = [&](uint64_t n) {
      if (n < limit) {
        ASSERT_EQ(divide(static_cast<uint32_t>(n)), n / d) << n << " / " << d;
      }
    };
    for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{limit} - 1}) check(n);
    for (uint64_t k : {uint64_t{1}, uint64_t{2}, uint64_t{limit / d} - 1, uint64_t{limit / d}}) {
      for (int64_t off = -1; off <= 1; ++off) check(k * d + off);
    }
    for (int i = 0; i < 2000; ++i) check(rng() % limit);
  }
}

}  // namespace
}  // namespace qz::fpalgo
