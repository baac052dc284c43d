// Seeded byte-level mutations of sample inputs, for tests that feed parsers
// hostile data deterministically (the same seed always gives the same inputs).
#ifndef QZ_TESTING_MUTATOR_H_
#define QZ_TESTING_MUTATOR_H_

#include <cstdint>
#include <random>
#include <vector>

namespace qz::testing {

class Mutator {
 public:
  explicit Mutator(uint64_t seed) : rng_(seed) {}

  // Returns a copy of `sample` with a few random edits: flipped bits, bytes set
  // to boundary values, truncation, duplicated or deleted runs, random tails.
  std::vector<uint8_t> Mutate(const std::vector<uint8_t>& sample);

  // Returns up to `max_size` uniformly random bytes.
  std::vector<uint8_t> RandomBytes(size_t max_size);

 private:
  size_t Below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::mt19937_64 rng_;
};

}  // namespace qz::testing

#endif  // QZ_TESTING_MUTATOR_H_
