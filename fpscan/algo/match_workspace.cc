#include "fpscan/algo/match_workspace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fpscan/algo/algo_context.h"

namespace qz::fpalgo {
namespace {

void ClearRecords(TemplateBlock& block) {
  block.records.clear();
  block.longestLength = 0;
}

void AddRecord(TemplateBlock& block, const PairRecord& record) { block.records.push_back(record); }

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

// Pair lengths outside these squared distances cannot give an IntSqrt2 in
// [low, high).
bool LengthMayFit(int32_t dx, int32_t dy, int32_t low, int32_t high) {
  const int64_t s = int64_t{dx} * dx + int64_t{dy} * dy;
  return s >= int64_t{low - 1} * (low - 1) && s < int64_t{high + 1} * (high + 1);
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
  const int32_t a = DirectionTo(f.minutiaX[j], f.minutiaY[j], f.minutiaX[k], f.minutiaY[k]);
  return PairRecord{
      .length = length,
      .orientation = ModOrientation(a),
      .angleFirst = ModDirection(a - f.minutiaDirection[j]),
      .angleSecond = ModDirection(ModDirection(a + kHalfTurn) - f.minutiaDirection[k]),
      .first = j,
      .second = k,
  };
}

void PrepareFirstTemplate(const AlgoContext& context, MatchWorkspace& workspace, TemplateBlock& block) {
  ClearRecords(block);
  const ParsedFeatures& f = block.features;
  const int32_t n = MinutiaCount(f);
  auto& found = workspace.pairScratch;
  found.clear();
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t k = j + 1; k < n; ++k) {
      const int32_t dx = f.minutiaX[k] - f.minutiaX[j], dy = f.minutiaY[k] - f.minutiaY[j];
      if (!LengthMayFit(dx, dy, context.pairLengthMin, context.pairLengthMax)) continue;
      const int32_t c = IntSqrt2(dx, dy);
      if (c >= context.pairLengthMin && c < context.pairLengthMax) found.push_back({c, j, k});
    }
  }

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

  for (int32_t index : order) {
    const auto& [c, j, k] = found[index];
    AddRecord(block, PairGeometry(f, j, k, c));
    AddRecord(block, PairGeometry(f, k, j, c));
    block.longestLength = std::max(block.longestLength, c + 1);
  }
  FileRecords(block);
}

void PrepareSecondTemplate(const AlgoContext& context, MatchWorkspace&, TemplateBlock& block, int32_t length_limit) {
  ClearRecords(block);
  const ParsedFeatures& f = block.features;
  const int32_t n = MinutiaCount(f);
  const size_t limit = static_cast<size_t>(std::clamp(context.secondPairLimit, 0, kMaxPairRecords));
  for (int32_t j = 0; j < n && block.records.size() < limit; ++j) {
    for (int32_t k = j + 1; k < n && block.records.size() < limit; ++k) {
      const int32_t dx = f.minutiaX[k] - f.minutiaX[j], dy = f.minutiaY[k] - f.minutiaY[j];
      if (!LengthMayFit(dx, dy, context.pairLengthMin, length_limit)) continue;
      const int32_t c = IntSqrt2(dx, dy);
      if (c > context.pairLengthMin && c < length_limit) AddRecord(block, PairGeometry(f, j, k, c));
    }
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
