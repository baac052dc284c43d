// Exact integer division without a division instruction: by a divisor that
// is known only at run time but used for many numerators (one multiplication
// and one shift), and for quotients known to be small (a few comparisons).
// Both give the truncated quotient.
#ifndef QZ_FPSCAN_ALGO_DIVIDER_H_
#define QZ_FPSCAN_ALGO_DIVIDER_H_

#include <bit>
#include <cstdint>
#include <type_traits>

namespace qz::fpalgo {

// For every numerator below 2^31, Divider(d)(n) == n / d. With l = ceil(log2 d)
// and m = ceil(2^(31 + l) / d), n * m / 2^(31 + l) exceeds n / d by less than
// n / 2^(31 + l) < 1 / d, which never carries the quotient past the next whole
// number; n * m stays below 2^64.
class Divider {
 public:
  Divider() = default;                // divides by 1
  explicit Divider(uint32_t divisor)  // divisor >= 1
      : shift_(31 + static_cast<uint32_t>(std::bit_width(divisor - 1))),
        multiplier_(((uint64_t{1} << shift_) + divisor - 1) / divisor) {}

  static constexpr uint32_t kNumeratorLimit = uint32_t{1} << 31;

  uint32_t operator()(uint32_t numerator) const {
    return static_cast<uint32_t>((uint64_t{numerator} * multiplier_) >> shift_);
  }

 private:
  uint32_t shift_ = 31;
  uint64_t multiplier_ = uint64_t{1} << 31;
};

// n / d for n >= 0 and d > 0 whose quotient is below 2^kBits, by kBits
// comparisons of n with multiples of d (no division); n + (d << (kBits - 1))
// must fit the unsigned form of Int.
template <typename Int, int kBits>
inline Int SmallQuotient(Int n, Int d) {
  using Unsigned = std::make_unsigned_t<Int>;
  const auto target = static_cast<Unsigned>(n), divisor = static_cast<Unsigned>(d);
  Unsigned quotient = 0, reached = 0;
#pragma GCC unroll 8
  for (int step = kBits - 1; step >= 0; --step) {
    const Unsigned next = reached + (divisor << step);
    const bool fits = next <= target;
    reached = fits ? next : reached;
    quotient |= static_cast<Unsigned>(fits) << step;
  }
  return static_cast<Int>(quotient);
}

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_DIVIDER_H_
