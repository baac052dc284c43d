/*
 * Sorts a trace by its number of strokes: a single stroke is tested as an editing gesture, 7 to 20
 * strokes as a character framed by its first two strokes, and other counts answer 0. For a framed
 * shape, the strokes after the second are normalised, drawn into a direction grid and counted, and
 * the counts are scored against the model's reference vectors. These steps share one work area and
 * can overwrite the stroke records, so anything needed from a record has to be read before they
 * start.
 */
#include "signing/recog/gesture_classifier.h"

#include "base/byte_io.h"
#include "signing/recog/character_model.h"
#include "signing/recog/direction_features.h"
#include "signing/recog/editing_gestures.h"
#include "signing/recog/feature_vectors.h"
#include "signing/recog/gesture_strokes.h"
#include "signing/recog/stage_entries.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

constexpr int32_t kShapeMapType = 4;
// The counts are built as the head of a type-2 vector, whose first 256 bytes
// are the straight peripheral set with 16 spacing; the whole vector must fit
// below the grid.
constexpr int kCountsVectorType = 2;
constexpr int32_t kCountsVectorBytes = 1024;
constexpr int32_t kNoReference = 10240;
// Exclusive: four score differences of 38 give 5776 and pass, four of 39 give 6084 and answer 0.
constexpr int32_t kReferenceLimit = 6072;
// The trace's end indexes are kept as int16.
constexpr int32_t kMaxTracePairs = 32767;

struct ClassRange {
  int32_t reference, min_strokes, max_strokes, shape_class;
};
// Both stroke bounds are inclusive and count inner strokes only. Reference 1 with 12 strokes gives
// class 4, with 11 it gives 0.
constexpr ClassRange kClassRanges[] = {{0, 7, 15, 3}, {1, 12, 17, 4}, {2, 5, 15, 5}, {3, 8, 12, 5}};

// The shape-class step on the inner strokes of a framed character, which
// begin after the end pair at `after`.
int32_t ShapeClassOfInnerStrokes(const TracePairs& trace, int32_t after, const CharParams& params,
                                 const CharacterModel& model, int32_t capacity) {
  const int32_t start = SkipStrokeEnds(trace, after + 1);
  if (trace.IsTraceEnd(start)) return 0;
  uint8_t* work = params.work_area;
  uint8_t* grid = work + RecogRoundUp4(model.RawFeatureLength());
  auto* inner = reinterpret_cast<int16_t*>(grid + kGridBytes);
  if (NormaliseTrace(trace.data() + 2 * start, trace.pairs() - start, inner, capacity) == 0) return 0;
  const int32_t strokes = ProjectionMap(inner, grid, kShapeMapType);
  if (strokes == 0) return 0;
  DrawDirectionGrid(inner, grid);
  // `BuildFeatureVector` expects a cleared vector. These 1024 bytes stay below the grid because
  // `GesturePreclassify` turns away a model with a shorter raw feature length.
  RecogFill(work, 0, kCountsVectorBytes);
  BuildFeatureVector(kCountsVectorType, grid, inner, 0, work);
  return ShapeClassOfCounts(work, model.Table(model_field::kGestureWeights),
                            model.Table(model_field::kGestureReferences), strokes);
}

}  // namespace

int32_t ShapeClassOfCounts(const uint8_t* counts, const uint8_t* weights, const uint8_t* references, int32_t strokes) {
  // An int32 is wide enough: 256 counts of 255 times a weight of -32768 come to -2139095040.
  int32_t sums[4] = {};
  for (int32_t i = 0; i < 256; ++i) {
    if (counts[i] == 0) continue;
    for (int32_t t = 0; t < 4; ++t) sums[t] += counts[i] * base::LoadLeI16(weights + 8 * i + 2 * t);
  }
  int32_t scores[4];
  // A sum of 10240 scores 10 + 128 = 138; sums far from zero are held at 0 or 255.
  for (int32_t t = 0; t < 4; ++t) scores[t] = RecogClamp((sums[t] >> 10) + 128, 255, 0);
  int32_t best = kNoReference;
  int32_t nearest = -1;
  for (int32_t r = 0; r < 4; ++r) {
    int32_t distance = 0;
    for (int32_t t = 0; t < 4; ++t) {
      int32_t difference = scores[t] - references[4 * r + t];
      distance += difference * difference;
    }
    // Strictly less, so on equal distances the lower reference index wins.
    if (distance < best) {
      best = distance;
      nearest = r;
    }
  }
  if (nearest < 0 || best >= kReferenceLimit) return 0;
  for (const ClassRange& range : kClassRanges) {
    if (range.reference == nearest && strokes >= range.min_strokes && strokes <= range.max_strokes) {
      return range.shape_class;
    }
  }
  return 0;
}

int32_t GesturePreclassify(const int16_t* trace, int32_t pairs, const CharParams& params) {
  if (params.character_model == nullptr || params.work_area == nullptr || trace == nullptr) return 0;
  const CharacterModel model(params.character_model);
  const int64_t feature_bytes = model.RawFeatureLength();
  // This minimum yields a capacity of (2064 >> 2) - 4 = 512 pairs.
  if (feature_bytes < kCountsVectorBytes || params.work_size < feature_bytes + kGestureWorkBeyondFeatures) return 0;
  const int32_t capacity = static_cast<int32_t>(((params.work_size - feature_bytes - kStrokeRecordsOffset) >> 2) - 4);

  const TracePairs whole(trace, RecogMin(pairs, kMaxTracePairs));
  const int32_t first = SkipStrokeEnds(whole, 0);
  if (whole.IsTraceEnd(first)) return 0;
  // Record indexes count from the first pair after any leading stroke ends, so they must be used
  // with `strokes`, not with `whole`.
  const TracePairs strokes = whole.From(first);
  auto* records = reinterpret_cast<StrokeRecord*>(params.work_area + kStrokeRecordsOffset);
  const int32_t count = StrokeRecords(strokes, records, CountTraceStrokes(strokes));

  auto allowed = [&](uint16_t code) { return model.CodeAllowed(code, params.variant_selector, params.range_flags); };
  if (count == 1) {
    if (allowed(kGestureUpward) && IsUpwardStroke(strokes, records[0])) return kGestureUpward;
    // Permission for backspace alone also admits the other codes in the range up to space.
    if (allowed(kGestureBackspace)) {
      int32_t gesture = GestureOfStroke(strokes, records, count);
      if (gesture >= kGestureBackspace && gesture <= kGestureSpace) return gesture;
    }
  }
  // Two side strokes plus the smallest class range of 5 inner strokes make 7.
  if (count >= 7 && count <= 20 && IsFramedShape(strokes, records, count)) {
    return ShapeClassOfInnerStrokes(strokes, records[1].end, params, model, capacity);
  }
  return 0;
}

}  // namespace qz::recog
