/*
 * Walks a character model block from its header down and answers whether the parts it names lie
 * inside the given size. ValidateHmmBlock tests the header size first, since BlockBounds::Field
 * reads the header unchecked, then the tables and each code entry. An entry leads to its variants,
 * these to segments and connectors, and those to transitions and rows. Offsets come from the data
 * itself, so they are added in 64 bits before they are compared.
 */
#include "signing/recog/hmm_block.h"

#include "base/byte_io.h"

namespace qz::recog {
namespace {

using namespace hmm_field;

constexpr uint8_t kTagBytes[6] = {'Q', 'Z', 'D', 'H', 'M', 'M'};

class BlockBounds {
 public:
  BlockBounds(const uint8_t* block, uint64_t size) : block_(block), size_(size) {}

  // Subtracting after the first test avoids the wrap that at + bytes could have.
  bool Fits(uint64_t at, uint64_t bytes) const { return at <= size_ && bytes <= size_ - at; }
  uint32_t Field(uint32_t field) const { return base::LoadLe32(block_ + field); }
  bool TableFits(uint32_t field, uint64_t bytes) const { return Fits(Field(field), bytes); }

  bool TransitionFits(uint64_t index) const { return TableFits(kTransitions, 2 * index + 2); }

  // A segment record and everything its states name.
  bool SegmentFits(uint32_t id, uint32_t* states) const {
    if (!TableFits(kSegmentOffsets, 4 * uint64_t{id} + 4)) return false;
    uint64_t at = uint64_t{Field(kSegmentBase)} + base::LoadLe32(block_ + Field(kSegmentOffsets) + 4 * uint64_t{id});
    // The state count has to lie inside before it is read; it then sets how many transition
    // indexes and emission rows are tested.
    if (!Fits(at, kSegmentTransitions)) return false;
    uint32_t s = block_[at + kSegmentStateCount];
    if (!Fits(at, kSegmentTransitions + s) || !Fits(at, kSegmentRows + uint64_t{s} * Field(kEmissionRowLength))) {
      return false;
    }
    for (uint32_t k = 0; k < s; ++k) {
      if (!TransitionFits(block_[at + kSegmentTransitions + k])) return false;
    }
    *states = s;
    return true;
  }

  bool ConnectorFits(uint8_t connector) const {
    // The high four bits pick a group of 16 transition indexes, the low four a row: 0x23 needs the
    // transition at index 32 and rows 0 to 3.
    uint64_t row = connector & 0x0F;
    return TransitionFits(static_cast<uint64_t>(connector >> 4) * 16) &&
           TableFits(kConnectorRows, (row + 1) * Field(kConnectorRowLength));
  }

  // The variant at `at`; `*next` receives where the following one starts.
  bool VariantFits(uint64_t at, uint64_t* next) const {
    if (!Fits(at, 2)) return false;
    uint32_t n = block_[at + 1];
    bool connectors = Field(kConnectors) != 0 && n > 1;
    uint64_t bytes = 2 + 2 * uint64_t{n} + (connectors ? n - 1 : 0);
    uint64_t length = HmmVariantLength(n, Field(kLayoutType));
    // What is read and the distance to the next variant can differ. Three segments with connectors
    // read 2 + 6 + 2 = 10 bytes, while the length is 8 for layout type 0 and 12 for type 3, so the
    // larger must fit.
    if (!Fits(at, bytes > length ? bytes : length)) return false;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t states = 0;
      if (!SegmentFits(base::LoadLe16(block_ + at + 2 + 2 * i), &states)) return false;
    }
    for (uint32_t g = 0; connectors && g + 1 < n; ++g) {
      if (!ConnectorFits(block_[at + 2 + 2 * n + g])) return false;
    }
    *next = at + length;
    return true;
  }

  bool CodeEntryFits(uint32_t offset) const {
    uint64_t at = uint64_t{Field(kCodeEntryBase)} + offset;
    if (!Fits(at, 2)) return false;
    uint32_t variants = block_[at + 1];
    at += 2;
    for (uint32_t v = 0; v < variants; ++v) {
      if (!VariantFits(at, &at)) return false;
    }
    return true;
  }

 private:
  const uint8_t* block_;
  uint64_t size_;
};

bool CodebooksFit(const BlockBounds& bounds, uint32_t selector, bool raw) {
  if (raw) return true;
  uint64_t needed = 0;
  // The codebooks lie one after another, so the last selected one sets the size: turn needs 112 +
  // 256 = 368 bytes whether or not displacement is selected.
  if (selector & kHmmDisplacementFeature) needed = kTurnCodebookOffset;
  if (selector & kHmmTurnFeature) needed = kShapeCodebookOffset;
  if (selector & kHmmShapeFeature) needed = kCodebookBytes;
  return needed == 0 || bounds.TableFits(kCodebooks, needed);
}

}  // namespace

uint32_t HmmFeatureBytes(uint32_t selector, bool raw) {
  static constexpr uint32_t kRawBytes[6] = {4, 4, 2, 3, 2, 5};
  uint32_t bytes = 0;
  for (int f = 0; f < 6; ++f) {
    // Features 0, 1 and 3 take 4 + 4 + 3 = 11 bytes when raw and 3 as symbols.
    if (selector & (1u << f)) bytes += raw ? kRawBytes[f] : 1;
  }
  return bytes;
}

uint32_t HmmVariantLength(uint32_t segments, uint32_t layout_type) {
  uint32_t length = 2 + 2 * segments;
  if (layout_type == 1 || layout_type == 2) return length + 2 * (segments / 2);
  if (layout_type == 3) return length + 4 * (segments / 2);
  return length;
}

bool ValidateHmmBlock(const uint8_t* block, uint64_t size) {
  if (size < kHeaderSize) return false;
  for (int i = 0; i < 6; ++i) {
    if (block[kTag + i] != kTagBytes[i]) return true;
  }
  BlockBounds bounds(block, size);
  uint32_t models = bounds.Field(kModelCount);
  if (models == 0) return true;
  bool raw = (bounds.Field(kFlags) & kHmmRawFeatures) != 0;
  uint32_t selector = bounds.Field(kFeatureSelector);
  uint64_t step = bounds.Field(kObservationBytes);
  constexpr uint64_t kMostObservations = kHmmMaxFrames - 2;
  // The last of 398 observations starts at 397 * step and needs only its feature bytes beyond
  // that. A step of 26 starts it at 10322 and leaves 174 bytes; 27 would start it at 10719, past
  // the array.
  if (step == 0 || (kMostObservations - 1) * step + HmmFeatureBytes(selector, raw) > kHmmObservationArrayBytes) {
    return false;
  }
  // Keeps the squared codeword distances of the symbol searches inside 64
  // bits.
  static constexpr uint32_t kBoundedFields[] = {kDirectionWeight, kHeightShareScale, kRatioScale, kStraightnessScale};
  for (uint32_t field : kBoundedFields) {
    if (bounds.Field(field) > 0xFFFF) return false;
  }
  if (bounds.Field(kEmissionRowLength) == 0 || !CodebooksFit(bounds, selector, raw)) return false;
  if (!bounds.TableFits(kCodeEntryOffsets, uint64_t{models} * 4) || !bounds.TableFits(kCodes, uint64_t{models} * 2)) {
    return false;
  }
  const uint8_t* offsets = block + bounds.Field(kCodeEntryOffsets);
  for (uint32_t m = 0; m < models; ++m) {
    if (!bounds.CodeEntryFits(base::LoadLe32(offsets + 4 * uint64_t{m}))) return false;
  }
  return true;
}

bool ValidateHmmExclusions(const uint8_t* table, uint64_t size) {
  if (size < 4) return false;
  return 4 + uint64_t{base::LoadLe32(table)} * 8 <= size;
}

}  // namespace qz::recog
