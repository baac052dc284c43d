/*
 * Finds ridge endings and forks on a one-pixel skeleton, gives each a direction and weeds out
 * doubtful ones. DetectMinutiae fills the list, ValidateMinutiae marks entries as rejected, and
 * CompactMinutiae finally removes the marked ones, so the three run in that order. Rejection is
 * stored as a negative minutiaDirection, which later checks skip. The direction functions follow
 * ridges by erasing pixels, and must put them back before returning because detection goes on
 * reading the same skeleton.
 */
#include "fpscan/algo/minutiae_detect.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "fpscan/algo/fixed_point.h"
#include "fpscan/algo/skeleton.h"

namespace qz::fpalgo {
namespace {

constexpr int32_t kDirectionSteps = 20;
constexpr int32_t kMinBranchSteps = 10;
// The first steps of a branch skip the crossing test: at step 0 the current pixel is the fork
// itself, which would fail it.
constexpr int32_t kFreeSteps = 3;
constexpr int32_t kDeviationRadius = 10;
constexpr int32_t kBorder = 10;

bool Inside(const Image2D& image, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < image.width() && y < image.height();
}

// Keeps a margin of one pixel, so that all eight neighbours of p lie in the image.
bool InFrame(const Image2D& image, PixelPoint p) {
  return p.x >= 1 && p.y >= 1 && p.x <= image.width() - 2 && p.y <= image.height() - 2;
}

// One branch of a bifurcation, erasing as it goes; returns the steps made
// and where it stopped.
std::pair<int32_t, PixelPoint> TraceBifurcationBranch(Image2D& skeleton, PixelPoint origin,
                                                      std::vector<PixelPoint>& erased) {
  PixelPoint current = origin;
  std::vector<std::pair<PixelPoint, uint8_t>> saved;
  int32_t steps = 0;
  while (steps < kDirectionSteps && InFrame(skeleton, current)) {
    // With the pixels behind it erased, a plain ridge looks like an ending here, with crossing
    // number 1. Another value, such as at a second fork, stops the branch.
    if (steps >= kFreeSteps && CrossingNumber(skeleton, current.y, current.x) != 1) break;
    const std::optional<PixelPoint> next = NextRidgePixel(skeleton, current);
    if (!next) break;
    // Erasing stops the trace from turning back, and keeps later branches of the same fork off
    // this one. The caller restores everything in erased.
    skeleton[current.y][current.x] = 255;
    erased.push_back(current);
    const PixelPoint from = current;
    current = *next;
    ++steps;
    if (steps == 1) {
      // After a straight first step, the origin's neighbours on either side of it also touch the
      // new pixel, and the trace could slip onto another branch. They are hidden for one step:
      // moving from (50, 50) to (50, 49) hides (49, 50) and (51, 50). A diagonal step hides none.
      const bool kept_column = current.x == from.x, kept_row = current.y == from.y;
      const PixelPoint sides[4] = {
          {origin.x - 1, origin.y}, {origin.x + 1, origin.y}, {origin.x, origin.y - 1}, {origin.x, origin.y + 1}};
      for (int32_t i = 0; i < 4; ++i) {
        const bool across = i < 2;  // west and east
        if ((across && !kept_column) || (!across && !kept_row)) continue;
        const PixelPoint p = sides[i];
        if (!Inside(skeleton, p.x, p.y)) continue;
        saved.push_back({p, skeleton[p.y][p.x]});
        skeleton[p.y][p.x] = 255;
      }
    } else if (steps == 2) {
      for (const auto& [p, value] : saved) skeleton[p.y][p.x] = value;
      saved.clear();
    }
  }
  // Covers a trace that ended after its first step, when the hidden neighbours have not been put
  // back yet.
  for (const auto& [p, value] : saved) skeleton[p.y][p.x] = value;
  return {steps, current};
}

bool Rejected(const ParsedFeatures& list, int32_t i) {
  return list.minutiaDirection[i] < 0;
}

// The patch of `image` around (x, y) turned to direction d, 255 outside.
RidgePatch SamplePatch(const Image2D& image, int32_t x, int32_t y, int32_t d) {
  // The tables are scaled by 10000. Offsets u and v run from -15 to 14, u along (c, s) and v at
  // right angles to it, so the minutia lands at row 15, column 15.
  const int32_t c = CosTable()[static_cast<size_t>(d)], s = SinTable()[static_cast<size_t>(d)];
  RidgePatch patch;
  for (int32_t row = 0; row < kPatchSide; ++row) {
    for (int32_t column = 0; column < kPatchSide; ++column) {
      const int32_t u = column - kPatchSide / 2, v = row - kPatchSide / 2;
      const int32_t px = x + (u * c - v * s) / 10000, py = y + (v * c + u * s) / 10000;
      patch[static_cast<size_t>(row)][static_cast<size_t>(column)] = Inside(image, px, py) ? image[py][px] : 255;
    }
  }
  return patch;
}

}  // namespace

int32_t EndingDirection(Image2D& skeleton, int32_t y, int32_t x) {
  const RidgeTrace trace = TraceRidge(skeleton, {x, y}, kDirectionSteps, 1);
  // Restored before the length test so that both returns leave the skeleton as it was.
  SetPixels(skeleton, trace.erased, 0);
  if (trace.steps() < kDirectionSteps) return kNoDirection;
  return DirectionTo(x, y, trace.end.x, trace.end.y);
}

int32_t BifurcationDirection(Image2D& skeleton, int32_t y, int32_t x) {
  std::vector<PixelPoint> erased;
  int32_t directions[3];
  bool short_branch = false;
  for (int32_t k = 0; k < 3 && !short_branch; ++k) {
    const auto [steps, stop] = TraceBifurcationBranch(skeleton, {x, y}, erased);
    short_branch = steps < kMinBranchSteps;
    directions[k] = DirectionTo(x, y, stop.x, stop.y);
  }
  SetPixels(skeleton, erased, 0);
  // Must come before the comparison below: after a short branch the loop stops, and the remaining
  // directions were never set.
  if (short_branch) return kShortBranch;

  const std::pair<int32_t, int32_t> pairs[3] = {{2, 1}, {1, 0}, {2, 0}};
  int32_t best = 0, best_difference = 0, largest = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t difference = DirectionDifference(directions[pairs[i].first], directions[pairs[i].second]);
    if (i == 0 || difference < best_difference) {
      best = i;
      best_difference = difference;
    }
    largest = std::max(largest, difference);
  }
  // The closest pair needs two distinct directions, and some pair must be at least a quarter turn
  // (60 of 240) apart.
  if (best_difference == 0 || largest < 60) return kNoDirection;
  const int32_t a = directions[pairs[best].first], b = directions[pairs[best].second];
  // A plain average fails across the wrap at 240. For 230 and 20 the gap is 210, so the result is
  // (230 + 15) % 240 = 5 rather than 125.
  const int32_t gap = std::abs(a - b);
  if (gap <= 120) return (a + b) / 2;
  return (std::max(a, b) + (240 - gap) / 2) % 240;
}

int32_t LocalOrientationDeviation(const Image2D& orientation, int32_t y, int32_t x, int32_t radius) {
  if (!Inside(orientation, x, y)) return 0;
  // The mask drops the background bit and leaves the orientation code; codes from kHalfTurn up are
  // undefined.
  const int32_t o0 = orientation[y][x] & 0x7F;
  if (o0 >= kHalfTurn) return 0;
  int64_t sum = 0, count = 0;
  for (int32_t py = std::max(y - radius, 0); py <= std::min(y + radius, orientation.height() - 1); ++py) {
    for (int32_t px = std::max(x - radius, 0); px <= std::min(x + radius, orientation.width() - 1); ++px) {
      const int32_t o = orientation[py][px] & 0x7F;
      if (o >= kHalfTurn) continue;
      sum += OrientationDifference(o, o0);
      ++count;
    }
  }
  // Multiplying first keeps precision: a mean difference of 30 gives 30 * 255 / 60 = 127. The
  // centre pixel is part of the count.
  return count == 0 ? 0 : static_cast<int32_t>(sum * 255 / (count * 60));
}

bool DetectMinutiae(Image2D& skeleton, const Image2D& orientation, ParsedFeatures& list) {
  if (!skeleton.SameSize(orientation)) return false;
  list.minutiaCount = 0;
  for (int32_t y = 2; y <= skeleton.height() - 3; ++y) {
    for (int32_t x = 2; x <= skeleton.width() - 3; ++x) {
      // A full list is a success, not an error. Entries with a rejected direction take up places
      // too.
      if (list.minutiaCount == kMaxMinutiae) return true;
      if ((orientation[y][x] & kBackgroundBit) != 0) continue;
      const int32_t crossings = CrossingNumber(skeleton, y, x);
      if (crossings != 1 && crossings != 3) continue;
      const int32_t i = list.minutiaCount++;
      list.minutiaX[i] = x;
      list.minutiaY[i] = y;
      list.minutiaType[i] = crossings == 1 ? 0 : 1;
      list.minutiaDirection[i] =
          crossings == 1 ? EndingDirection(skeleton, y, x) : BifurcationDirection(skeleton, y, x);
      list.minutiaExtra[i] = LocalOrientationDeviation(orientation, y, x, kDeviationRadius);
    }
  }
  return true;
}

bool ValidateMinutiae(const Image2D& input_copy, const Image2D& orientation, ParsedFeatures& list, bool remove_opposed,
                      bool check_contrast) {
  if (!input_copy.SameSize(orientation)) return false;
  const int32_t n = std::clamp(list.minutiaCount, 0, kMaxMinutiae);
  const int32_t w = orientation.width(), h = orientation.height();
  const auto distance = [&](int32_t i, int32_t j) {
    return IntSqrt2(std::abs(list.minutiaX[i] - list.minutiaX[j]), std::abs(list.minutiaY[i] - list.minutiaY[j]));
  };

  std::vector<int32_t> neighbours(static_cast<size_t>(n), 0);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      // Counts neighbours whether or not they are already rejected; six or more closer than 15
      // pixels mark the minutia.
      if (j != i && distance(i, j) < 15) ++neighbours[static_cast<size_t>(i)];
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    if (neighbours[static_cast<size_t>(i)] > 5) list.minutiaDirection[i] = kCrowded;
  }

  if (remove_opposed) {
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < n; ++j) {
        // Marks take effect at once, so a minutia already used in one opposed pair cannot reject a
        // third one.
        if (i == j || Rejected(list, i) || Rejected(list, j)) continue;
        const int32_t f = distance(i, j);
        const bool both_forks = list.minutiaType[i] == 1 && list.minutiaType[j] == 1;
        const int32_t turn = ModDirection(list.minutiaDirection[i] - list.minutiaDirection[j]);
        // Opposed means a turn of 102 to 138 out of 240. Two forks may be up to 5 pixels apart,
        // other pairs up to 2.
        if (f < 6 && (both_forks || f < 3) && std::abs(turn - 120) <= 18) {
          list.minutiaDirection[i] = kOpposedPair;
          list.minutiaDirection[j] = kOpposedPair;
        }
      }
    }
  }

  for (int32_t i = 0; i < n; ++i) {
    if (Rejected(list, i)) continue;
    const int32_t x = list.minutiaX[i], y = list.minutiaY[i];
    // Decided before the scan, whose loops run only while reject is false: the window is read
    // without bounds checks. With w = 100, x must lie in 10..89.
    bool reject = x - kBorder < 0 || x + kBorder >= w || y - kBorder < 0 || y + kBorder >= h;
    for (int32_t py = y - kBorder; py <= y + kBorder && !reject; ++py) {
      for (int32_t px = x - kBorder; px <= x + kBorder && !reject; ++px) {
        reject = (orientation[py][px] & kBackgroundBit) != 0;
      }
    }
    if (reject) list.minutiaDirection[i] = kNearBorder;
  }

  if (check_contrast) {
    for (int32_t i = 0; i < n; ++i) {
      if (Rejected(list, i)) continue;
      RidgePatch patch =
          SamplePatch(input_copy, list.minutiaX[i], list.minutiaY[i], ModDirection(list.minutiaDirection[i]));
      SmoothPatch3x3(patch);
      if (PatchLacksRidges(patch)) list.minutiaDirection[i] = kNoRidgeContrast;
    }
  }
  return true;
}

void SmoothPatch3x3(RidgePatch& patch) {
  // Reads from a copy, so that means already written do not feed into their neighbours.
  const RidgePatch source = patch;
  for (size_t r = 1; r + 1 < kPatchSide; ++r) {
    for (size_t c = 1; c + 1 < kPatchSide; ++c) {
      int32_t sum = 0;
      for (size_t pr = r - 1; pr <= r + 1; ++pr) {
        for (size_t pc = c - 1; pc <= c + 1; ++pc) sum += source[pr][pc];
      }
      patch[r][c] = sum / 9;
    }
  }
  // Rows first, then columns, so each corner ends up with the nearest inner mean: [0][0] equals
  // [1][1].
  patch[0] = patch[1];
  patch[kPatchSide - 1] = patch[kPatchSide - 2];
  for (auto& row : patch) {
    row[0] = row[1];
    row[kPatchSide - 1] = row[kPatchSide - 2];
  }
}

bool PatchLacksRidges(const RidgePatch& patch) {
  constexpr size_t kHalf = kPatchSide / 2;
  RidgePatch steps{};
  int64_t total = 0;
  for (size_t r = 0; r + 1 < kPatchSide; ++r) {
    for (size_t c = 0; c < kPatchSide; ++c) {
      // Differences between successive rows measure change across the direction the patch was
      // turned to. The last row has no successor and stays 0.
      steps[r][c] = std::abs(patch[r][c] - patch[r + 1][c]);
      total += steps[r][c];
    }
  }
  // Caps each step at twice the average, so a few strong edges cannot pass for ridges. If the
  // total is below 870 the division gives 0 and the patch is rejected.
  const int64_t cap = 2 * (total / ((kPatchSide - 1) * kPatchSide));
  int64_t top = 0, bottom = 0, left = 0, right = 0;
  for (size_t r = 0; r < kPatchSide; ++r) {
    for (size_t c = 0; c < kPatchSide; ++c) {
      const int64_t v = std::min<int64_t>(steps[r][c], cap);
      (r < kHalf ? top : bottom) += v;
      (c < kHalf ? left : right) += v;
    }
  }
  const int64_t cells = kHalf * kPatchSide;
  // Means are in hundredths. Uniform steps of 2 give 200, 186, 193 and 193, in total 772, which
  // passes; uniform steps of 1 give 100 for the top half, which is below 130.
  const int64_t means[4] = {top * 100 / cells, bottom * 100 / cells, left * 100 / cells, right * 100 / cells};
  return std::any_of(std::begin(means), std::end(means), [](int64_t m) { return m < 130; }) ||
         means[0] + means[1] + means[2] + means[3] < 760;
}

void CompactMinutiae(ParsedFeatures& list) {
  // kept never exceeds i, so compacting in place overwrites no entry that is still to be read.
  int32_t kept = 0;
  for (int32_t i = 0; i < std::clamp(list.minutiaCount, 0, kMaxMinutiae); ++i) {
    if (list.minutiaDirection[i] < 0) continue;
    list.minutiaX[kept] = list.minutiaX[i];
    list.minutiaY[kept] = list.minutiaY[i];
    list.minutiaDirection[kept] = list.minutiaDirection[i];
    list.minutiaType[kept] = list.minutiaType[i];
    list.minutiaExtra[kept] = list.minutiaExtra[i];
    ++kept;
  }
  list.minutiaCount = kept;
}

}  // namespace qz::fpalgo
