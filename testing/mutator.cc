/*
 * Draws its choices from one seeded generator, so a result depends on the seed and on the calls
 * made before it. Mutate copies a sample and applies one to eight edits, each working on the
 * result of the one before, and takes its random tails from RandomBytes. Edits that need an
 * existing byte do nothing once the data is empty.
 */
#include "testing/mutator.h"

#include <algorithm>

namespace qz::testing {

std::vector<uint8_t> Mutator::RandomBytes(size_t max_size) {
  std::vector<uint8_t> out(Below(max_size + 1));
  for (auto& b : out) b = static_cast<uint8_t>(Below(256));
  return out;
}

std::vector<uint8_t> Mutator::Mutate(const std::vector<uint8_t>& sample) {
  static constexpr uint8_t kInteresting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, 0x20, 0x10};
  std::vector<uint8_t> out = sample;
  const size_t edits = 1 + Below(8);
  for (size_t i = 0; i < edits; ++i) {
    switch (Below(6)) {
      case 0:
        if (!out.empty()) out[Below(out.size())] ^= static_cast<uint8_t>(1u << Below(8));
        break;
      case 1:
        if (!out.empty()) out[Below(out.size())] = kInteresting[Below(sizeof(kInteresting))];
        break;
      case 2:
        out.resize(Below(out.size() + 1));
        break;
      case 3:
        if (!out.empty()) {
          size_t from = Below(out.size());
          // The run is 1 to 64 bytes, cut at the end of the data: with 10 bytes and from = 7 it
          // has at most 3.
          size_t len = std::min<size_t>(1 + Below(64), out.size() - from);
          // The run is copied first because a vector cannot insert a range of its own elements.
          std::vector<uint8_t> run(out.begin() + from, out.begin() + from + len);
          out.insert(out.begin() + Below(out.size() + 1), run.begin(), run.end());
        }
        break;
      case 4:
        if (!out.empty()) {
          size_t from = Below(out.size());
          size_t len = std::min<size_t>(1 + Below(64), out.size() - from);
          out.erase(out.begin() + from, out.begin() + from + len);
        }
        break;
      default: {
        auto tail = RandomBytes(32);
        out.insert(out.end(), tail.begin(), tail.end());
        break;
      }
    }
  }
  return out;
}

}  // namespace qz::testing
