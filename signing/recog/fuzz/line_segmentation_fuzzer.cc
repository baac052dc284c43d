// Segments arbitrary traces in every line mode, twice (the second run takes
// the reuse path), and scores the spans the line search would try with a
// segment-pair model and a layout model made from the input's seed byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/layout_costs.h"
#include "signing/recog/line_segmentation.h"
#include "signing/recog/line_stages.h"
#include "signing/recog/line_state.h"

namespace {

using namespace qz::recog;

// Input: mode selector, stroke count (u16), a byte that seeds the pair
// model's thresholds and stumps, then the trace's int16 pairs.
constexpr size_t kHeader = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  static std::vector<uint32_t> memory(line_state::kFixedPartEnd / 4 + 1);
  static std::vector<uint8_t> model(seg_state::kPairModelBytes);
  uint8_t* state = reinterpret_cast<uint8_t*>(memory.data());
  std::memset(state, 0, memory.size() * 4);
  int mode = 2 + data[0] % 3;
  int32_t strokes = qz::base::LoadLe16(data + 1) % 1100;
  for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<uint8_t>(data[3] * 31 + i * 7);
  std::vector<int16_t> trace((size - kHeader) / 2 + 2, -1);
  if (size > kHeader) std::memcpy(trace.data(), data + kHeader, (size - kHeader) / 2 * 2);
  const int16_t* address = trace.data();
  std::memcpy(state + line_state::kTrace, &address, sizeof(address));
  line_state::SetU32(state, line_state::kPairCount, static_cast<uint32_t>(trace.size() / 2));
  qz::base::StoreLe16(state + line_state::kWalkMode, static_cast<uint16_t>(mode));
  SetSegmentPairModel(state, model.data(), static_cast<uint32_t>(model.size()));
  static std::vector<uint8_t> layout(1 << 16);
  for (size_t i = 0; i < layout.size(); ++i) layout[i] = static_cast<uint8_t>(data[3] * 13 + i * 5);
  qz::base::StoreLe32(layout.data(), 4 + data[3] % 8);
  qz::base::StoreLe16(layout.data() + 4, static_cast<uint16_t>(1 + data[3] % 5));
  qz::base::StoreLe16(layout.data() + 6, 0);
  qz::base::StoreLe16(layout.data() + 8, 3);
  qz::base::StoreLe16(layout.data() + 10, static_cast<uint16_t>(data[3] % 16));
  for (int pass = 0; pass < 2; ++pass) {
    int32_t reuse = 0;
    int32_t count = SegmentLine(&reuse, trace.data(), strokes, state);
    SetLayoutModel(state, layout.data(), static_cast<uint32_t>(layout.size()));
    if (reuse < 0 || reuse > count || count > seg_state::kMaxSegments) __builtin_trap();
    for (int32_t first = 0; first < count && first < 64; ++first) {
      for (int32_t last = first; last < count && last < first + 7; ++last) {
        SpanPlausible(first, last, state);
        if (LayoutCost(state, 0x516B, first, last) > 255) __builtin_trap();
        if (last > first) {
          VerticalRelationCost(state, first, first, last, 0x4E00, 0x3002);
          PairLayoutCost(state, first, first + 1, last, 0x4E00, 0x516B);
        }
      }
    }
  }
  return 0;
}
