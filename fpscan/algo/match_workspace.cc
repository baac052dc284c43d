#include "fpscan/algo/match_workspace.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fpscan/algo/algo_context.h"

namespace qz::fpalgo {
namespace {

// Files the records by angle (a counting sort that keeps their order).
void FileRecords(FiledPairs& pairs, std::vector<PairRecord>& filing) {
  auto& start = pairs.bucketStart;
  start.fill(0);
  for (const PairRecord& r : pairs.records) ++start[r.angleFirst + 1];
  for (int32_t k = 0; k < kFullTurn; ++k) start[k + 1] += start[k];
  filing.resize(pairs.records.size());
  std::array<int32_t, kFullTurn> fill;
  std::copy(start.begin(), start.end() - 1, fill.begin());
  for (const PairRecord& r : pairs.records) filing[fill[r.angleFirst]++] = r;
  pairs.records.swap(filing);
}

// Squared distances outside [low, high) cannot give an IntSqrt2 from `min`
// up to below `max` (the root is at most one above the distance's floor).
struct SquaredLengthBounds {
  SquaredLengthBounds(int32_t min, int32_t max)
      : low(min <= 1 ? 0 : (int64_t{min} - 1) * (int64_t{min} - 1)), high((int64_t{max} + 1) * (int64_t{max} + 1)) {}
  bool MayFit(int64_t squared) const { return squared >= low && squared < high; }
  int64_t low, high;
};

// The record of j -> k whose joining line has direction `a` (directions are
// all 0..239 here).
PairRecord PairGeometryAlong(const MatchMinutiae& m, int32_t j, int32_t k, int32_t length, int32_t a) {
  return PairRecord{
      .length = length,
      .orientation = WrapOrientation(a),
      .angleFirst = WrapDirection(a - m.direction[j]),
      .angleSecond = WrapDirection(WrapDirection(a + kHalfTurn) - m.direction[k]),
      .first = j,
      .second = k,
  };
}

// The record of k -> j from that of j -> k. The reverse joining direction is
// half a turn round, which swaps the two relative angles and keeps the line
// orientation; for two minutiae at one point DirectionTo gives 180 both ways.
PairRecord ReverseRecord(const MatchMinutiae& m, const PairRecord& forward) {
  if (m.x[forward.first] == m.x[forward.second] && m.y[forward.first] == m.y[forward.second]) {
    return PairGeometryAlong(m, forward.second, forward.first, forward.length, 180);
  }
  return PairRecord{
      .length = forward.length,
      .orientation = forward.orientation,
      .angleFirst = forward.angleSecond,
      .angleSecond = forward.angleFirst,
      .first = forward.second,
      .second = forward.first,
  };
}

// Lays the second template's records out as `CandidateLayout` describes for
// windows of buckets b - below .. b + above.
void LayOutCandidates(FiledPairs& pairs, int32_t below, int32_t above) {
  CandidateLayout& c = pairs.layout;
  c.below = below;
  c.above = above;
  const auto& start = pairs.bucketStart;
  const int32_t total = start[kFullTurn];
  const int32_t wrap_begin = start[kFullTurn - below];
  const int32_t prefix = total - wrap_begin;
  const size_t size = static_cast<size_t>(prefix + total + start[above]);
  c.length.resize(size + kScreenLanes);
  c.angleSecond.resize(size + kScreenLanes);
  c.index.resize(size);
  size_t out = 0;
  auto append = [&](int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i, ++out) {
      const PairRecord& q = pairs.records[i];
      c.length[out] = static_cast<int16_t>(q.length);
      c.angleSecond[out] = static_cast<int16_t>(q.angleSecond);
      c.index[out] = i;
    }
  };
  append(wrap_begin, total);
  append(0, total);
  append(0, start[above]);
  auto offset = [&](int32_t k) {
    if (k < 0) return start[k + kFullTurn] - wrap_begin;
    if (k <= kFullTurn) return prefix + start[k];
    return prefix + total + start[k - kFullTurn];
  };
  for (int32_t b = 0; b < kFullTurn; ++b) {
    c.windowBegin[b] = offset(b - below);
    c.windowEnd[b] = offset(b + above + 1);
  }
}

uint64_t HashBytes(std::span<const uint8_t> bytes) {
  uint64_t h = 0xcbf29ce484222325;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3;
  return h;
}

}  // namespace

void PreparedTemplate::Reset(const ParsedFeatures& features) {
  MatchMinutiae& m = minutiae_;
  m.count = std::clamp(features.minutiaCount, 0, kMaxMinutiae);
  m.density = features.density;
  std::copy_n(features.minutiaX, m.count, m.x.begin());
  std::copy_n(features.minutiaY, m.count, m.y.begin());
  // In 0..239 (parsed templates are already), which every angle taken from
  // them is reduced to anyway.
  std::transform(features.minutiaDirection, features.minutiaDirection + m.count, m.direction.begin(), ModDirection);
  std::copy_n(features.minutiaExtra, m.count, m.extra.begin());
  pairs_found_ = false;
  first_ready_ = false;
  seconds_used_ = 0;
  next_second_ = 0;
}

void PreparedTemplate::FindPairs(int32_t shortest, int32_t longest, std::vector<FoundPair>& out) const {
  using fixed_point_detail::kSmallOddRoots;
  using fixed_point_detail::kTabledSums;
  const MatchMinutiae& m = minutiae_;
  // Room for every pair, cut to those found at the end.
  out.resize(static_cast<size_t>(m.count) * static_cast<size_t>(std::max(m.count - 1, 0)) / 2);
  size_t count = 0;
  const SquaredLengthBounds bounds(shortest, longest);
  if (bounds.high <= kTabledSums) {
    // Every length that can fit is in the odd-root table: look each up
    // without branching and always write, moving on only past the pairs that fit.
    for (int32_t j = 0; j < m.count; ++j) {
      const int32_t xj = m.x[j], yj = m.y[j];
      for (int32_t k = j + 1; k < m.count; ++k) {
        const int64_t dx = int64_t{m.x[k]} - xj, dy = int64_t{m.y[k]} - yj;
        const int32_t c = kSmallOddRoots[std::min<int64_t>(dx * dx + dy * dy, kTabledSums - 1)];
        out[count] = {c, j, k};
        count += static_cast<size_t>((c >= shortest) & (c < longest));
      }
    }
  } else {
    for (int32_t j = 0; j < m.count; ++j) {
      const int32_t xj = m.x[j], yj = m.y[j];
      for (int32_t k = j + 1; k < m.count; ++k) {
        const int64_t dx = int64_t{m.x[k]} - xj, dy = int64_t{m.y[k]} - yj;
        if (!bounds.MayFit(dx * dx + dy * dy)) continue;
        const int32_t c = IntSqrt2(static_cast<int32_t>(dx), static_cast<int32_t>(dy));
        if (c >= shortest && c < longest) out[count++] = {c, j, k};
      }
    }
  }
  out.resize(count);
}

PairRecord PreparedTemplate::Forward(const FoundPair& pair) const {
  const MatchMinutiae& m = minutiae_;
  const int64_t dx = int64_t{m.x[pair.second]} - m.x[pair.first], dy = int64_t{m.y[pair.second]} - m.y[pair.first];
  return PairGeometryAlong(m, pair.first, pair.second, pair.length, StepDirection(AtanTable(), dx, dy));
}

const std::vector<PreparedTemplate::FoundPair>& PreparedTemplate::Pairs(const AlgoContext& context) {
  if (!pairs_found_) {
    FindPairs(context.pairLengthMin, context.pairLengthMax, pairs_);
    pairs_found_ = true;
  }
  return pairs_;
}

const FiledPairs& PreparedTemplate::AsFirst(const AlgoContext& context, PrepareScratch& scratch) {
  if (first_ready_) return first_;
  const std::vector<FoundPair>& found = Pairs(context);
  const size_t keep = static_cast<size_t>(std::max(0, context.firstPairLimit / 2));
  auto& order = scratch.order;
  order.clear();
  if (found.size() < keep) {
    for (size_t i = 0; i < found.size(); ++i) order.push_back(static_cast<int32_t>(i));
  } else {
    // Counting sort on length; pairs of equal length come out in reverse order found.
    auto& histogram = scratch.lengthHistogram;
    histogram.assign(std::max<size_t>(400, static_cast<size_t>(std::max(context.pairLengthMax, 0)) + 1), 0);
    for (const FoundPair& pair : found) ++histogram[pair.length];
    int32_t start = 0;
    for (auto& count : histogram) {
      const int32_t c = count;
      count = start;
      start += c;
    }
    order.resize(found.size());
    for (size_t i = found.size(); i-- > 0;) order[histogram[found[i].length]++] = static_cast<int32_t>(i);
    order.resize(keep);
  }
  first_.records.resize(2 * order.size());
  first_.longestLength = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const FoundPair& pair = found[order[i]];
    const PairRecord forward = Forward(pair);
    first_.records[2 * i] = forward;
    first_.records[2 * i + 1] = ReverseRecord(minutiae_, forward);
    first_.longestLength = std::max(first_.longestLength, pair.length + 1);
  }
  FileRecords(first_, scratch.filing);
  first_ready_ = true;
  return first_;
}

const FiledPairs& PreparedTemplate::AsSecond(const AlgoContext& context, int32_t length_limit,
                                             PrepareScratch& scratch) {
  for (size_t i = 0; i < seconds_used_; ++i) {
    if (seconds_[i].lengthLimit == length_limit) return seconds_[i].pairs;
  }
  const MatchMinutiae& m = minutiae_;
  const size_t limit = static_cast<size_t>(std::clamp(context.secondPairLimit, 0, kMaxPairRecords));
  const int32_t shortest = std::clamp(context.pairLengthMin, -1, kSqrtOverflow) + 1;
  // The pairs found for the first role hold every length asked for here
  // unless the limit lies beyond pairLengthMax.
  const bool within = length_limit <= context.pairLengthMax && shortest >= context.pairLengthMin;
  if (!within) FindPairs(shortest, length_limit, other_pairs_);
  const std::vector<FoundPair>& found = within ? Pairs(context) : other_pairs_;
  // Few limits are ever asked for one template; the oldest makes room. The
  // slots keep their storage from template to template.
  Second& second = seconds_[seconds_used_ < seconds_.size() ? seconds_used_++ : next_second_++ % seconds_.size()];
  second.lengthLimit = length_limit;
  FiledPairs& pairs = second.pairs;
  pairs.records.clear();
  pairs.centreX = pairs.centreY = 5000;
  for (const FoundPair& pair : found) {
    if (pairs.records.size() >= limit) break;
    if (pair.length >= shortest && pair.length < length_limit) pairs.records.push_back(Forward(pair));
  }
  FileRecords(pairs, scratch.filing);
  if (context.pairAngleTolerance >= 1) {
    LayOutCandidates(pairs, WindowBelow(context.pairAngleTolerance), WindowAbove(context.pairAngleTolerance));
  }
  if (m.count > 0) {
    const auto [min_x, max_x] = std::minmax_element(m.x.begin(), m.x.begin() + m.count);
    const auto [min_y, max_y] = std::minmax_element(m.y.begin(), m.y.begin() + m.count);
    pairs.centreX = (*min_x + *max_x) / 2;
    pairs.centreY = (*min_y + *max_y) / 2;
  }
  return pairs;
}

bool TemplateCache::Entry::Holds(uint64_t h, std::span<const uint8_t> key) const {
  return hash == h && !bytes.empty() && bytes.size() == key.size() &&
         std::equal(bytes.begin(), bytes.end(), key.begin());
}

PreparedTemplate& TemplateCache::Get(std::span<const uint8_t> bytes, int32_t role, const AlgoContext& context) {
  const std::array<int32_t, 5> parameters = {context.pairLengthMin, context.pairLengthMax, context.firstPairLimit,
                                             context.secondPairLimit, context.pairAngleTolerance};
  if (parameters != parameters_) {
    entries_.clear();
    for (Entry& slot : working_) slot.bytes.clear();
    parameters_ = parameters;
  }
  const std::span<const uint8_t> key = bytes.first(std::min(bytes.size(), kKeyBytes));
  const uint64_t hash = HashBytes(key);
  ++clock_;
  for (Entry& entry : entries_) {
    if (entry.Holds(hash, key)) {
      entry.lastUse = clock_;
      return *entry.prepared;
    }
  }
  for (Entry& slot : working_) {
    if (!slot.Holds(hash, key)) continue;
    // Met again: the prepared template moves into the kept set (the object
    // stays where it is), and the slot takes the storage of the entry it
    // replaces, or new storage.
    Entry* kept;
    if (entries_.size() < kCapacity) {
      kept = &entries_.emplace_back();
    } else {
      kept = &*std::min_element(entries_.begin(), entries_.end(),
                                [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
    }
    std::swap(*kept, slot);
    slot.bytes.clear();
    kept->lastUse = clock_;
    return *kept->prepared;
  }
  Entry& slot = working_[role == 0 ? 0 : 1];
  slot.hash = hash;
  slot.bytes.assign(key.begin(), key.end());
  ParseFeatures(key, *parsed_);
  slot.prepared->Reset(*parsed_);
  return *slot.prepared;
}

void MatchWorkspaceDeleter::operator()(MatchWorkspace* workspace) const {
  FreeMatchWorkspace(workspace);
}

MatchWorkspace* CreateMatchWorkspace() {
  try {
    auto* workspace = new MatchWorkspace();
    workspace->prepare.order.reserve(2500);
    workspace->prepare.lengthHistogram.resize(400);
    workspace->prepare.filing.reserve(1400);
    workspace->matches.reserve(1500);
    workspace->keptMatches.reserve(800);
    workspace->smoothing.resize(kTranslationBins);
    return workspace;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void FreeMatchWorkspace(MatchWorkspace* workspace) {
  delete workspace;
}

MatchWorkspace* EnsureMatchWorkspace(AlgoContext& context) {
  if (!context.matchWorkspace) context.matchWorkspace.reset(CreateMatchWorkspace());
  return context.matchWorkspace.get();
}

}  // namespace qz::fpalgo
