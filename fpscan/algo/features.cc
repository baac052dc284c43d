/*
 * Converts between ParsedFeatures and the compact byte block. PackFeatures subtracts a common
 * origin so that each offset fits 11 bits, then appends the sections in a fixed order;
 * ParseFeatures reads them back with one running position, the flags telling it which exist.
 * Parsing raises a count only after a whole item, so a truncated block keeps what came before. The
 * orientation field is only decoded here: DecodeOrientationField expands its run-length code
 * through FieldWriter.
 */
#include "fpscan/algo/features.h"

#include <algorithm>
#include <cstring>

#include "base/byte_io.h"
#include "fpscan/algo/algo_context.h"
#include "fpscan/algo/fixed_point.h"

namespace qz::fpalgo {
namespace {

constexpr uint8_t kFlagExtraByte = 1;
constexpr uint8_t kFlagSingular = 2;
constexpr uint8_t kFlagField = 4;
constexpr size_t kHeaderBytes = 7;
constexpr int32_t kOriginBias = 2048;
constexpr int32_t kOffsetLimit = 2047;
// The current value at the start of a row, before a cell has been decoded; as a literal or a
// repeated value it stands for background.
constexpr uint8_t kRowStart = 126;

// Callers check dx and dy with InWindow first, since each has 11 bits and a larger dy would spill
// into dx. For example dx 3, dy 5, type 1 and direction 60 give 0x60153C.
uint32_t ItemWord(int32_t dx, int32_t dy, int32_t type, int32_t direction) {
  return static_cast<uint32_t>(dx) << 21 | static_cast<uint32_t>(dy) << 10 | static_cast<uint32_t>(type & 3) << 8 |
         static_cast<uint32_t>(direction & 0xFF);
}

bool InWindow(int32_t offset) { return offset >= 0 && offset <= kOffsetLimit; }

// Folds the kind into the two type bits: -1 travels as 3, and SingularKindFromCode turns it back.
int32_t SingularKindCode(int32_t kind) {
  switch (kind) {
    case 1: return 1;
    case 2: return 2;
    case -1: return 3;
    default: return 0;
  }
}

int32_t SingularKindFromCode(uint32_t code) {
  static constexpr int32_t kKinds[4] = {0, 1, 2, -1};
  return kKinds[code & 3];
}

// Resets only the density and the counts; old array entries and field cells stay in memory but lie
// beyond the counts.
void ClearFeatures(ParsedFeatures& out) {
  out.density = 0;
  out.minutiaCount = 0;
  out.singularCount = 0;
  out.fieldCols = 0;
  out.fieldRows = 0;
}

// Places decoded cells row by row, dropping those outside the 128 x 128 field.
class FieldWriter {
 public:
  FieldWriter(ParsedFeatures& out, int32_t cols, int32_t rows) : out_(out), cols_(cols), rows_(rows) {}

  bool done() const { return row_ >= rows_; }
  int32_t left_in_row() const { return cols_ - col_; }
  uint8_t current() const { return current_; }

  void Put(uint8_t cell, uint8_t current) {
    // Cells beyond column or row 127 are dropped but still counted, which keeps the positions of
    // later cells right.
    if (row_ < kFieldSide && col_ < kFieldSide) out_.field[row_][col_] = cell;
    current_ = current;
    if (++col_ == cols_) NextRow();
  }
  void SkipRow() { NextRow(); }
  void SkipRows(int32_t rows) {
    for (int32_t i = 0; i < rows && !done(); ++i) NextRow();
  }

 private:
  void NextRow() {
    ++row_;
    col_ = 0;
    current_ = kRowStart;
  }

  ParsedFeatures& out_;
  const int32_t cols_;
  const int32_t rows_;
  int32_t row_ = 0;
  int32_t col_ = 0;
  uint8_t current_ = kRowStart;
};

}  // namespace

int32_t PackFeatures(const ParsedFeatures& features, std::span<uint8_t> out, const AlgoContext& context) {
  const size_t capacity = std::min(out.size(), kMaxFeatureDataBytes);
  if (capacity < kHeaderBytes) return 0;
  const int32_t minutiae = std::clamp(features.minutiaCount, 0, kMaxMinutiae);
  const int32_t singulars = std::clamp(features.singularCount, 0, kMaxSingularPoints);

  uint8_t flags = 0;
  if (context.packExtraByte != 0 &&
      std::any_of(features.minutiaExtra, features.minutiaExtra + minutiae, [](int32_t e) { return e != 255; })) {
    flags |= kFlagExtraByte;
  }
  if (context.packSingularPoints != 0 && singulars != 0) flags |= kFlagSingular;

  int32_t origin_x = 0, origin_y = 0;
  // With nothing to pack the origin stays 0. Singular points join the minimum only when their
  // section is written, so unpacked ones cannot shift it.
  if (minutiae + ((flags & kFlagSingular) ? singulars : 0) > 0) {
    origin_x = INT32_MAX;
    origin_y = INT32_MAX;
    for (int32_t i = 0; i < minutiae; ++i) {
      origin_x = std::min(origin_x, features.minutiaX[i]);
      origin_y = std::min(origin_y, features.minutiaY[i]);
    }
    if (flags & kFlagSingular) {
      for (int32_t i = 0; i < singulars; ++i) {
        origin_x = std::min(origin_x, features.singularX[i]);
        origin_y = std::min(origin_y, features.singularY[i]);
      }
    }
    // Twelve bits hold -2048..2047 after the bias. Clamping can leave points at a negative offset,
    // which InWindow then drops.
    origin_x = std::clamp(origin_x, -kOriginBias, kOriginBias - 1);
    origin_y = std::clamp(origin_y, -kOriginBias, kOriginBias - 1);
  }

  out[0] = flags;
  out[1] = features.density;
  const uint32_t origin = static_cast<uint32_t>(origin_x + kOriginBias) << 12 | static_cast<uint32_t>(origin_y + kOriginBias);
  out[2] = static_cast<uint8_t>(origin);
  out[3] = static_cast<uint8_t>(origin >> 8);
  out[4] = static_cast<uint8_t>(origin >> 16);

  const size_t item_bytes = (flags & kFlagExtraByte) ? 5 : 4;
  // One byte is held back for the singular count. With 468 bytes and 5-byte items, 90 minutiae end
  // at 457, the count takes one byte and two singular points fit in the last 10.
  const size_t minutia_end = capacity - ((flags & kFlagSingular) ? 1 : 0);
  size_t pos = kHeaderBytes;
  int32_t written = 0;
  for (int32_t i = 0; i < minutiae && written < kMaxPackedMinutiae; ++i) {
    const int32_t dx = features.minutiaX[i] - origin_x;
    const int32_t dy = features.minutiaY[i] - origin_y;
    // Dropped minutiae do not count towards the 90. Lack of room ends the loop instead, since the
    // items are equally long and no later one would fit.
    if (!InWindow(dx) || !InWindow(dy)) continue;
    if (pos + item_bytes > minutia_end) break;
    base::StoreLe32(&out[pos], ItemWord(dx, dy, features.minutiaType[i], features.minutiaDirection[i]));
    pos += 4;
    if (flags & kFlagExtraByte) out[pos++] = static_cast<uint8_t>(features.minutiaExtra[i]);
    ++written;
  }
  base::StoreLe16(&out[5], static_cast<uint16_t>(written));

  if (flags & kFlagSingular) {
    const size_t count_pos = pos++;
    int32_t points = 0;
    for (int32_t i = 0; i < singulars && points < kMaxPackedSingularPoints; ++i) {
      const int32_t dx = features.singularX[i] - origin_x;
      const int32_t dy = features.singularY[i] - origin_y;
      if (!InWindow(dx) || !InWindow(dy)) continue;
      if (pos + 4 > capacity) break;
      base::StoreLe32(&out[pos],
                      ItemWord(dx, dy, SingularKindCode(features.singularKind[i]), features.singularDirection[i]));
      pos += 4;
      ++points;
    }
    out[count_pos] = static_cast<uint8_t>(points);
  }
  return static_cast<int32_t>(pos);
}

// The code ends at byte 0xE0 or when the last row is complete, whichever comes first; running out
// of bytes before that sets `*cut_short`.
size_t DecodeOrientationField(std::span<const uint8_t> code, ParsedFeatures& out, bool* cut_short) {
  if (cut_short != nullptr) *cut_short = false;
  auto ran_out = [&](size_t pos) {
    if (cut_short != nullptr) *cut_short = true;
    return pos;
  };
  if (code.size() < 2) {
    out.fieldCols = 0;
    out.fieldRows = 0;
    return ran_out(code.size());
  }
  // The writer gets the coded size, not the clipped one: a first byte of 199 means 200 columns, of
  // which 128 are kept.
  const int32_t cols = code[0] + 1;
  const int32_t rows = code[1] + 1;
  out.fieldCols = std::min(cols, kFieldSide);
  out.fieldRows = std::min(rows, kFieldSide);
  FieldWriter writer(out, cols, rows);
  size_t pos = 2;
  while (!writer.done()) {
    if (pos >= code.size()) return ran_out(pos);
    const uint8_t byte = code[pos++];
    if (byte < 0x80) {
      writer.Put(byte == kRowStart ? kFieldBackground : byte, byte);
    } else if (byte < 0xA0) {
      // 0x80..0x9F repeat the current value 1 to 32 times, clipped at the row end.
      const int32_t n = std::min(byte - 0x80 + 1, writer.left_in_row());
      const uint8_t value = writer.current();
      const uint8_t cell = value == kRowStart ? kFieldBackground : value;
      for (int32_t i = 0; i < n; ++i) writer.Put(cell, value);
    } else if (byte < 0xC0) {
      // 0xA0..0xBF announce 1 to 32 bytes of two steps each, high nibble first. Steps beyond the
      // row end are ignored, yet their bytes are consumed.
      const size_t n = static_cast<size_t>(byte - 0xA0 + 1);
      if (pos + n > code.size()) return ran_out(code.size());
      int32_t cells = std::min<int32_t>(static_cast<int32_t>(2 * n), writer.left_in_row());
      for (size_t i = 0; i < n; ++i) {
        const uint8_t steps[2] = {static_cast<uint8_t>(code[pos + i] >> 4), static_cast<uint8_t>(code[pos + i] & 15)};
        for (uint8_t k : steps) {
          if (cells-- <= 0) break;
          // A nibble means a change of -8..7, wrapped to 0..119: 118 with nibble 11 gives 1. From
          // the row-start value 126, nibble 2 gives 0.
          const auto value = static_cast<uint8_t>(ModOrientation(writer.current() + k - 8));
          writer.Put(value, value);
        }
      }
      pos += n;
    } else if (byte == 0xC0) {
      writer.SkipRow();
    } else if (byte < 0xE0) {
      // 0xC1..0xDF write 2 to 32 background cells and put the current value back to the row-start
      // one.
      const int32_t n = std::min(byte - 0xC0 + 1, writer.left_in_row());
      for (int32_t i = 0; i < n; ++i) writer.Put(kFieldBackground, kRowStart);
    } else if (byte == 0xE0) {
      break;
    } else {
      // 0xE1..0xFF skip 2 to 32 rows, the current one included.
      writer.SkipRows(1 + (byte - 0xE0));
    }
  }
  return pos;
}

ParseResult ParseFeatures(std::span<const uint8_t> data, ParsedFeatures& out) {
  ClearFeatures(out);
  data = data.first(std::min(data.size(), kMaxFeatureDataBytes));
  if (data.size() < kHeaderBytes) return ParseResult::kRefused;
  const uint8_t flags = data[0];
  const int32_t minutiae = base::LoadLe16(&data[5]);
  if (minutiae > kMaxMinutiae) return ParseResult::kRefused;

  const uint32_t origin = data[2] | data[3] << 8 | data[4] << 16;
  const int32_t origin_x = static_cast<int32_t>(origin >> 12 & 0xFFF) - kOriginBias;
  const int32_t origin_y = static_cast<int32_t>(origin & 0xFFF) - kOriginBias;
  const bool has_extra = flags & kFlagExtraByte;
  const size_t item_bytes = has_extra ? 5 : 4;

  out.density = data[1];
  size_t pos = kHeaderBytes;
  for (int32_t i = 0; i < minutiae; ++i) {
    // Checks the item together with its extra byte, so the reads below stay within `data`.
    if (pos + item_bytes > data.size()) return ParseResult::kCutShort;
    const uint32_t word = base::LoadLe32(&data[pos]);
    pos += 4;
    out.minutiaX[i] = static_cast<int32_t>(word >> 21) + origin_x;
    out.minutiaY[i] = static_cast<int32_t>(word >> 10 & 0x7FF) + origin_y;
    out.minutiaType[i] = static_cast<int32_t>(word >> 8 & 3);
    out.minutiaDirection[i] = ModDirection(static_cast<int32_t>(word & 0xFF));
    out.minutiaExtra[i] = -1;
    if (has_extra) {
      const uint8_t extra = data[pos++];
      out.minutiaExtra[i] = extra == 255 ? -1 : extra;
    }
    out.minutiaCount = i + 1;
  }

  if (flags & kFlagSingular) {
    if (pos >= data.size()) return ParseResult::kCutShort;
    const int32_t points = data[pos++];
    if (points > kMaxSingularPoints) {
      // The minutiae are already in `out` at this point, so refusing has to clear them again.
      ClearFeatures(out);
      return ParseResult::kRefused;
    }
    for (int32_t i = 0; i < points; ++i) {
      if (pos + 4 > data.size()) return ParseResult::kCutShort;
      const uint32_t word = base::LoadLe32(&data[pos]);
      pos += 4;
      out.singularX[i] = static_cast<int32_t>(word >> 21) + origin_x;
      out.singularY[i] = static_cast<int32_t>(word >> 10 & 0x7FF) + origin_y;
      out.singularKind[i] = SingularKindFromCode(word >> 8);
      out.singularDirection[i] = ModDirection(static_cast<int32_t>(word & 0xFF));
      out.singularCount = i + 1;
    }
  }

  if (flags & kFlagField) {
    // The decoder leaves skipped cells alone, so the field starts as background rather than with a
    // previous record's values.
    std::memset(out.field, kFieldBackground, sizeof(out.field));
    bool cut_short = false;
    DecodeOrientationField(data.subspan(pos), out, &cut_short);
    if (cut_short) return ParseResult::kCutShort;
  }
  return ParseResult::kParsed;
}

}  // namespace qz::fpalgo
