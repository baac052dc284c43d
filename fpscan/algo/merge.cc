/*
 * Builds one template out of three. MergeThree checks its arguments, parses the inputs, lets
 * MergeMinutiae produce the minutia list and takes the remaining features from the base template
 * before packing. MergeMinutiae runs six directed matches through MatchForMerge, separates clear
 * correspondences from ambiguous groups, and writes the groups first and the averages after them.
 * One match workspace serves the six matches in turn, so each copies its results out before the
 * next starts.
 */
#include "fpscan/algo/merge.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "fpscan/algo/match_workspace.h"
#include "fpscan/algo/matcher.h"

namespace qz::fpalgo {
namespace {

// The six directed matches, as (first, second) template indices.
constexpr int32_t kMatchTemplates[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
// For each base: the matches base->o1, base->o2 and o1->o2.
constexpr int32_t kBaseMatches[3][3] = {{0, 1, 3}, {2, 3, 1}, {4, 5, 0}};

// Refers to a minutia by its index in a feature set that the reference does not own.
struct MinutiaRef {
  const ParsedFeatures* features;
  int32_t index;
};

// Once kMaxMinutiae entries are held, further minutiae are dropped silently, so the order in which
// MergeMinutiae appends decides which ones are kept.
void AppendMinutia(ParsedFeatures& out, int32_t x, int32_t y, int32_t direction, int32_t type, int32_t extra) {
  if (out.minutiaCount >= kMaxMinutiae) return;
  const int32_t i = out.minutiaCount++;
  out.minutiaX[i] = x;
  out.minutiaY[i] = y;
  out.minutiaDirection[i] = direction;
  out.minutiaType[i] = type;
  out.minutiaExtra[i] = extra;
}

// Averages two or three corresponding minutiae; the extra value is the mean
// of those that carry one (-1 when none does).
void AppendAverage(ParsedFeatures& out, std::initializer_list<MinutiaRef> refs, int32_t type) {
  // refs must hold one to three entries: directions has room for three, and n is a divisor below.
  const int32_t n = static_cast<int32_t>(refs.size());
  int32_t x = 0, y = 0, extra_sum = 0, extras = 0, k = 0;
  int32_t directions[3] = {};
  for (const MinutiaRef& r : refs) {
    x += r.features->minutiaX[r.index];
    y += r.features->minutiaY[r.index];
    directions[k++] = r.features->minutiaDirection[r.index];
    if (r.features->minutiaExtra[r.index] != -1) {
      extra_sum += r.features->minutiaExtra[r.index];
      ++extras;
    }
  }
  // Integer division truncates: x values 10, 11 and 13 give 34 / 3 = 11. Extras -1, 40 and 51 give
  // 91 / 2 = 45, as the -1 is not counted.
  AppendMinutia(out, x / n, y / n, MeanDirection(directions, n), type, extras == 0 ? -1 : extra_sum / extras);
}

// Sets moved but never clears it, so the caller has to reset it before each round.
void MovePairsOf(PairList& from, int32_t minutia, PairSide side, PairList& to, bool& moved) {
  for (int32_t j; (j = FindPair(from, minutia, side)) >= 0;) {
    MovePair(from, j, to);
    moved = true;
  }
}

void RemoveFirstPairOf(PairList& list, int32_t minutia, PairSide side) { RemovePair(list, FindPair(list, minutia, side)); }

void SwapMinutiae(ParsedFeatures& f, int32_t i, int32_t j) {
  std::swap(f.minutiaX[i], f.minutiaX[j]);
  std::swap(f.minutiaY[i], f.minutiaY[j]);
  std::swap(f.minutiaDirection[i], f.minutiaDirection[j]);
  std::swap(f.minutiaType[i], f.minutiaType[j]);
  std::swap(f.minutiaExtra[i], f.minutiaExtra[j]);
}

}  // namespace

// Not stable: with y values 5, 5, 3 the first step swaps the first and last entries, which
// reverses the two fives.
void SortMinutiaeByY(ParsedFeatures& features) {
  const int32_t n = std::clamp(features.minutiaCount, 0, kMaxMinutiae);
  for (int32_t i = 0; i < n; ++i) {
    int32_t lowest = i;
    for (int32_t j = i + 1; j < n; ++j) {
      if (features.minutiaY[j] < features.minutiaY[lowest]) lowest = j;
    }
    if (lowest != i) SwapMinutiae(features, i, lowest);
  }
}

// The caller sets match.first and fills match.second beforehand. Both are loaded into ws before
// MatchCore runs; match.second is overwritten afterwards and no longer holds the template's own
// positions.
int32_t MatchForMerge(MergeMatch& match, int32_t threshold, const AlgoContext& context, MatchWorkspace& ws) {
  SetRotationMask(context, ws);
  ws.mergeFirst.Reset(*match.first);
  ws.mergeSecond.Reset(match.second);
  match.result = MatchResult{};
  const int32_t score = MatchCore(ws.mergeFirst, ws.mergeSecond, threshold, &match.result, context, ws);
  const MatchMinutiae& aligned = ws.aligned;
  // Entry i of the aligned list replaces minutia i, so the second indices in pairs still fit
  // match.second. Type and extra keep the template's values.
  for (int32_t i = 0; i < aligned.count; ++i) {
    match.second.minutiaX[i] = aligned.x[i];
    match.second.minutiaY[i] = aligned.y[i];
    match.second.minutiaDirection[i] = aligned.direction[i];
  }
  match.pairs.count = 0;
  for (int32_t i = 0; i < match.result.pairCount; ++i) {
    AppendPair(match.pairs, match.result.firstIndex[i], match.result.secondIndex[i]);
  }
  return score;
}

int32_t MergeMinutiae(const ParsedFeatures& p0, const ParsedFeatures& p1, const ParsedFeatures& p2,
                      ParsedFeatures& merged, int32_t threshold, AlgoContext& context, MatchWorkspace& ws) {
  const ParsedFeatures* templates[3] = {&p0, &p1, &p2};
  auto matches = std::make_unique<std::array<MergeMatch, 6>>();
  auto& m = *matches;
  for (int32_t i = 0; i < 6; ++i) {
    m[i].first = templates[kMatchTemplates[i][0]];
    // Each match gets its own copy because MatchForMerge overwrites it, while the parsed template
    // is needed again by other matches. The memcpy requires ParsedFeatures to stay trivially
    // copyable.
    std::memcpy(&m[i].second, templates[kMatchTemplates[i][1]], sizeof(ParsedFeatures));
    // One score below the threshold ends the whole merge, before merged is touched.
    if (MatchForMerge(m[i], threshold, context, ws) < threshold) return kAlgoMergeBelowThreshold;
  }

  std::array<PairList, 6> ambiguous;
  // Each call takes both directions of one template pair: 0->1 with 1->0, 0->2 with 2->0, and 1->2
  // with 2->1.
  UniteCorrespondences(m[0].pairs, m[2].pairs, ambiguous[0], ambiguous[2]);
  UniteCorrespondences(m[1].pairs, m[4].pairs, ambiguous[1], ambiguous[4]);
  UniteCorrespondences(m[3].pairs, m[5].pairs, ambiguous[3], ambiguous[5]);

  int32_t base = 0, best_sum = -1;
  for (int32_t k = 0; k < 3; ++k) {
    // Matches 2k and 2k + 1 are the two with template k first. The strict comparison below gives a
    // tie to the lower index.
    const int32_t sum = m[2 * k].pairs.count + m[2 * k + 1].pairs.count;
    if (sum > best_sum) {
      base = k;
      best_sum = sum;
    }
  }
  // The other two templates in ascending order, which is the order the third column of
  // kBaseMatches assumes for the o1->o2 match.
  const int32_t o1 = base == 0 ? 1 : 0;
  const int32_t o2 = base == 2 ? 1 : 2;
  const int32_t v = kBaseMatches[base][0], w = kBaseMatches[base][1], t = kBaseMatches[base][2];
  PairList& V = m[v].pairs;
  PairList& W = m[w].pairs;
  PairList& T = m[t].pairs;
  PairList& AV = ambiguous[v];
  PairList& AW = ambiguous[w];
  PairList& AT = ambiguous[t];

  // Spreads ambiguity between the lists until a round moves nothing. A minutia in an ambiguous
  // pair takes its pairs in the other two matches with it: base minutia 4 in AV pulls (4, 9) from
  // W into AW, and 9 then pulls the T pairs ending in 9 into AT.
  for (bool moved = true; moved;) {
    moved = false;
    for (int32_t i = 0; i < AV.count; ++i) MovePairsOf(W, AV.first[i], PairSide::kFirst, AW, moved);
    for (int32_t i = 0; i < AV.count; ++i) MovePairsOf(T, AV.second[i], PairSide::kFirst, AT, moved);
    for (int32_t i = 0; i < AW.count; ++i) MovePairsOf(V, AW.first[i], PairSide::kFirst, AV, moved);
    for (int32_t i = 0; i < AW.count; ++i) MovePairsOf(T, AW.second[i], PairSide::kSecond, AT, moved);
    for (int32_t i = 0; i < AT.count; ++i) MovePairsOf(V, AT.first[i], PairSide::kSecond, AV, moved);
    for (int32_t i = 0; i < AT.count; ++i) MovePairsOf(W, AT.second[i], PairSide::kSecond, AW, moved);
  }

  // Groups of ambiguous correspondences, labelled per template minutia.
  std::array<std::array<int32_t, kMaxMinutiae>, 3> labels;
  for (auto& row : labels) row.fill(-1);
  struct LabelledList {
    PairList* list;
    int32_t first_template, second_template;
  };
  const LabelledList lists[3] = {{&AV, base, o1}, {&AW, base, o2}, {&AT, o1, o2}};
  int32_t groups = 0;
  for (;; ++groups) {
    const auto seed =
        std::find_if(std::begin(lists), std::end(lists), [](const LabelledList& l) { return l.list->count > 0; });
    if (seed == std::end(lists)) break;
    // Starts a group from the first pair left. The loop below passes the label to pairs sharing a
    // minutia with the group until a pass adds none, so later seeds cannot relabel a finished
    // group.
    labels[seed->first_template][seed->list->first[0]] = groups;
    labels[seed->second_template][seed->list->second[0]] = groups;
    RemovePair(*seed->list, 0);
    for (bool changed = true; changed;) {
      changed = false;
      for (const LabelledList& l : lists) {
        for (int32_t i = 0; i < l.list->count;) {
          int32_t& a = labels[l.first_template][l.list->first[i]];
          int32_t& b = labels[l.second_template][l.list->second[i]];
          if (a == groups || b == groups) {
            a = b = groups;
            // i does not advance here, so the pair that now occupies this slot is examined as
            // well.
            RemovePair(*l.list, i);
            changed = true;
          } else {
            ++i;
          }
        }
      }
    }
  }

  // Minutiae in the base's frame: the base's own and the others as aligned.
  const ParsedFeatures* frame[3];
  // Coordinates come from the two matches against the base; the o1->o2 match contributes only
  // pairs, since its alignment is in o1's frame.
  frame[base] = templates[base];
  frame[o1] = &m[v].second;
  frame[o2] = &m[w].second;

  merged.minutiaCount = 0;
  for (int32_t g = 0; g < groups; ++g) {
    int32_t chosen = 0, chosen_count = -1;
    for (int32_t k = 0; k < 3; ++k) {
      // The template with the most minutiae in the group supplies them, unaveraged. With 1, 2 and
      // 2 members, template 1 wins the tie and its two are appended.
      const int32_t count = static_cast<int32_t>(std::count(labels[k].begin(), labels[k].end(), g));
      if (count > chosen_count) {
        chosen = k;
        chosen_count = count;
      }
    }
    const ParsedFeatures& f = *frame[chosen];
    for (int32_t i = 0; i < kMaxMinutiae; ++i) {
      if (labels[chosen][i] == g) {
        AppendMinutia(merged, f.minutiaX[i], f.minutiaY[i], f.minutiaDirection[i], f.minutiaType[i], f.minutiaExtra[i]);
      }
    }
  }
  const ParsedFeatures& fb = *frame[base];
  const ParsedFeatures& f1 = *frame[o1];
  const ParsedFeatures& f2 = *frame[o2];
  for (int32_t i = 0; i < V.count; ++i) {
    const int32_t a = V.first[i], b = V.second[i];
    const int32_t j = FindPair(W, a, PairSide::kFirst);
    if (j >= 0) {
      const int32_t c = W.second[j];
      AppendAverage(merged, {{&fb, a}, {&f1, b}, {&f2, c}}, f2.minutiaType[c]);
      // Leaves W with only the pairs that have no partner in V, so the next loop does not write
      // minutia a again.
      RemovePair(W, j);
    } else {
      AppendAverage(merged, {{&fb, a}, {&f1, b}}, fb.minutiaType[a]);
    }
    // Minutia b has been written, with or without a c, so its pair in T must go or the last loop
    // would write it twice.
    RemoveFirstPairOf(T, b, PairSide::kFirst);
  }
  for (int32_t i = 0; i < W.count; ++i) {
    const int32_t a = W.first[i], c = W.second[i];
    AppendAverage(merged, {{&fb, a}, {&f2, c}}, fb.minutiaType[a]);
    RemoveFirstPairOf(T, c, PairSide::kSecond);
  }
  for (int32_t i = 0; i < T.count; ++i) {
    const int32_t b = T.first[i], c = T.second[i];
    AppendAverage(merged, {{&f1, b}, {&f2, c}}, f1.minutiaType[b]);
  }
  SortMinutiaeByY(merged);
  return base;
}

int32_t MergeThree(int32_t count, std::span<const uint8_t> template1, std::span<const uint8_t> template2,
                   std::span<const uint8_t> template3, std::span<uint8_t> output, int32_t* length,
                   AlgoContext* context) {
  if (context == nullptr) return kAlgoMatchNoContext;
  if (count != 3) return kAlgoBadTemplateCount;
  if (template1.data() == nullptr || template2.data() == nullptr || template3.data() == nullptr ||
      output.data() == nullptr || length == nullptr) {
    return kAlgoMissingArgument;
  }
  MatchWorkspace* ws = EnsureMatchWorkspace(*context);
  if (ws == nullptr) return kAlgoNoWorkspace;
  try {
    // Slots 0 to 2 hold the parsed inputs, slot 3 the merged result.
    auto parsed = std::make_unique<std::array<ParsedFeatures, 4>>();
    auto& p = *parsed;
    ParseFeatures(template1, p[0]);
    ParseFeatures(template2, p[1]);
    ParseFeatures(template3, p[2]);
    ParsedFeatures& merged = p[3];
    const int32_t base = MergeMinutiae(p[0], p[1], p[2], merged, context->mergeThreshold, *context, *ws);
    // A negative value is an error code and must not be used to index p; output and length stay
    // untouched.
    if (base < 0) return base;
    const ParsedFeatures& b = p[base];
    merged.density = b.density;
    merged.singularCount = b.singularCount;
    std::copy(std::begin(b.singularX), std::end(b.singularX), merged.singularX);
    std::copy(std::begin(b.singularY), std::end(b.singularY), merged.singularY);
    std::copy(std::begin(b.singularDirection), std::end(b.singularDirection), merged.singularDirection);
    std::copy(std::begin(b.singularKind), std::end(b.singularKind), merged.singularKind);
    merged.fieldCols = b.fieldCols;
    merged.fieldRows = b.fieldRows;
    // Rows the base does not have stay background. The clamp below keeps the row count within the
    // array.
    std::memset(merged.field, kFieldBackground, sizeof(merged.field));
    for (int32_t r = 0; r < std::clamp(b.fieldRows, 0, kFieldSide); ++r) {
      std::memcpy(merged.field[r], b.field[r], kFieldSide);
    }
    *length = PackFeatures(merged, output, *context);
    return base;
  } catch (const std::bad_alloc&) {
    // A failed allocation, including one thrown inside MergeMinutiae, shares the code of a missing
    // workspace.
    return kAlgoNoWorkspace;
  }
}

int32_t MergeTemplates(std::span<const uint8_t> template1, std::span<const uint8_t> template2,
                       std::span<const uint8_t> template3, std::span<uint8_t> output, int32_t* length,
                       AlgoContext* context) {
  // Tested here because MergeThree reports a null context with a different code.
  if (context == nullptr) return kAlgoNoContext;
  return MergeThree(3, template1, template2, template3, output, length, context);
}

}  // namespace qz::fpalgo
