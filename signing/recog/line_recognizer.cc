/*
 * Runs one recognition call on a trace, either as a fresh line or as a continuation of the line
 * held in the same memory. After the entry checks the models are recorded, the trace is segmented,
 * and the segmenter's reuse count decides: 0 rebuilds parameters, pool and results, any other
 * value keeps them and refreshes the addresses. The search then takes the positions still open,
 * and the number covered is stored for the next call to continue from. The order matters, as
 * segmenting reads the models recorded just before it.
 */
#include "signing/recog/line_recognizer.h"

#include "base/byte_io.h"
#include "signing/recog/chunk_block.h"
#include "signing/recog/layout_costs.h"
#include "signing/recog/line_segmentation.h"
#include "signing/recog/line_state.h"
#include "signing/recog/ngram_model.h"
#include "signing/recog/stage_entries.h"
#include "signing/recog/support.h"
#include "signing/recog/work_pool.h"

namespace qz::recog {
namespace {

using namespace line_state;

constexpr uint32_t kEntryMarkerBias = 0x01020304;
constexpr uint32_t kSingleStrokeRangeBit = 1u << 15;

// The marker depends on the address, so bytes left over from elsewhere or copied from another line
// area are unlikely to look like a running call. A state at 0x1000 gives 0x01021304.
uint32_t EntryMarkerFor(const uint8_t* state) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(state)) + kEntryMarkerBias;
}

void ClearResults(uint8_t* state) {
  RecogFill(state + kResults, 0, kMaxCandidates * line_result::kSize);
  state[kResultCount] = 0;
}

// The copy keeps what the line recogniser rewrote at the start of the line;
// the addresses come from this call, since the caller's image and work
// memory may lie elsewhere than at the last call.
void RefreshParamsCopy(uint8_t* state, const LineParams& params) {
  LineParams copy;
  LoadParamsCopy(state, &copy);
  // In the copy the line area means the scratch part behind the state, not the whole area the
  // caller passed.
  copy.line_area = state + kScratch;
  copy.character_model = params.character_model;
  for (int i = 0; i < 3; ++i) copy.user_templates[i] = params.user_templates[i];
  copy.latin_section = params.latin_section;
  copy.language_block = params.language_block;
  copy.writing_box = params.writing_box;
  copy.first_word_slot = params.first_word_slot;
  copy.word_slot_count = params.word_slot_count;
  copy.image = params.image;
  copy.image_size = params.image_size;
  StoreParamsCopy(state, copy);
  SetU32(state, kWordLexiconCount, static_cast<uint32_t>(params.word_slot_count));
}

// Picks the range start .. end still to be searched. While the trace has not ended, its last
// segment is left out: with 5 positions covered and 8 segments, positions up to 6 are searched and
// 7 become covered.
int32_t Search(uint8_t* state, int32_t segments, int32_t reuse, int32_t strokes, const LineStages& stages) {
  bool ended = state[kTraceEnded] != 0;
  int32_t covered = base::LoadLe16(state + kCoveredPositions);
  int32_t start = RecogMin(reuse, covered);
  int32_t end = 0;
  if (segments == covered + 1 && !ended && start == segments - 1) {
    // One new segment on an open trace adds no position, so the range is empty (covered 5,
    // segments 6: start 5, end 4) and the search stage only collects results from the columns it
    // has.
    end = covered - 1;
  } else {
    int32_t positions;
    if (segments < covered) {
      positions = segments - 1;
      base::StoreLe16(state + kCoveredPositions, static_cast<uint16_t>(positions));
      // The segmentation shrank and nothing behind the reused part is left to search; the results
      // of the previous call stay.
      if (positions <= start) return kLineDone;
    } else {
      positions = ended ? segments : segments - 1;
      base::StoreLe16(state + kCoveredPositions, static_cast<uint16_t>(positions));
    }
    // A finished trace of fewer than five strokes is searched again from the first position,
    // without the columns of earlier calls.
    if (ended && strokes < 5) start = 0;
    end = positions - 1;
  }
  if (stages.search_line(start, end, kLineMaxResults, state) != 0) {
    state[kResultCount] = 0;
    return kLineFailed;
  }
  return kLineDone;
}

int32_t Recognize(uint8_t* state, const int16_t* trace, int32_t pairs, const LineParams& params, uint32_t beam,
                  const LineStages& stages) {
  ParseChunkBlock(state, params);
  // The segmentation and the layout costs take their models from the block
  // walked just now: the parameter copy is made only after segmenting.
  const uint8_t* pairs_model = RecordedChunk(state, params, kChunkSegmentPairs);
  // The chunk's size is the u32 in the four bytes before its payload; a missing chunk is passed on
  // as null with size 0.
  SetSegmentPairModel(state, pairs_model, pairs_model != nullptr ? base::LoadLe32(pairs_model - 4) : 0);
  const uint8_t* layout_model = RecordedChunk(state, params, kChunkLayoutModel);
  SetLayoutModel(state, layout_model, layout_model != nullptr ? base::LoadLe32(layout_model - 4) : 0);
  // The pointer itself is stored, by byte copy, because the state is only required to be
  // 4-aligned. It is replaced at every call, so the trace may move between calls.
  RecogMove(state + kTrace, &trace, sizeof(trace));
  SetU32(state, kPairCount, static_cast<uint32_t>(pairs));
  bool ended = false;
  int32_t strokes = CountStrokes(trace, pairs, &ended);
  state[kTraceEnded] = ended ? 1 : 0;
  base::StoreLe16(state + kSegSecondPass, static_cast<uint16_t>(params.second_pass));
  int32_t reuse = 0;
  int32_t segments = stages.segment_line(&reuse, trace, strokes, state);
  if (segments < 1) {
    state[kResultCount] = 0;
    return kLineFailed;
  }
  if (reuse == 0) {
    if (!InitLineState(state, params, beam)) {
      state[kResultCount] = 0;
      return kLineFailed;
    }
    if (strokes != 1 || !ended) {
      LineParams copy;
      LoadParamsCopy(state, &copy);
      // The bit survives only for a finished trace of exactly one stroke. Only the parameter copy
      // changes; `kRangeFlagsCopy` keeps the caller's flags.
      copy.range_flags &= ~kSingleStrokeRangeBit;
      StoreParamsCopy(state, copy);
    }
    ClearResults(state);
  } else {
    RefreshParamsCopy(state, params);
  }
  // Set when an earlier search of this line had to stop. A fresh line has just cleared it, so this
  // concerns continued lines, whose results stay as they are.
  if (state[kSearchStopped] != 0) return kLineDone;
  return Search(state, segments, reuse, strokes, stages);
}

}  // namespace

void LoadParamsCopy(const uint8_t* state, LineParams* params) {
  RecogMove(params, state + kParams, sizeof(LineParams));
}

void StoreParamsCopy(uint8_t* state, const LineParams& params) {
  RecogMove(state + kParams, &params, sizeof(LineParams));
}

int32_t CountStrokes(const int16_t* trace, int32_t pairs, bool* ended) {
  *ended = false;
  int32_t strokes = 0;
  for (int32_t i = 0; i < pairs; ++i) {
    int16_t x = trace[2 * i];
    int16_t y = trace[2 * i + 1];
    if (x == -1 && y == -1) {
      *ended = true;
      break;
    }
    // A pen-up mark counts once even if repeated, as the pair before the second has x = -1. The
    // pairs (5,5) (-1,0) (-1,0) (7,7) (-1,0) (-1,-1) give 2 strokes and set `ended`; a stroke
    // without a mark behind it is not counted.
    if ((x == -1) != (y == -1) && i > 0 && trace[2 * (i - 1)] != -1) ++strokes;
  }
  return strokes;
}

// ParseChunkBlock must have run on this state, since the n-gram chunk is looked up among the
// recorded ones. Results are not cleared here; the caller does that.
bool InitLineState(uint8_t* state, const LineParams& params, uint32_t beam) {
  LineParams copy = params;
  copy.mode = static_cast<int16_t>(params.mode & 0xF);
  copy.minus_one = -1;
  copy.candidate_count = kMaxCandidates;
  copy.line_area_size = static_cast<int32_t>(kRecogniserWorkBytes);
  StoreParamsCopy(state, copy);
  SetU32(state, kRangeFlagsCopy, params.range_flags);
  // Comes after the copy is stored, because it loads that copy, changes the addresses and writes
  // it back.
  RefreshParamsCopy(state, params);
  if (!SetUpLinePool(state, beam, static_cast<uint32_t>(params.line_area_size))) return false;
  state[kSearchStopped] = 0;
  base::StoreLe16(state + kCoveredPositions, 0);
  const uint8_t* mls = RecordedChunk(state, params, kChunkNgram);
  if (mls != nullptr) LoadNgramModel(state + kNgramModel, mls, base::LoadLe32(mls - 4));
  return true;
}

int32_t RunLineRecognizer(const int16_t* trace, int32_t pairs, const LineParams& params, uint32_t beam,
                          const LineStages& stages) {
  uint8_t* state = params.line_area;
  // These two checks return without writing a result count, as there may be no usable memory to
  // hold it.
  if (state == nullptr || (reinterpret_cast<uintptr_t>(state) & 3) != 0) return kLineFailed;
  if (params.line_area_size < static_cast<int32_t>(kFixedPartEnd)) return kLineFailed;
  uint32_t marker = EntryMarkerFor(state);
  // Tested before the other arguments, so that a nested call with bad arguments cannot clear the
  // results of the running one.
  if (U32(state, kEntryMarker) == marker) return kLineBusy;
  // The beam width is kept in one byte of the state, hence the limit of 255.
  if (trace == nullptr || pairs < 0 || beam < 1 || beam > 255) {
    state[kResultCount] = 0;
    return kLineFailed;
  }
  SetU32(state, kEntryMarker, marker);
  int32_t answer = Recognize(state, trace, pairs, params, beam, stages);
  // Every return of Recognize passes here; a marker left set would make each later call answer
  // busy.
  SetU32(state, kEntryMarker, 0);
  return answer;
}

int32_t LineRecognizer(const int16_t* trace, int32_t pairs, const LineParams& params) {
  return RunLineRecognizer(trace, pairs, params, kLineBeamWidth, kLineStages);
}

}  // namespace qz::recog
