/*
 * Lists the instruction sets the processor can run and holds one process-wide choice among them.
 * The list is built once, on first use, in rising order, and its last entry is the initial choice.
 * ScopedSimdLevel swaps the choice and puts the old one back.
 */
#include "fpscan/algo/simd.h"

#include <array>
#include <atomic>

namespace qz::fpalgo {
namespace {

struct Levels {
  std::array<SimdLevel, 3> list{};
  size_t count = 0;
};

const Levels& ProcessorLevels() {
  static const Levels levels = [] {
    Levels l;
    l.list[l.count++] = SimdLevel::kScalar;
#if QZ_SIMD_X86
    l.list[l.count++] = SimdLevel::kSse2;
    // Also asks whether the system saves the AVX registers.
    if (__builtin_cpu_supports("avx2")) l.list[l.count++] = SimdLevel::kAvx2;
#endif
    return l;
  }();
  return levels;
}

SimdLevel BestLevel() {
  const Levels& l = ProcessorLevels();
  return l.list[l.count - 1];
}

std::atomic<SimdLevel>& ChosenLevel() {
  static std::atomic<SimdLevel> level{BestLevel()};
  return level;
}

}  // namespace

std::span<const SimdLevel> AvailableSimdLevels() {
  const Levels& l = ProcessorLevels();
  return {l.list.data(), l.count};
}

SimdLevel ActiveSimdLevel() {
  // Relaxed order is enough because the level guards no other data.
  return ChosenLevel().load(std::memory_order_relaxed);
}

// The exchange returns the level to restore, so nested scopes must end in reverse order.
ScopedSimdLevel::ScopedSimdLevel(SimdLevel level) : previous_(ChosenLevel().exchange(level)) {}

ScopedSimdLevel::~ScopedSimdLevel() {
  ChosenLevel().store(previous_);
}

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kScalar:
      return "scalar";
    case SimdLevel::kSse2:
      return "SSE2";
    case SimdLevel::kAvx2:
      return "AVX2";
  }
  return "?";
}

}  // namespace qz::fpalgo
