#include "fpscan/algo/match_workspace.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fpscan/algo/algo_context.h"

namespace qz::fpalgo {
namespace {

// Files the records by angle (a counting sort that keeps their order).
void FileRecords(TemplateBlock& block) {
  auto& start = block.bucketStart;
  start.fill(0);
  for (const PairRecord& r : block.records) ++start[r.angleFirst + 1];
  for (int32_t k = 0; k < kFullTurn; ++k) start[k + 1] += start[k];
  block.filing.resize(block.records.size());
  std::array<int32_t, kFullTurn> fill;
  std::copy(start.begin(), start.end() - 1, fill.begin());
  for (const PairRecord& r : block.records) block.filing[fill[r.angleFirst]++] = r;
  block.records.swap(block.filing);
}

// Squared distances outside [low, high) cannot give an IntSqrt2 from `min`
// up to below `max` (the root is at most one above the distance's floor).
struct SquaredLengthBounds {
  SquaredLengthBounds(int32_t min, int32_t max)
      : low(min <= 1 ? 0 : (int64_t{min} - 1) * (int64_t{min} - 1)), high((int64_t{max} + 1) * (int64_t{max} + 1)) {}
  bool MayFit(int64_t squared) const { return squared >= low && squared < high; }
  int64_t low, high;
};

using FoundPair = std::array<int32_t, 3>;  // (length, first, second)

// Writes the pairs j < k (j outer, k inner, in list order) whose IntSqrt2
// length is from `min` up to below `max` to `out` (room for every pair) and
// returns their number. When every such length is in the odd-root table, the
// loop looks lengths up without branching and always writes, moving on only
// past the pairs that fit.
size_t FindPairs(const ParsedFeatures& f, int32_t n, int32_t min, int32_t max, FoundPair* out) {
  using fixed_point_detail::kSmallOddRoots;
  using fixed_point_detail::kTabledSums;
  const SquaredLengthBounds bounds(min, max);
  size_t count = 0;
  if (bounds.high <= kTabledSums) {
    for (int32_t j = 0; j < n; ++j) {
      const int32_t xj = f.minutiaX[j], yj = f.minutiaY[j];
      for (int32_t k = j + 1; k < n; ++k) {
        const int64_t dx = f.minutiaX[k] - xj, dy = f.minutiaY[k] - yj;
        const int32_t c = kSmallOddRoots[std::min<int64_t>(dx * dx + dy * dy, kTabledSums - 1)];
        out[count] = {c, j, k};
        count += static_cast<size_t>((c >= min) & (c < max));
      }
    }
    return count;
  }
  for (int32_t j = 0; j < n; ++j) {
    const int32_t xj = f.minutiaX[j], yj = f.minutiaY[j];
    for (int32_t k = j + 1; k < n; ++k) {
      const int32_t dx = f.minutiaX[k] - xj, dy = f.minutiaY[k] - yj;
      if (!bounds.MayFit(int64_t{dx} * dx + int64_t{dy} * dy)) continue;
      const int32_t c = IntSqrt2(dx, dy);
      if (c >= min && c < max) out[count++] = {c, j, k};
    }
  }
  return count;
}

size_t PairCount(int32_t n) { return static_cast<size_t>(n) * static_cast<size_t>(std::max(n - 1, 0)) / 2; }

// The record of j -> k whose joining line has direction `a`.
PairRecord PairGeometryAlong(const ParsedFeatures& f, int32_t j, int32_t k, int32_t length, int32_t a) {
  return PairRecord{
      .length = length,
      .orientation = ModOrientation(a),
      .angleFirst = ModDirection(a - f.minutiaDirection[j]),
      .angleSecond = ModDirection(ModDirection(a + kHalfTurn) - f.minutiaDirection[k]),
      .first = j,
      .second = k,
  };
}

// The record of k -> j from that of j -> k. The reverse joining direction is
// half a turn round, which swaps the two relative angles and keeps the line
// orientation; for two minutiae at one point DirectionTo gives 180 both ways.
PairRecord ReverseRecord(const ParsedFeatures& f, const PairRecord& forward, int32_t a, bool one_point) {
  if (one_point) return PairGeometryAlong(f, forward.second, forward.first, forward.length, a);
  return PairRecord{
      .length = forward.length,
      .orientation = forward.orientation,
      .angleFirst = forward.angleSecond,
      .angleSecond = forward.angleFirst,
      .first = forward.second,
      .second = forward.first,
  };
}

int32_t MinutiaCount(const ParsedFeatures& features) { return std::clamp(features.minutiaCount, 0, kMaxMinutiae); }

}  // namespace

void MatchWorkspaceDeleter::operator()(MatchWorkspace* workspace) const { FreeMatchWorkspace(workspace); }

MatchWorkspace* CreateMatchWorkspace() {
  try {
    auto* workspace = new MatchWorkspace();
    workspace->pairScratch.reserve(2500);
    workspace->pairOrder.reserve(2500);
    workspace->lengthHistogram.resize(400);
    workspace->matches.reserve(1500);
    workspace->keptMatches.reserve(800);
    for (auto& block : workspace->blocks) {
      block.records.reserve(1400);
      block.filing.reserve(1400);
    }
    workspace->translationX.resize(kTranslationBins);
    workspace->translationY.resize(kTranslationBins);
    workspace->smoothing.resize(kTranslationBins);
    return workspace;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void FreeMatchWorkspace(MatchWorkspace* workspace) { delete workspace; }

MatchWorkspace* EnsureMatchWorkspace(AlgoContext& context) {
  if (!context.matchWorkspace) context.matchWorkspace.reset(CreateMatchWorkspace());
  return context.matchWorkspace.get();
}

void CopyParsedFeatures(TemplateBlock& destination, const ParsedFeatures& source) {
  if (&destination.features != &source) std::memcpy(&destination.features, &source, sizeof(ParsedFeatures));
}

PairRecord PairGeometry(const ParsedFeatures& f, int32_t j, int32_t k, int32_t length) {
  return PairGeometryAlong(f, j, k, length, DirectionTo(f.minutiaX[j], f.minutiaY[j], f.minutiaX[k], f.minutiaY[k]));
}

void PrepareFirstTemplate(const AlgoContext& context, MatchWorkspace& workspace, TemplateBlock& block) {
  const ParsedFeatures& f = block.features;
  const int32_t n = MinutiaCount(f);
  auto& found = workspace.pairScratch;
  found.resize(PairCount(n));
  const size_t found_count = FindPairs(f, n, context.pairLengthMin, context.pairLengthMax, found.data());
  found.resize(found_count);

  const size_t keep = static_cast<size_t>(std::max(0, context.firstPairLimit / 2));
  auto& order = workspace.pairOrder;
  order.clear();
  if (found.size() < keep) {
    for (size_t i = 0; i < found.size(); ++i) order.push_back(static_cast<int32_t>(i));
  } else {
    // Counting sort on length; pairs of equal length come out in reverse order found.
    auto& histogram = workspace.lengthHistogram;
    histogram.assign(std::max<size_t>(400, static_cast<size_t>(std::max(context.pairLengthMax, 0)) + 1), 0);
    for (const auto& pair : found) ++histogram[pair[0]];
    int32_t start = 0;
    for (auto& count : histogram) {
      const int32_t c = count;
      count = start;
      start += c;
    }
    order.resize(found.size());
    for (size_t i = found.size(); i-- > 0;) order[histogram[found[i][0]]++] = static_cast<int32_t>(i);
    order.resize(keep);
  }

  const AtanTableType& atan = AtanTable();
  block.records.resize(2 * order.size());
  block.longestLength = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& [c, j, k] = found[order[i]];
    const int64_t dx = int64_t{f.minutiaX[k]} - f.minutiaX[j], dy = int64_t{f.minutiaY[k]} - f.minutiaY[j];
    const int32_t a = StepDirection(atan, dx, dy);
    const bool one_point = dx == 0 && dy == 0;
    block.records[2 * i] = PairGeometryAlong(f, j, k, c, a);
    block.records[2 * i + 1] = ReverseRecord(f, block.records[2 * i], a, one_point);
    block.longestLength = std::max(block.longestLength, c + 1);
  }
  FileRecords(block);
}

void PrepareSecondTemplate(const AlgoContext& context, MatchWorkspace& workspace, TemplateBlock& block,
                           int32_t length_limit) {
  const ParsedFeatures& f = block.features;
  const int32_t n = MinutiaCount(f);
  const size_t limit = static_cast<size_t>(std::clamp(context.secondPairLimit, 0, kMaxPairRecords));
  auto& found = workspace.pairScratch;
  found.resize(PairCount(n));
  const int32_t shortest = std::clamp(context.pairLengthMin, -1, kSqrtOverflow) + 1;
  const size_t count = std::min(limit, FindPairs(f, n, shortest, length_limit, found.data()));
  const AtanTableType& atan = AtanTable();
  block.records.resize(count);
  block.longestLength = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto& [c, j, k] = found[i];
    const int64_t dx = int64_t{f.minutiaX[k]} - f.minutiaX[j], dy = int64_t{f.minutiaY[k]} - f.minutiaY[j];
    block.records[i] = PairGeometryAlong(f, j, k, c, StepDirection(atan, dx, dy));
  }
  FileRecords(block);
  if (n == 0) {
    block.centreX = 5000;
    block.centreY = 5000;
    return;
  }
  const auto [min_x, max_x] = std::minmax_element(f.minutiaX, f.minutiaX + n);
  const auto [min_y, max_y] = std::minmax_element(f.minutiaY, f.minutiaY + n);
  block.centreX = (*min_x + *max_x) / 2;
  block.centreY = (*min_y + *max_y) / 2;
}

}  // namespace qz::fpalgo
