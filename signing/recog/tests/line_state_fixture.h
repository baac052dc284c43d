// A `LineState` set up as the line recogniser leaves it for the search, over
// a data image from the builder, with segments placed by the test: each
// stroke of the test's trace is one segment whose box is the stroke's.
#ifndef QZ_SIGNING_RECOG_TESTS_LINE_STATE_FIXTURE_H_
#define QZ_SIGNING_RECOG_TESTS_LINE_STATE_FIXTURE_H_

#include <algorithm>
#include <utility>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/chunk_block.h"
#include "signing/recog/engine_records.h"
#include "signing/recog/layout_costs.h"
#include "signing/recog/line_recognizer.h"
#include "signing/recog/line_segmentation.h"
#include "signing/recog/line_state.h"
#include "signing/recog/section_list.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog::testing {

using StrokePoints = std::vector<std::pair<int, int>>;

// Sets up a line area in memory and writes segments into it directly, so code that reads segments
// can run without `SegmentLine`. The constructor points `params_` into `image_`, `area_` and
// `word_slots_`, then runs the parsing and set-up calls on the area, keeping the outcome for
// `initialised()`. `SetStrokes` then writes the trace, stroke table, segment records and counts
// into that same area, replacing those of an earlier call. Both `params_` and the area hold raw
// addresses of the fixture's buffers, so the fixture must outlive every use of them.
class LineStateFixture {
 public:
  // `word_slots` are image offsets of WORD lexicons, as the interface's
  // WORD slots hold them.
  LineStateFixture(const std::vector<uint8_t>& image, int16_t mode, uint32_t beam = 28,
                   std::vector<uint32_t> word_slots = {})
      : image_(image), area_(202752 / 4, 0), word_slots_(std::move(word_slots)) {
    SectionOffsets sections;
    LocateSections(image_.data(), static_cast<uint32_t>(image_.size()), &sections);
    params_.mode = mode;
    params_.minus_one = -1;
    params_.range_flags = 15;
    params_.candidate_count = 10;
    params_.line_area_size = static_cast<int32_t>(area_.size() * 4);
    params_.line_area = state();
    params_.character_model = image_.data() + sections.character_model;
    params_.language_block = image_.data() + sections.language_block;
    params_.language = 1;
    params_.image = image_.data();
    params_.image_size = static_cast<uint32_t>(image_.size());
    // Taken from the member, because the `word_slots` parameter has already been moved from.
    params_.first_word_slot = reinterpret_cast<const uint8_t*>(word_slots_.data());
    params_.word_slot_count = static_cast<int32_t>(word_slots_.size());
    ParseChunkBlock(state(), params_);
    const uint8_t* layout = RecordedChunk(state(), params_, line_state::kChunkLayoutModel);
    // The chunk's length is read from the four bytes just before its data; with no such chunk the
    // model is set as null with size 0.
    SetLayoutModel(state(), layout, layout != nullptr ? base::LoadLe32(layout - 4) : 0);
    initialised_ = InitLineState(state(), params_, beam);
    base::StoreLe16(state() + line_state::kSegState + 2, static_cast<uint16_t>(mode));
  }

  bool initialised() const { return initialised_; }
  uint8_t* state() { return reinterpret_cast<uint8_t*>(area_.data()); }
  const LineParams& params() const { return params_; }

  // The trace of `strokes`, each stroke one segment with the stroke's box;
  // the typical size and height are `typical`.
  void SetStrokes(const std::vector<StrokePoints>& strokes, int16_t typical = 40) {
    trace_.clear();
    int16_t count = 0;
    for (const StrokePoints& stroke : strokes) {
      const auto start = static_cast<uint16_t>(trace_.size() / 2);
      // The box starts inside out, so the first point sets all four sides. A stroke therefore
      // needs at least one point.
      SegmentRecord s{32767, 32767, -32768, -32768, -1, -1, count, count, 0, 0};
      for (auto [x, y] : stroke) {
        trace_.push_back(static_cast<int16_t>(x));
        trace_.push_back(static_cast<int16_t>(y));
        s.x0 = static_cast<int16_t>(std::min<int>(s.x0, x));
        s.y0 = static_cast<int16_t>(std::min<int>(s.y0, y));
        s.x1 = static_cast<int16_t>(std::max<int>(s.x1, x));
        s.y1 = static_cast<int16_t>(std::max<int>(s.y1, y));
      }
      // Both ends count: a stroke from (10, 10) to (10, 50) has size 41.
      s.size = s.neighbourhood_size = static_cast<int16_t>(std::max(s.x1 - s.x0 + 1, s.y1 - s.y0 + 1));
      // Each entry is two 16-bit pair indexes, the first point and one past the last. Two strokes
      // of 21 points give 0, 21 and 22, 43, because the separator takes pair 21.
      base::StoreLe16(state() + seg_state::kStrokeTable + 4 * count, start);
      base::StoreLe16(state() + seg_state::kStrokeTable + 4 * count + 2, static_cast<uint16_t>(trace_.size() / 2));
      // The pair (-1, 0) separates strokes, so it cannot also be used as a point.
      trace_.insert(trace_.end(), {-1, 0});
      StoreSegment(state(), seg_state::kSegments, count++, s);
    }
    trace_.insert(trace_.end(), {-1, -1});
    base::StoreLe16(state() + seg_state::kCount, static_cast<uint16_t>(count));
    base::StoreLe16(state() + seg_state::kTypicalSize, static_cast<uint16_t>(typical));
    base::StoreLe16(state() + seg_state::kTypicalHeight, static_cast<uint16_t>(typical));
    // The area receives the address, not the points, so this must follow the last insertion, which
    // may move the buffer.
    const int16_t* address = trace_.data();
    RecogMoveBytes(state() + line_state::kTrace, &address, sizeof(address));
    // Counts separators and the end pair too: two strokes of 21 points give 45.
    line_state::SetU32(state(), line_state::kPairCount, static_cast<uint32_t>(trace_.size() / 2));
    ForgetCachedSpan(state());
  }

  const std::vector<int16_t>& trace() const { return trace_; }

 private:
  static void RecogMoveBytes(uint8_t* to, const void* from, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(from);
    std::copy(bytes, bytes + n, to);
  }

  recog_image::AlignedImage image_;
  std::vector<uint32_t> area_;
  std::vector<uint32_t> word_slots_;
  LineParams params_{};
  std::vector<int16_t> trace_;
  bool initialised_ = false;
};

// A straight stroke from (x0, y0) to (x1, y1), a point every 2 pixels.
inline StrokePoints StraightStroke(int x0, int y0, int x1, int y1) {
  StrokePoints points;
  // At least one step avoids dividing by zero, so a zero-length stroke gives the same point twice.
  // Odd lengths still end exactly on (x1, y1): from 0 to 5 there are two steps, giving 0, 2, 5.
  const int steps = std::max(1, std::max(std::abs(x1 - x0), std::abs(y1 - y0)) / 2);
  for (int k = 0; k <= steps; ++k) points.emplace_back(x0 + (x1 - x0) * k / steps, y0 + (y1 - y0) * k / steps);
  return points;
}

}  // namespace qz::recog::testing

#endif  // QZ_SIGNING_RECOG_TESTS_LINE_STATE_FIXTURE_H_
