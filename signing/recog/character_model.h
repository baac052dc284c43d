// `CharacterModel`: the character-model section of the data image ("CHS",
// "CHT", "JAP", "KOR"): a 746-byte header and a data area whose tables the
// header addresses by offsets counted from the end of the header. This view
// reads the header fields by name and answers the code-table lookups that the
// stages share. It never writes the image.
#ifndef QZ_SIGNING_RECOG_CHARACTER_MODEL_H_
#define QZ_SIGNING_RECOG_CHARACTER_MODEL_H_

#include <cstdint>

#include "base/byte_io.h"

namespace qz::recog {

// Byte offsets of the header fields.
namespace model_field {
inline constexpr uint32_t kHmmBlock = 0;
inline constexpr uint32_t kSectionKind = 4;
inline constexpr uint32_t kVerifierFlags = 8;
inline constexpr uint32_t kFeatureType = 104;
inline constexpr uint32_t kStoredSquares = 105;
inline constexpr uint32_t kTransformFlags = 108;
inline constexpr uint32_t kWeightCodes = 109;
inline constexpr uint32_t kMinimumWork = 112;
inline constexpr uint32_t kRangeMask = 116;
inline constexpr uint32_t kDefaultRange = 120;
inline constexpr uint32_t kColumnCount = 124;
inline constexpr uint32_t kMappedTemplateCount = 128;
inline constexpr uint32_t kClusterRange = 132;
inline constexpr uint32_t kWeightTable = 136;
inline constexpr uint32_t kProjectionWeights = 140;
inline constexpr uint32_t kMetricTable = 144;
inline constexpr uint32_t kMetricValues = 148;
inline constexpr uint32_t kSquareTable = 156;
inline constexpr uint32_t kGroupListA = 164;  // 4 columns
inline constexpr uint32_t kGroupListB = 180;  // 4 columns
inline constexpr uint32_t kGroupListC = 196;  // 6 columns
inline constexpr uint32_t kGroupListD = 220;  // 6 columns
inline constexpr uint32_t kClusterFirstTemplate = 244;
inline constexpr uint32_t kClusterTemplateCount = 248;
inline constexpr uint32_t kClusterCentroids = 252;
inline constexpr uint32_t kTemplateData = 256;
inline constexpr uint32_t kColumnMap = 260;
inline constexpr uint32_t kTemplateCodes = 264;
inline constexpr uint32_t kCodeColumn = 296;
inline constexpr uint32_t kClassMaskColumn = 300;
inline constexpr uint32_t kVariantColumn = 304;
inline constexpr uint32_t kGestureWeights = 308;
inline constexpr uint32_t kGestureReferences = 312;
inline constexpr uint32_t kHmmExclusions = 324;
inline constexpr uint32_t kRawFeatureLength = 648;
inline constexpr uint32_t kProjectedDimensions = 650;
inline constexpr uint32_t kProjectionMultiplier = 652;
inline constexpr uint32_t kProjectionShift = 654;
inline constexpr uint32_t kGroupCountC = 658;
inline constexpr uint32_t kGroupCountD = 660;
inline constexpr uint32_t kGroupCountA = 666;
inline constexpr uint32_t kGroupCountB = 668;
inline constexpr uint32_t kCodeCount = 680;
inline constexpr uint32_t kStageBoundaries = 682;  // 4 x int16
inline constexpr uint32_t kPruneSchedule = 690;    // 5 rows x 4 int16
inline constexpr uint32_t kLevelThresholds = 730;  // 4 x int16
inline constexpr uint32_t kClusterKeep = 738;      // 4 x int16
}  // namespace model_field

inline constexpr uint32_t kModelHeaderSize = 746;
inline constexpr uint32_t kAnyVariant = 0xFFFFFFFFu;

class CharacterModel {
 public:
  explicit CharacterModel(const uint8_t* section) : section_(section) {}

  const uint8_t* section() const { return section_; }
  uint8_t U8(uint32_t field) const { return section_[field]; }
  int16_t I16(uint32_t field) const { return base::LoadLeI16(section_ + field); }
  uint32_t U32(uint32_t field) const { return base::LoadLe32(section_ + field); }
  int32_t I32(uint32_t field) const { return base::LoadLeI32(section_ + field); }

  // The table whose offset (from the end of the header) is stored at `field`.
  const uint8_t* Table(uint32_t field) const { return section_ + kModelHeaderSize + U32(field); }

  int FeatureType() const { return U8(model_field::kFeatureType); }
  uint32_t DefaultRange() const { return U32(model_field::kDefaultRange); }
  uint32_t RangeMask() const { return U32(model_field::kRangeMask); }
  int32_t RawFeatureLength() const { return I16(model_field::kRawFeatureLength); }
  int32_t CodeCount() const { return I16(model_field::kCodeCount); }

  // Code-table entry `i` (0 <= i < CodeCount()).
  uint16_t EntryCode(int32_t i) const { return base::LoadLe16(Table(model_field::kCodeColumn) + 2 * i); }
  uint32_t EntryClassMask(int32_t i) const { return base::LoadLe32(Table(model_field::kClassMaskColumn) + 4 * i); }
  uint32_t EntryVariant(int32_t i) const { return base::LoadLe32(Table(model_field::kVariantColumn) + 4 * i); }

  // Fills up to `max` (class mask, variant) pairs from the entries with
  // `code`, in table order; returns how many.
  int32_t CodesOfCharacter(uint16_t code, uint32_t* masks, uint32_t* variants, int32_t max) const;
  // The class mask and variant of the first entry with `code`, or 0 and 0;
  // answers whether an entry exists.
  bool FirstEntryOfCode(uint16_t code, uint32_t* mask, uint32_t* variant) const;
  // True when an entry with `code` has `variant` (or any variant) and a class
  // mask sharing a bit with `range_flags`.
  bool CodeAllowed(uint16_t code, uint32_t variant, uint32_t range_flags) const;
  // The variant test of the case- and width-sensitive codes ('c', 'C', U+FF26):
  // the first entry's class mask shares a bit with `flags`, and its variant
  // equals `variant` or either variant is "any". A code without an entry
  // never matches.
  bool FirstEntryMatches(uint16_t code, uint32_t flags, uint32_t variant) const;

 private:
  const uint8_t* section_;
};

// The two forms of one character whose template groups the de-duplication
// keeps apart.
inline constexpr uint16_t kTraditionalHan = 0x6F22;
inline constexpr uint16_t kSimplifiedHan = 0x6C49;

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_CHARACTER_MODEL_H_
