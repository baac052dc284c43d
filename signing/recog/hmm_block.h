// `HmmBlock`: the "QZDHMM" block of a character model, which holds the
// left-to-right state models of the HMM verifier with their codebooks and
// tables. Offsets of the header fields, and the attach-time check that lets
// the verifier and the rescoring read the block without further bounds
// checks.
#ifndef QZ_SIGNING_RECOG_HMM_BLOCK_H_
#define QZ_SIGNING_RECOG_HMM_BLOCK_H_

#include <cstdint>

namespace qz::recog {

// Byte offsets from the block start. Table fields hold uint32 offsets from
// the block start.
namespace hmm_field {
inline constexpr uint32_t kTag = 4;  // "QZDHMM"
inline constexpr uint32_t kModelCount = 40;
inline constexpr uint32_t kFlags = 44;
inline constexpr uint32_t kFeatureSelector = 48;
inline constexpr uint32_t kHeightShareScale = 52;
inline constexpr uint32_t kRatioScale = 56;
inline constexpr uint32_t kStraightnessScale = 60;
inline constexpr uint32_t kRunPenalty = 64;
inline constexpr uint32_t kDirectionWeight = 524;
inline constexpr uint32_t kConnectors = 528;
inline constexpr uint32_t kLayoutType = 532;
inline constexpr uint32_t kSpreadMode = 536;
inline constexpr uint32_t kObservationBytes = 544;
inline constexpr uint32_t kEmissionRowLength = 548;
inline constexpr uint32_t kConnectorRowLength = 556;
inline constexpr uint32_t kAngleSymbols = 1316;  // 360 bytes
inline constexpr uint32_t kArctangent = 1676;    // 129 bytes
inline constexpr uint32_t kCodebooks = 1872;
inline constexpr uint32_t kSegmentBase = 1876;
inline constexpr uint32_t kSegmentOffsets = 1880;
inline constexpr uint32_t kConnectorRows = 1884;
inline constexpr uint32_t kTransitions = 1888;
inline constexpr uint32_t kCodeEntryOffsets = 1892;
inline constexpr uint32_t kCodes = 1896;
inline constexpr uint32_t kCodeEntryBase = 1900;
inline constexpr uint32_t kHeaderSize = 1934;
}  // namespace hmm_field

// Flag bits (+44) and feature selector bits (+48).
inline constexpr uint32_t kHmmRawFeatures = 0x800;
inline constexpr uint32_t kHmmRawPenUp = 0x3;
inline constexpr uint32_t kHmmDirectionFeature = 1u << 0;
inline constexpr uint32_t kHmmDisplacementFeature = 1u << 1;
inline constexpr uint32_t kHmmTurnFeature = 1u << 2;
inline constexpr uint32_t kHmmShapeFeature = 1u << 3;
inline constexpr uint32_t kHmmHeightFeature = 1u << 4;
inline constexpr uint32_t kHmmReservedFeature = 1u << 5;

// The codebook table: 28 displacement codewords (two int16), 64
// direction-and-turn codewords (two int16), then the 64 local-shape
// codewords (three int16) of the symbol mode.
inline constexpr uint32_t kDisplacementCodewords = 28;
inline constexpr uint32_t kTurnCodewords = 64;
inline constexpr uint32_t kShapeCodewords = 64;
inline constexpr uint32_t kTurnCodebookOffset = kDisplacementCodewords * 4;
inline constexpr uint32_t kShapeCodebookOffset = kTurnCodebookOffset + kTurnCodewords * 4;
inline constexpr uint32_t kCodebookBytes = kShapeCodebookOffset + kShapeCodewords * 6;

// Segment records: state count at byte 4, transition indexes from byte 5,
// emission rows from byte 44.
inline constexpr uint32_t kSegmentStateCount = 4;
inline constexpr uint32_t kSegmentTransitions = 5;
inline constexpr uint32_t kSegmentRows = 44;

inline constexpr uint32_t kHmmMaxStates = 228;
inline constexpr uint32_t kHmmObservationArrayBytes = 10496;
inline constexpr int32_t kHmmMaxFrames = 400;

// Bytes each observation takes for the selected features.
uint32_t HmmFeatureBytes(uint32_t selector, bool raw);

// Length in bytes of a variant of `segments` segments for the block's
// layout type.
uint32_t HmmVariantLength(uint32_t segments, uint32_t layout_type);

// True when everything the verifier reads of the block at `block` lies
// inside its `size` bytes: the header, the codebooks, the code index, every
// code entry with its variants, the segment records and their emission
// rows, the transition pairs and connector rows they name, and an
// observation size that fits the workspace. A block without the tag or
// without models passes: the verifier reads nothing more of it.
bool ValidateHmmBlock(const uint8_t* block, uint64_t size);

// The exclusion table of the HMM rescoring: uint32 k, k first template
// indexes, k lengths; true when it fits `size` bytes.
bool ValidateHmmExclusions(const uint8_t* table, uint64_t size);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_HMM_BLOCK_H_
