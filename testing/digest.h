// A 64-bit FNV-1a digest for tests that pin results to values taken from an
// earlier build: bytes and integers go in, one number comes out, and a change
// in any byte fed in changes it (with overwhelming likelihood).
#ifndef QZ_TESTING_DIGEST_H_
#define QZ_TESTING_DIGEST_H_

#include <cstdint>
#include <span>

namespace qz::testing {

class Digest {
 public:
  Digest& Add(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) value_ = (value_ ^ b) * kPrime;
    return *this;
  }

  // The value's 8 bytes, low first, so that 1 and 256 differ from 1, 0.
  Digest& Add(int64_t value) {
    for (int i = 0; i < 8; ++i)
      value_ = (value_ ^ static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i))) * kPrime;
    return *this;
  }

  uint64_t value() const { return value_; }

 private:
  static constexpr uint64_t kPrime = 0x100000001b3;
  uint64_t value_ = 0xcbf29ce484222325;
};

}  // namespace qz::testing

#endif  // QZ_TESTING_DIGEST_H_
