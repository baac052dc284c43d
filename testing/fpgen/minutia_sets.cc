/*
 * Makes random minutia sets and derives displaced copies whose correspondence with the master is
 * known. A set is built by drawing positions and rejecting those too close to an earlier one. A
 * copy takes the master's minutiae in order, applies pose and noise, and records the new index of
 * the survivors; random strays go in last and have no entry in indexOf. The results depend on the
 * order and number of random draws, so changing either gives different sets for the same seed.
 */
#include "testing/fpgen/minutia_sets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fpscan/algo/fixed_point.h"
#include "base/random.h"

namespace qz::fpgen {
namespace {

using fpalgo::ParsedFeatures;

bool FarFromAll(const ParsedFeatures& f, int32_t x, int32_t y, int32_t spacing) {
  for (int32_t i = 0; i < f.minutiaCount; ++i) {
    const int32_t dx = f.minutiaX[i] - x, dy = f.minutiaY[i] - y;
    // Squared distances avoid a root. A point at exactly the spacing is accepted: for 14, 196 <
    // 196 is false.
    if (dx * dx + dy * dy < spacing * spacing) return false;
  }
  return true;
}

// The caller must make sure first that minutiaCount is below kMaxMinutiae.
void Append(ParsedFeatures& f, int32_t x, int32_t y, int32_t direction, int32_t type, int32_t extra) {
  const int32_t i = f.minutiaCount++;
  f.minutiaX[i] = x;
  f.minutiaY[i] = y;
  f.minutiaDirection[i] = direction;
  f.minutiaType[i] = type;
  f.minutiaExtra[i] = extra;
}

struct Traits {
  int32_t direction;
  int32_t type;
  int32_t extra;
};

// A random direction, type and extra value. Each draw is a statement of its
// own: draws in one argument list come in an order the compiler chooses, which
// gave different sets for one seed with different compilers. This order keeps
// the sets that the tests and benchmarks were written against.
Traits DrawTraits(base::Random& random) {
  Traits traits;
  traits.extra = random.Between(0, 200);
  traits.type = random.Between(0, 1);
  traits.direction = random.Between(0, fpalgo::kFullTurn - 1);
  return traits;
}

}  // namespace

ParsedFeatures GenerateMinutiaSet(uint64_t seed, const MinutiaSetOptions& options) {
  base::Random random(seed);
  ParsedFeatures f;
  f.density = options.density;
  const int32_t wanted = std::clamp(options.count, 0, fpalgo::kMaxMinutiae);
  // The cap of 100 attempts per wanted minutia, 4000 for 40, ends the loop when the area is too
  // crowded to fit them all.
  for (int32_t attempt = 0; f.minutiaCount < wanted && attempt < 100 * wanted; ++attempt) {
    const int32_t x = random.Between(options.margin, options.width - 1 - options.margin);
    const int32_t y = random.Between(options.margin, options.height - 1 - options.margin);
    if (!FarFromAll(f, x, y, options.minSpacing)) continue;
    const Traits traits = DrawTraits(random);
    Append(f, x, y, traits.direction, traits.type, traits.extra);
  }
  return f;
}

MinutiaTransform EverydayPose(uint64_t seed) {
  MinutiaTransform t;
  // The pose comes straight from the seed: 40 gives a rotation of 15 - 12 = 3. As 25, 31 and 17
  // share no factor, a pose recurs only after 13175 seeds.
  t.rotation = static_cast<int32_t>(seed % 25) - 12;
  t.dx = static_cast<double>(seed % 31) - 15;
  t.dy = static_cast<double>(seed % 17) - 8;
  t.jitter = 1.5;
  t.directionJitter = 3;
  t.extraJitter = 4;
  t.dropPercent = 10;
  t.spurious = 3;
  return t;
}

MinutiaImpression MakeMinutiaImpression(const ParsedFeatures& master, const MinutiaTransform& t, uint64_t seed) {
  base::Random random(seed);
  MinutiaImpression out;
  out.features.density = master.density;
  out.indexOf.assign(static_cast<size_t>(master.minutiaCount), -1);
  const double angle = t.rotation * 1.5 * std::numbers::pi / 180.0;
  const double c = std::cos(angle), s = std::sin(angle);
  for (int32_t i = 0; i < master.minutiaCount; ++i) {
    const double ex = master.minutiaX[i] - t.centreX, ey = master.minutiaY[i] - t.centreY;
    const double x = t.centreX + ex * c - ey * s + t.dx + t.jitter * random.Gaussian();
    const double y = t.centreY + ey * c + ex * s + t.dy + t.jitter * random.Gaussian();
    const int32_t direction = fpalgo::ModDirection(master.minutiaDirection[i] + t.rotation +
                                                   random.Between(-t.directionJitter, t.directionJitter));
    const int32_t extra = std::clamp(master.minutiaExtra[i] + random.Between(-t.extraJitter, t.extraJitter), 0, 254);
    // The drop is decided after the pose and noise draws, so changing dropPercent leaves the
    // random values of the other minutiae as they were.
    if (random.Between(0, 99) < t.dropPercent) continue;
    const auto xi = static_cast<int32_t>(std::lround(x)), yi = static_cast<int32_t>(std::lround(y));
    if (xi < 0 || yi < 0 || xi >= t.width || yi >= t.height) continue;
    if (out.features.minutiaCount >= fpalgo::kMaxMinutiae) break;
    // Must come before Append, which raises the count that serves as the new index.
    out.indexOf[i] = out.features.minutiaCount;
    // A negative extra stays -1. The master's value is tested because the clamp has already made
    // `extra` non-negative.
    Append(out.features, xi, yi, direction, master.minutiaType[i],
           master.minutiaExtra[i] < 0 ? -1 : extra);
  }
  for (int32_t k = 0; k < t.spurious && out.features.minutiaCount < fpalgo::kMaxMinutiae; ++k) {
    const Traits traits = DrawTraits(random);
    // Here y is drawn before x and both follow the traits, unlike in GenerateMinutiaSet; the order
    // is part of what a seed gives.
    const int32_t y = random.Between(0, t.height - 1);
    const int32_t x = random.Between(0, t.width - 1);
    Append(out.features, x, y, traits.direction, traits.type, traits.extra);
  }
  return out;
}

}  // namespace qz::fpgen
