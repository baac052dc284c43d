// Sign data: the raw ink with its header, as the signing window hands it to a
// page and takes it back for replay. Little-endian, no padding: five int32
// (pressure levels, pen width level, canvas width, canvas height, record
// count) and then the 7-byte records.
#ifndef QZ_SIGNING_INK_SIGN_DATA_H_
#define QZ_SIGNING_INK_SIGN_DATA_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "signing/ink/ink_types.h"

namespace qz::ink {

inline constexpr size_t kSignDataHeaderBytes = 20;

// Bounds a header must keep to be loaded.
// A canvas is the signing area of the session that drew it, which is never
// wider or taller than these; larger canvases come from nobody and would take
// seconds to export.
inline constexpr int32_t kMaxSignCanvasWidth = 1262;
inline constexpr int32_t kMaxSignCanvasHeight = 736;
inline constexpr int32_t kMaxPressureLevels = 16384;
// The width field holds the window's pen width in its low byte (255 for -1).
inline constexpr int32_t kMaxWidthField = 255;

// The most drawing work (drawing_work.h) a signing session records: the
// window stops taking ink there. It is two to three minutes of steady
// writing, and whatever it holds draws in under a second, so that no export
// holds the HTTP thread longer. Sign data with more was written by no session
// and is refused; as every record costs at least one unit, it also bounds the
// records.
inline constexpr int64_t kMaxSignWork = 80000;

struct SignDataHeader {
  int32_t pressure_levels = 0;
  int32_t width_level = 0;
  int32_t canvas_width = 0;
  int32_t canvas_height = 0;
  int32_t record_count = 0;

  bool operator==(const SignDataHeader&) const = default;
};

// The header (its count replaced by records.size()) followed by the records.
std::vector<uint8_t> EncodeSignData(const SignDataHeader& header, std::span<const tagPenPoint> records);

struct ParsedSignData {
  SignDataHeader header;  // as stored, count included
  std::vector<tagPenPoint> records;
};

// Reads sign data from outside. Refuses fewer than 20 bytes, a header with a
// canvas outside 1..1262 by 1..736, pressure levels outside 1..16384 or a width
// field outside 0..255, fewer whole records than the count states (data cut
// short in transport is never replayed in part), and records over
// kMaxSignWork. A negative count reads no records; bytes after the counted
// records are ignored. Colour records come back with a zero word.
std::optional<ParsedSignData> ParseSignData(std::span<const uint8_t> data);

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_SIGN_DATA_H_
