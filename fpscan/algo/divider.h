// Exact integer division by a divisor that is known only at run time but
// used for many numerators: one multiplication and one shift in place of a
// division instruction, with the same truncated quotient.
#ifndef QZ_FPSCAN_ALGO_DIVIDER_H_
#define QZ_FPSCAN_ALGO_DIVIDER_H_

#include <bit>
#include <cstdint>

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

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_DIVIDER_H_
