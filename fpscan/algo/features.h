// The unpacked features of one fingerprint (`ParsedFeatures`) and the codec of
// their packed form (`FeatureData`), the block a template record carries.
//
// `FeatureData`, little-endian: byte 0 flags (bit 0 an extra byte follows each
// minutia, bit 1 a singular-point section follows, bit 2 an orientation-field
// code follows), byte 1 density, bytes 2..4 the origin (12 bits y + 2048, then
// 12 bits x + 2048), bytes 5..6 the minutia count, then 32-bit items (dx << 21,
// dy << 10, type << 8, direction) with their extra bytes, the singular count
// byte and items, and the run-length field code.
#ifndef QZ_FPSCAN_ALGO_FEATURES_H_
#define QZ_FPSCAN_ALGO_FEATURES_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace qz::fpalgo {

struct AlgoContext;

inline constexpr int32_t kMaxMinutiae = 128;
inline constexpr int32_t kMaxSingularPoints = 8;
inline constexpr int32_t kFieldSide = 128;
inline constexpr int32_t kMaxPackedMinutiae = 90;
inline constexpr int32_t kMaxPackedSingularPoints = 5;
// The room a template record gives its feature block; nothing longer is
// written or read.
inline constexpr size_t kMaxFeatureDataBytes = 468;
inline constexpr uint8_t kFieldUndefined = 127;
inline constexpr uint8_t kFieldBackground = 255;

struct ParsedFeatures {
  uint8_t density = 0;
  int32_t minutiaCount = 0;
  int32_t minutiaX[kMaxMinutiae] = {};
  int32_t minutiaY[kMaxMinutiae] = {};
  int32_t minutiaDirection[kMaxMinutiae] = {};
  int32_t minutiaType[kMaxMinutiae] = {};
  int32_t minutiaExtra[kMaxMinutiae] = {};  // 0..255, or -1 for none
  int32_t singularCount = 0;
  int32_t singularX[kMaxSingularPoints] = {};
  int32_t singularY[kMaxSingularPoints] = {};
  int32_t singularDirection[kMaxSingularPoints] = {};
  int32_t singularKind[kMaxSingularPoints] = {};  // 1, 2, -1, or 0 for any other
  int32_t fieldCols = 0;
  int32_t fieldRows = 0;
  uint8_t field[kFieldSide][kFieldSide] = {};  // 0..119, 127 undefined, 255 background
};

// Packs `features` into `out` and returns the number of bytes written. At most
// min(out.size(), 468) bytes are written: minutiae come first (at most 90, those
// that fit the origin window), then as many whole singular points (at most 5)
// as still fit. Writes nothing and returns 0 when `out` cannot hold the 7-byte
// header. The orientation field is never packed.
int32_t PackFeatures(const ParsedFeatures& features, std::span<uint8_t> out, const AlgoContext& context);

enum class ParseResult {
  kParsed,    // the whole block was read
  kCutShort,  // the bytes ran out or a field code overran the field; what was read is kept
  kRefused,   // a header shorter than 7 bytes, or more minutiae or singular points than
              // the record holds; `out` is left empty
};

// Unpacks a feature block from a caller's record. Reads at most the first 468
// bytes of `data` and never past its end; counts beyond the arrays refuse the
// block; directions are brought into 0..239; field sizes and runs are clipped
// to the 128 x 128 field.
ParseResult ParseFeatures(std::span<const uint8_t> data, ParsedFeatures& out);

// Decodes an orientation-field code into `out.field`, `out.fieldCols` and
// `out.fieldRows` (cells not coded stay as they were). Returns the number of
// bytes consumed; sets `*cut_short` when the bytes ended before the code did.
size_t DecodeOrientationField(std::span<const uint8_t> code, ParsedFeatures& out, bool* cut_short = nullptr);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_FEATURES_H_
