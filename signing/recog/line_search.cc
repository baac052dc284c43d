/*
 * Finds the cheapest readings of a segmented line by a beam search over segment positions. At each
 * position the classifier lists candidates for the spans ending there; a span from segment 0
 * starts paths, and a shorter one extends the paths of the column just before it, the new paths
 * competing in the position's own column. When the range is done, the last column with paths is
 * sorted and written out as results. A search starting above 0 relies on the columns an earlier
 * call left behind, so the state must be unchanged between the two.
 */
#include "signing/recog/line_search.h"

#include "base/byte_io.h"
#include "signing/recog/chunk_block.h"
#include "signing/recog/engine_records.h"
#include "signing/recog/layout_costs.h"
#include "signing/recog/layout_features.h"
#include "signing/recog/line_paths.h"
#include "signing/recog/line_segmentation.h"
#include "signing/recog/line_stages.h"
#include "signing/recog/line_state.h"
#include "signing/recog/ngram_model.h"
#include "signing/recog/path_lexicons.h"
#include "signing/recog/span_classification.h"
#include "signing/recog/span_preselection.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

using namespace line_state;

constexpr int32_t kParameterWords = 12;
constexpr int32_t kPreselectionSwitch = 11;
// The ideographic iteration mark, which stands for a repeat of the character before it.
constexpr char16_t kRepeatMark = 0x3005;

// What every step of one search reads: the models, the parameters, the
// lexicons and the columns.
struct Search {
  // Filled once by Prepare and only read afterwards, except for `state`, through which the steps
  // still write.
  uint8_t* state = nullptr;
  LineParams params{};
  int32_t mode = 0;
  int32_t language = 0;
  NgramModel ngram{};
  int32_t p[kParameterWords] = {};
  PathWeights weights{};
  WordAdjustments adjust{};
  PathLexicons lexicons{};
  int32_t vertical_weight = 0;
  bool pair_model = false;
};

// Null (a model missing) or the search's inputs.
bool Prepare(uint8_t* state, Search* s) {
  s->state = state;
  LoadParamsCopy(state, &s->params);
  s->mode = s->params.mode & 0xF;
  s->language = base::LoadLe16(state + kLanguage);
  s->ngram = LineNgramModel(state, s->params);
  const uint8_t* layout = RecordedLayoutModel(state);
  const uint8_t* parameters = RecordedChunk(state, s->params, kSelectedLayoutParams);
  // These three are required. The lexicons and the segment-pair model are optional, and the steps
  // that use them test for them.
  if (s->ngram.data == nullptr || layout == nullptr || parameters == nullptr) return false;
  for (int32_t i = 0; i < kParameterWords; ++i) s->p[i] = base::LoadLeI32(parameters + 4 * i);
  s->weights = PathWeights{s->p[0], s->p[1], s->p[2], s->p[3]};
  s->adjust = WordAdjustments{s->p[6], s->p[7], s->p[8]};
  s->vertical_weight = base::LoadLeI16(layout + layout_model::kVerticalWeight);
  const uint8_t* pairs = nullptr;
  RecogMove(&pairs, state + seg_state::kPairModel, sizeof(pairs));
  s->pair_model = pairs != nullptr;
  if (const uint8_t* system = RecordedChunk(state, s->params, kChunkSystemLexicon)) {
    s->lexicons.system = WordLexicon{system, base::LoadLe32(system - 4)};
  }
  const LineParams& line = s->params;
  const int32_t slots = RecogMin(line.word_slot_count, kMaxWordLexicons);
  // A slot holds an offset into the image. Slots pointing outside it are skipped without leaving a
  // gap in `words`, so an index there can be lower than the slot number.
  for (int32_t w = 0; w < slots && line.first_word_slot != nullptr && line.image != nullptr; ++w) {
    const uint32_t offset = base::LoadLe32(line.first_word_slot + 4 * w);
    if (line.image_size != 0 && offset >= line.image_size) continue;
    // The size is what remains of the image, an upper bound for the lexicon: offset 900 in 1,000
    // bytes gives 100. An image size of 0 means unknown and sets no bound.
    const uint32_t size = line.image_size != 0 ? line.image_size - offset : UINT32_MAX;
    s->lexicons.words[s->lexicons.word_count++] = WordLexicon{line.image + offset, size};
  }
  return true;
}

// `n` is 1 to 3, the room in the arrays. A negative score counts as 0, so language costs never
// lower a path's sum here.
int32_t LmCost(const Search& s, const char16_t* codes, int32_t n) {
  char16_t text[3] = {0, 0, 0};
  uint16_t classes[3] = {0, 0, 0};
  for (int32_t j = 0; j < n; ++j) {
    text[j] = codes[j];
    MapCodeToClass(codes[j], static_cast<uint32_t>(s.language), &classes[j]);
  }
  return RecogMax(NgramScore(s.ngram, text, classes, n, s.language), 0);
}

// One path of length 1 for each candidate of the span 0 .. `position`. Lexicon steps are not run
// for a first character; its cursors stay zeroed, so the path owns no nodes.
void StartPaths(const Search& s, PathColumns& columns, int32_t position, SpanList list, int32_t candidates) {
  for (int32_t r = 0; r < candidates; ++r) {
    const char16_t code = list.code(r);
    LinePath path{};
    path.mean_cost = path.last_cost = SaturateI16(list.cost(r));
    path.layout_cost = static_cast<int16_t>(s.mode == 3 ? 4 : LayoutCost(s.state, code, 0, position));
    path.pair_cost = 128;
    path.parent = kNoParent;
    path.length = 1;
    path.text[0] = code;
    path.segment_ends[0] = static_cast<uint8_t>(position);
    path.hash = PathHash(0, code);
    path.language_cost = SaturateI16(LmCost(s, &code, 1));
    path.rank = static_cast<uint8_t>(r);
    path.total = PathTotalCost(path, s.weights);
    columns.Insert(position, path);
  }
}

// The layout cost of a character from the centred pair features of the
// segment-pair model's modes.
int32_t CentredPairLayout(const uint8_t* state, int32_t previous_first, int32_t first, int32_t last) {
  int32_t f[kPairLayoutFeatureCount];
  PairLayoutFeatures(state, previous_first, first, last, true, f);
  // Both weight pairs add up to 256, so each is a weighted average. Centred offsets (128) with
  // f[6] = f[7] = 128 give (0 - 384 + 768) x 64 / 256 = 96; with f[6] = f[7] = 0 the result is
  // 192, so higher values there make the character cheaper.
  const int32_t offsets = (RecogAbs(f[4] - 128) * 60 + RecogAbs(f[5] - 128) * 196) / 256;
  return ((offsets - 3 * ((f[7] * 100 + f[6] * 156) / 256) + 768) * 64) / 256;
}

// The child of `parent` (slot `index` of its column) with the candidate
// (code, cost) of rank `rank` for the span first .. position; false when
// the parent cannot grow.
bool ExtendPath(const Search& s, const LinePath& parent, int32_t index, char16_t code, int32_t cost, int32_t rank,
                int32_t first, int32_t position, int32_t layout, LinePath* child) {
  const int32_t length = parent.length;
  // The text holds 32 codes with its closing 0, so a parent of length 30 is the longest that can
  // grow. `child` is left untouched on failure.
  if (length >= kMaxPathLength) return false;
  *child = parent;
  child->text[length] = code;
  child->text[length + 1] = 0;
  child->segment_ends[length] = static_cast<uint8_t>(position);
  child->length = static_cast<uint8_t>(length + 1);
  child->hash = PathHash(parent.hash, code);
  child->parent = static_cast<uint8_t>(index);
  child->rank = static_cast<uint8_t>(rank);

  const char16_t previous = parent.text[length - 1];
  // First segment of the parent's last character, one behind the end of the character before it.
  // That one ends at `first - 2` at the latest, which is therefore the position to unwrap from; a
  // parent of one character begins at segment 0.
  const int32_t previous_first = length >= 2 ? SegmentEnd(parent, length - 2, first - 2) + 1 : 0;
  int64_t c = cost;
  int64_t pair = 0;
  if (s.mode == 2) {
    pair = PairLayoutCost(s.state, previous_first, first, position, previous, code);
    if (s.vertical_weight > 0) {
      int32_t t = VerticalRelationCost(s.state, previous_first, first - 1, position, previous, code);
      // Only the fullwidth comma and the ideographic full stop can gain from their vertical place;
      // for other characters a relation cost below 128 is raised to 128.
      if (code != 0xFF0C && code != 0x3002) {
        t = RecogMax(t, 128);
      } else if (t <= 128 && c > 3000) {
        // A well-placed mark with a poor classifier cost gets that cost reduced in exchange for
        // the low relation cost. Costs of 3,001 to 3,134 become 3,000, and above that the excess
        // counts 5/8: 3,135 gives 3,000 and 4,000 gives 3,540.
        c = c > 3134 ? (5 * c + 8325) / 8 : 3000;
        t = RecogMax(t, 128);
      }
      // The scale is 128 = one full weight: a relation cost of 192 with weight 64 adds 96.
      pair += int64_t{t} * s.vertical_weight / 128;
    }
  }
  // With a segment-pair model the centred cost replaces the `layout` passed in, which is 0 in
  // these modes.
  if ((s.mode == 3 || s.mode == 4) && s.pair_model) {
    layout = CentredPairLayout(s.state, previous_first, first, position);
    c = cost;
  }
  child->layout_cost = SaturateI16(int64_t{parent.layout_cost} + layout);
  child->last_cost = SaturateI16(c);
  child->pair_cost = SaturateI16(parent.pair_cost + pair);
  // Layout, pair and language costs are running sums, while this is a running mean: two characters
  // of mean 100 and a new cost of 400 give 600 / 3 = 200.
  child->mean_cost = SaturateI16((c + int64_t{length} * parent.mean_cost) / (length + 1));

  // The language model sees the last three characters, or both of a path of two.
  const int32_t n = length + 1 >= 3 ? 3 : 2;
  char16_t window[3];
  for (int32_t j = 0; j < n; ++j) {
    const int32_t at = length + 1 - n + j;
    window[j] = child->text[at];
    // The mark is scored as the character it repeats; the path's text keeps the mark. Going left
    // to right resolves a run of marks, since the entry before is already replaced: 0x4EBA 0x3005
    // is scored as 0x4EBA twice. A mark at the start of the path has nothing to repeat and stays.
    if (window[j] != kRepeatMark) continue;
    if (j > 0) {
      window[j] = window[j - 1];
    } else if (at > 0 && length + 1 > 3) {
      window[j] = child->text[at - 1];
    }
  }
  child->language_cost = SaturateI16(int64_t{parent.language_cost} + LmCost(s, window, n));

  if (s.mode == 2 && s.lexicons.system.data != nullptr) {
    LexiconStep(parent, child, first, position, s.lexicons.system, s.state);
  }
  WordLexiconStep(parent, child, s.lexicons, s.ngram, s.language, s.adjust, s.state);
  // Last, because the total sums up the cost fields and the lexicon steps above are handed the
  // child to work on.
  child->total = PathTotalCost(*child, s.weights);
  return true;
}

// False when the last extension tried met a parent of the longest length.
bool ExtendPaths(const Search& s, PathColumns& columns, int32_t position, int32_t k, SpanList list,
                 int32_t candidates) {
  // With position 9 and k = 2 the span is 7 .. 9 and its parents end at 6. If that column is empty
  // or holds another position, there are no parents and nothing is inserted.
  const int32_t parents_at = position - k - 1;
  const int32_t first = position - k;
  const int32_t parents = columns.CountAt(parents_at);
  bool stuck = false;
  for (int32_t r = 0; r < candidates; ++r) {
    const char16_t code = list.code(r);
    const int32_t cost = list.cost(r);
    // Independent of the parent, so it is computed once per candidate.
    const int32_t layout = s.mode == 2 ? LayoutCost(s.state, code, first, position) : 0;
    for (int32_t j = 0; j < parents; ++j) {
      const LinePath parent = columns.Get(parents_at, j);
      LinePath child;
      // Overwritten at each attempt: a parent of full length is skipped, and the search goes on if
      // a later attempt succeeds.
      stuck = !ExtendPath(s, parent, j, code, cost, r, first, position, layout, &child);
      if (!stuck) columns.Insert(position, child);
    }
  }
  return !stuck;
}

// Takes the first `count` slots as they stand, so the column must be sorted for the results to
// come cheapest first. The result count is 0 while the records are being rewritten.
void CollectResults(uint8_t* state, const PathColumns& columns, int32_t position, int32_t count) {
  RecogFill(state + kResults, 0, static_cast<int32_t>(kMaxCandidates * line_result::kSize));
  state[kResultCount] = 0;
  for (int32_t r = 0; r < count; ++r) {
    const LinePath path = columns.Get(position, r);
    uint8_t* record = state + kResults + static_cast<uint32_t>(r) * line_result::kSize;
    base::StoreLe32(record + line_result::kLength, path.length);
    base::StoreLe32(record + line_result::kTotalCost, path.total);
    // Widened as a signed number first, so a negative mean stays negative when read back as 32
    // bits.
    base::StoreLe32(record + line_result::kMeanCost, static_cast<uint32_t>(int32_t{path.mean_cost}));
    for (uint32_t i = 0; i < line_result::kMaxLength; ++i) {
      base::StoreLe16(record + line_result::kText + 2 * i, i < path.length ? path.text[i] : 0);
      record[line_result::kSegmentEnds + i] = i < path.length ? path.segment_ends[i] : 0;
    }
  }
  state[kResultCount] = static_cast<uint8_t>(count);
}

int32_t FinishSearch(uint8_t* state, PathColumns& columns, int32_t last, int32_t max_results) {
  // Walks back to the nearest position with paths. If no path reaches the end, the results cover
  // only the front part of the line: with last = 6 and column 5 empty they come from column 4.
  for (int32_t position = last - 1; position >= 0; --position) {
    const int32_t count = columns.CountAt(position);
    if (count == 0) continue;
    columns.SortByTotal(position);
    CollectResults(state, columns, position, RecogMin(max_results, count));
    return kSearchDone;
  }
  return kSearchNoPath;
}

// The allowed-span table of this search, in the segment array behind the
// segments, when the parameters ask for it and it has room there.
void PreselectSpans(const Search& s, int32_t end) {
  // Offset 0 means no table; it is set first so that each early return below leaves none from an
  // earlier search.
  SetU32(s.state, kAllowedSpans, 0);
  if (s.p[kPreselectionSwitch] <= 0 || (s.mode != 2 && s.mode != 3) || end < 0) return;
  const int32_t segments = base::LoadLeI16(s.state + seg_state::kCount);
  if (segments < 0 || segments > seg_state::kMaxSegments) return;
  const int64_t room = int64_t{seg_state::kMaxSegments - segments} * seg_state::kRecordBytes;
  // The table needs 8 bytes for each position 0 .. `end`, so end = 20 takes 168 bytes. It lies
  // behind the segments in use and lasts only until segments are written there.
  if (room < 8 * (int64_t{end} + 1)) return;
  const uint32_t table = seg_state::kSegments + static_cast<uint32_t>(segments) * seg_state::kRecordBytes;
  SpanPreselection(end, s.state, s.state + table);
  SetU32(s.state, kAllowedSpans, table);
}

}  // namespace

int32_t SearchLineWith(int32_t start, int32_t end, int32_t max_results, uint8_t* state, SpanClassifier classify) {
  Search s;
  if (!Prepare(state, &s)) return kSearchModelMissing;
  PathColumns columns(state);
  if (columns.beam() < 1 || U32(state, kRing) == 0) return kSearchNoPath;
  if (start <= end) PreselectSpans(s, end);
  // A search from the start gives back the nodes of all old columns; otherwise the columns before
  // `start` are the parents to continue from.
  if (start <= 0) columns.EmptyAll();
  ClearSpanLists(state);
  const int32_t from = RecogMax(start, 0);
  int32_t position = from;
  bool stopped = false;
  for (; position <= end && !stopped; ++position) {
    // The column may still hold paths of the position 14 earlier, or of this one from a previous
    // call; their nodes are returned before new paths come in.
    columns.Empty(position);
    ClearFollowerOffsets();
    classify(position, state);
    // k is the number of segments before the last one in the span; the bound by `position` keeps
    // the span from starting before segment 0.
    for (int32_t k = 0; k <= RecogMin(kMaxSpanSegments - 1, position) && !stopped; ++k) {
      SpanList list = CurrentSpanList(state, k);
      const int32_t candidates = list.Count();
      AdjustForPosition(position, end, list, s.language);
      if (candidates == 0) continue;
      // The span reaches back to segment 0, so there is no column before it to extend.
      if (k == position) {
        StartPaths(s, columns, position, list, candidates);
      } else if (!ExtendPaths(s, columns, position, k, list, candidates)) {
        stopped = true;
      }
    }
    // Leaves before the increment, so `position` still names the column where the search stopped.
    if (stopped) break;
  }
  // Stays set in the state, so later calls for the same line keep these results and do not search
  // again.
  if (stopped) state[kSearchStopped] = 1;
  // The second argument is exclusive: after a stop the partly filled column at `position` is left
  // out and the results come from before it.
  return FinishSearch(state, columns, stopped ? position : end + 1, RecogMin(max_results, kMaxCandidates));
}

int32_t SearchLine(int32_t start, int32_t end, int32_t max_results, uint8_t* state) {
  return SearchLineWith(start, end, max_results, state, ClassifySpansAt);
}

}  // namespace qz::recog
