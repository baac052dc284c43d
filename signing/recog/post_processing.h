// Post-processing of the character recogniser's candidates: the model tables
// that rename, expand and rescale candidates, and the fold of the output
// codes to the case and width the range asks for. A candidate here is a
// `TemplateCandidate` whose low 16 bits hold the character code. Every table
// must have passed `ValidatePostProcessingTables`; nothing allocates.
#ifndef QZ_SIGNING_RECOG_POST_PROCESSING_H_
#define QZ_SIGNING_RECOG_POST_PROCESSING_H_

#include <cstdint>

#include "signing/recog/character_model.h"

namespace qz::recog {

// Header fields of the post-processing tables (offsets from the section
// start; tables are counted from the end of the header).
namespace post_field {
inline constexpr uint32_t kSubstitutionKeys = 288;
inline constexpr uint32_t kSubstitutionValues = 292;
inline constexpr uint32_t kShapeClassTable = 316;
inline constexpr uint32_t kVariantMap = 320;
inline constexpr uint32_t kDistanceClassTable = 328;
inline constexpr uint32_t kSubstitutionCount = 676;
inline constexpr uint32_t kSubstitutionMode = 678;
}  // namespace post_field

// When the code substitution applies: to the candidates before the
// de-duplication, or to the output codes.
inline constexpr int16_t kSubstituteCandidates = 2;
inline constexpr int16_t kSubstituteOutput = 4;

// The shape-class rows hold their codes exclusive-ored with this mask.
inline constexpr uint16_t kShapeClassMask = 0x5A3C;
inline constexpr uint32_t kShapeClassTableBytes = 3 * 10 * 2;

inline constexpr int32_t kMaxRecognizerCandidates = 32;

// True when every post-processing table the header names lies inside the
// section's `size` bytes and the distance classes divide by non-zero
// numbers.
bool ValidatePostProcessingTables(const CharacterModel& model, uint64_t size);

// Code `j` (0..9) of shape class `shape_class` (3, 4 or 5), unscrambled.
uint16_t ShapeClassCode(const CharacterModel& model, int32_t shape_class, int32_t j);

// `code` replaced by the value of the first equal key of the model's
// `CodeSubstitution`, or unchanged.
uint32_t SubstituteCode(const CharacterModel& model, uint32_t code);

// Rewrites the candidates by the model's `VariantMap` (a candidate marked
// bit 30 becomes the values of its key, one marked bit 29 the keys of its
// value, others stay), skipping codes already produced; a marked candidate
// with no entry is dropped. Returns the new count, at most 32.
int32_t ExpandVariants(const CharacterModel& model, uint32_t* candidates, const uint32_t* marks, int32_t count);

// Keeps the first candidate and every later one whose code is above U+0020,
// not U+3005 and not the code of a kept one. Returns the new count.
int32_t DedupeCodes(uint32_t* candidates, int32_t count);

// Rescales the distances by the class of the first (up to four) codes in the
// model's `DistanceClassTable`, clamped to 0..65,535.
void NormalizeDistances(const CharacterModel& model, uint32_t* candidates, int32_t count);

// On the output codes and distances: upper (or lower) case when the range
// asks for only that case, full width when it asks for full-width forms,
// then repeated codes removed with the freed slots zeroed. Returns the new n.
// `codes` and `distances` are the little-endian uint32 slots of the
// `CharacterCandidates` record.
int32_t FoldCaseAndWidth(const CharacterModel& model, uint32_t range_flags, uint32_t variant_selector, uint8_t* codes,
                         uint8_t* distances, int32_t n);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_POST_PROCESSING_H_
