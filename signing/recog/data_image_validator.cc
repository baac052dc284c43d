/*
 * Decides whether a data image is accepted by checking offsets, counts and sizes stored in it
 * against the bytes there are. ValidateDataImage locates the sections and hands the character
 * model, the language block and the word lexicon to their own checks, each with the bytes from its
 * start to the end of the image. The model check fills a ClassifierShape step by step, and later
 * steps rely on what earlier ones put there. Sums of stored 32-bit values are formed in 64 bits so
 * that they can't wrap.
 */
#include "signing/recog/data_image_validator.h"

#include "base/byte_io.h"
#include "signing/recog/character_model.h"
#include "signing/recog/direction_features.h"
#include "signing/recog/gesture_classifier.h"
#include "signing/recog/hmm_block.h"
#include "signing/recog/post_processing.h"
#include "signing/recog/section_list.h"
#include "signing/recog/word_lexicon.h"

namespace qz::recog {
namespace {

using namespace model_field;

constexpr uint32_t kChunkMagic = 0x00727064;  // "dpr\0"
constexpr uint32_t kChunkEnd = 0x9BDF8ACE;
constexpr uint32_t kChunkHeaderSize = 16;
// The line-search parameters: twelve i32 words.
constexpr uint64_t kLayoutParamsBytes = 48;

constexpr uint32_t Tag(char a, char b, char c, uint8_t d) {
  return uint32_t{static_cast<uint8_t>(a)} | uint32_t{static_cast<uint8_t>(b)} << 8 |
         uint32_t{static_cast<uint8_t>(c)} << 16 | uint32_t{d} << 24;
}

bool IsKnownChunk(uint32_t tag) {
  static constexpr uint32_t kTags[] = {Tag('m', 's', 'e', 0), Tag('m', 'l', 's', 0), Tag('m', 's', 'g', 0),
                                       Tag('g', 's', 'g', 0), Tag('d', 'p', 'f', 0), Tag('d', 'p', 'f', 0x15),
                                       Tag('t', 'n', 'e', 0), Tag('d', 'z', 'o', 0), Tag('t', 'e', 'e', 0),
                                       Tag('t', 'm', 'n', 0)};
  for (uint32_t known : kTags) {
    if (tag == known) return true;
  }
  return false;
}

// Bounds of one model: every table must end inside the section's bytes.
class ModelBounds {
 public:
  ModelBounds(const CharacterModel& model, uint64_t size) : model_(model), size_(size) {}

  // True when `bytes` bytes from the table at header field `field` fit.
  bool TableFits(uint32_t field, uint64_t bytes) const {
    // A table may end exactly at size_. In 64 bits an offset of 0xFFFFFFFF gives a large sum that
    // fails the test, not a small one that passes.
    return kModelHeaderSize + uint64_t{model_.U32(field)} + bytes <= size_;
  }
  bool ColumnsFit(uint32_t first_field, int columns, uint64_t rows) const {
    for (int c = 0; c < columns; ++c) {
      if (!TableFits(first_field + 4 * c, rows * 4)) return false;
    }
    return true;
  }

 private:
  const CharacterModel& model_;
  uint64_t size_;
};

// Sizes derived from the header while it is checked. A template column holds one byte per unit,
// and a unit is a dimension, a pair of dimensions or a subvector, depending on the metric. There
// can be more templates than columns when a map lets several share one.
struct ClassifierShape {
  int64_t dimensions;
  int64_t units;
  int64_t columns;
  int64_t templates;
  int64_t clusters;
};

bool ValidateMetric(const CharacterModel& model, const ModelBounds& bounds, ClassifierShape* shape) {
  int metric = model.U8(kTransformFlags) & 0x0C;
  int64_t n = shape->dimensions;
  if (metric == 4) {
    // Two dimensions share a unit: 20 dimensions make 10 units, which need 2,560 bytes in the
    // metric table and 320 in the values.
    shape->units = n / 2;
    return bounds.TableFits(kMetricTable, shape->units * 256) && bounds.TableFits(kMetricValues, shape->units * 32);
  }
  if (metric == 8) {
    // The count must be in bounds before it is read, and it then sizes the arrays behind it: 8
    // subvectors need 4 + 24 = 28 bytes, with a one-byte dimension and a two-byte codeword count
    // for each.
    if (!bounds.TableFits(kMetricTable, 4)) return false;
    const uint8_t* table = model.Table(kMetricTable);
    uint64_t subvectors = base::LoadLe32(table);
    if (subvectors == 0 || subvectors > static_cast<uint64_t>(n)) return false;
    if (!bounds.TableFits(kMetricTable, 4 + 3 * subvectors)) return false;
    int64_t dimensions = 0;
    uint64_t codebook_bytes = 0;
    for (uint64_t s = 0; s < subvectors; ++s) {
      int64_t d = table[4 + s];
      int64_t words = base::LoadLeI16(table + 4 + subvectors + 2 * s);
      // A single template byte selects the codeword, so more than 256 could not be addressed.
      if (d < 1 || words < 1 || words > 256) return false;
      dimensions += d;
      codebook_bytes += static_cast<uint64_t>(d * words);
    }
    // The subvectors may cover fewer than n dimensions, but not more.
    if (dimensions > n) return false;
    shape->units = static_cast<int64_t>(subvectors);
    return bounds.TableFits(kMetricValues, codebook_bytes);
  }
  shape->units = n;
  return true;
}

bool ValidateProjection(const CharacterModel& model, const ModelBounds& bounds, int64_t n) {
  uint8_t flags = model.U8(kTransformFlags);
  bool wide = (flags & 0x30) != 0;
  // One weight for each pair of raw feature and projected dimension: 100 raw features and 20
  // dimensions take 2,000 bytes, or 4,000 when the weights are wide.
  int64_t weights = int64_t{model.RawFeatureLength()} * n;
  if (!bounds.TableFits(kProjectionWeights, weights * (wide ? 2 : 1))) return false;
  bool coded = !wide && flags < 64 && (model.U8(kWeightCodes) & 3) == 1;
  if (coded && !bounds.TableFits(kWeightTable, 255 * 256 * 2)) return false;
  if (model.U8(kStoredSquares) == 2 && !bounds.TableFits(kSquareTable, 1024)) return false;
  return true;
}

bool ValidateSchedule(const CharacterModel& model, int64_t units) {
  int64_t previous = -1;
  for (int i = 0; i < 4; ++i) {
    int64_t boundary = model.I16(kStageBoundaries + 2 * i);
    // The boundaries must rise strictly from 0 or more: 4, 8, 16, 32 pass with 32 units, while 4,
    // 4, 16, 32 fail at the second.
    if (boundary <= previous || (i == 0 && boundary < 0)) return false;
    previous = boundary;
  }
  if (previous > units) return false;
  for (int row = 1; row < 5; ++row) {
    for (int k = 0; k < 3; ++k) {
      if (model.I16(kPruneSchedule + 8 * row + 2 * k) < 0) return false;
    }
    // The fourth value of a row must be at least 1, while the three before it may be 0.
    if (model.I16(kPruneSchedule + 8 * row + 6) < 1) return false;
  }
  for (int level = 0; level < 4; ++level) {
    if (model.I16(kClusterKeep + 2 * level) < 0) return false;
  }
  return true;
}

bool ValidateTemplates(const CharacterModel& model, const ModelBounds& bounds, ClassifierShape* shape) {
  shape->columns = model.I32(kColumnCount);
  int64_t mapped = model.I32(kMappedTemplateCount);
  if (shape->columns < 1 || mapped < 0) return false;
  // Without a map each column is one template, so the two counts agree.
  shape->templates = mapped != 0 ? mapped : shape->columns;
  // A template index has to fit the low 16 bits of a candidate, which allows 0 to 65,535.
  if (shape->templates > 65536) return false;
  if (!bounds.TableFits(kTemplateData, shape->units * shape->columns)) return false;
  if ((model.U8(kTransformFlags) & 0x0C) == 8) {
    // Template bytes of the product-quantised metric index their subvector's codewords.
    const uint8_t* table = model.Table(kMetricTable);
    const uint8_t* words = table + 4 + shape->units;
    const uint8_t* data = model.Table(kTemplateData);
    for (int64_t u = 0; u < shape->units; ++u) {
      int64_t codewords = base::LoadLeI16(words + 2 * u);
      for (int64_t c = 0; c < shape->columns; ++c) {
        // A byte equal to the codeword count is already out of range: with 16 codewords the valid
        // bytes are 0 to 15.
        if (data[u * shape->columns + c] >= codewords) return false;
      }
    }
  }
  if (!bounds.TableFits(kTemplateCodes, shape->templates * 2)) return false;
  if (mapped != 0) {
    if (!bounds.TableFits(kColumnMap, mapped * 2)) return false;
    const uint8_t* map = model.Table(kColumnMap);
    for (int64_t t = 0; t < mapped; ++t) {
      if (base::LoadLe16(map + 2 * t) >= shape->columns) return false;
    }
  }
  return true;
}

bool ValidateGroups(const CharacterModel& model, const ModelBounds& bounds, ClassifierShape* shape) {
  struct List {
    uint32_t first_field;
    uint32_t count_field;
    bool clustered;
  };
  static constexpr List kLists[] = {{kGroupListA, kGroupCountA, false},
                                    {kGroupListB, kGroupCountB, false},
                                    {kGroupListC, kGroupCountC, true},
                                    {kGroupListD, kGroupCountD, true}};
  shape->clusters = 0;
  for (const List& list : kLists) {
    int64_t count = model.I16(list.count_field);
    int columns = list.clustered ? 6 : 4;
    // The negative count has to be refused first, since ColumnsFit takes the rows as unsigned.
    if (count < 0 || !bounds.ColumnsFit(list.first_field, columns, count)) return false;
    // Column fields lie four header bytes apart. A plain list keeps its first template and
    // template number in columns 2 and 3; a clustered list has its clusters there and the
    // templates in columns 4 and 5.
    uint32_t template_field = list.first_field + (list.clustered ? 16 : 8);
    for (int64_t g = 0; g < count; ++g) {
      int64_t first = base::LoadLe32(model.Table(template_field) + 4 * g);
      int64_t number = base::LoadLe32(model.Table(template_field + 4) + 4 * g);
      if (first + number > shape->templates) return false;
      if (list.clustered) {
        int64_t first_cluster = base::LoadLe32(model.Table(list.first_field + 8) + 4 * g);
        int64_t clusters = base::LoadLe32(model.Table(list.first_field + 12) + 4 * g);
        if (first_cluster + clusters > 65536) return false;
        // Keeps the highest end over both clustered lists: groups ending at clusters 40 and 65
        // give 65, the size for which the cluster tables are then checked.
        if (first_cluster + clusters > shape->clusters) shape->clusters = first_cluster + clusters;
      }
    }
  }
  if (shape->clusters == 0) return true;
  if (shape->dimensions < 16) return false;
  if (!bounds.TableFits(kClusterFirstTemplate, shape->clusters * 4) ||
      !bounds.TableFits(kClusterTemplateCount, shape->clusters) ||
      !bounds.TableFits(kClusterCentroids, shape->clusters * 16)) {
    return false;
  }
  for (int64_t c = 0; c < shape->clusters; ++c) {
    int64_t first = base::LoadLe32(model.Table(kClusterFirstTemplate) + 4 * c);
    int64_t number = model.Table(kClusterTemplateCount)[c];
    if (first + number > shape->templates) return false;
  }
  return true;
}

// A word lexicon with a level table must point every region inside its
// bytes and behind the table, with the level-0 regions in bucket order. One
// too short for the table is no lexicon to the engine and passes.
bool ValidateWordLexicon(const uint8_t* data, uint64_t size) {
  if (size < lexicon::kNodesStart) return true;
  const uint32_t entries = lexicon::kLevels * lexicon::kBuckets;
  uint64_t previous = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t start = lexicon::kHeaderBytes + uint64_t{base::LoadLe32(data + lexicon::kHeaderBytes + 4 * i)};
    if (start < lexicon::kNodesStart || start > size) return false;
    // Entry kBuckets, the first of level 1, is included so that the last level-0 region can't
    // start behind it. The entries after that may come in any order.
    if (i <= lexicon::kBuckets && start < previous) return false;
    previous = start;
  }
  return true;
}

}  // namespace

// With HMM rescoring on (bit 0 of byte +8 clear), the "QZDHMM" block (its
// offset counted from the section start) and the exclusion table (+324, 0 for
// none) must lie inside the section and pass their own checks.
static bool ValidateHmmParts(const CharacterModel& model, uint64_t size) {
  if ((model.U8(model_field::kVerifierFlags) & 1) != 0) return true;
  const uint64_t block = model.U32(model_field::kHmmBlock);
  // The offset test comes first because size - block would wrap for a block past the end.
  if (block >= size || !ValidateHmmBlock(model.section() + block, size - block)) return false;
  const uint64_t exclusions = model.U32(model_field::kHmmExclusions);
  if (exclusions == 0) return true;
  const uint64_t at = kModelHeaderSize + exclusions;
  return at < size && ValidateHmmExclusions(model.section() + at, size - at);
}

// The gesture pre-classifier's weight table and reference vectors.
static bool GestureTablesFit(const ModelBounds& bounds) {
  return bounds.TableFits(model_field::kGestureWeights, kGestureWeightBytes) &&
         bounds.TableFits(model_field::kGestureReferences, kGestureReferenceBytes);
}

bool ValidateCharacterModel(const uint8_t* section, uint64_t size) {
  // Header fields are read from here on, so the whole header must be present.
  if (size < kModelHeaderSize) return false;
  CharacterModel model(section);
  ModelBounds bounds(model, size);
  int32_t feature_bytes = FeatureSize(model.FeatureType());
  if (feature_bytes < 0 || model.RawFeatureLength() != feature_bytes) return false;
  int64_t codes = model.CodeCount();
  if (codes < 0 || !bounds.TableFits(kCodeColumn, codes * 2) || !bounds.TableFits(kClassMaskColumn, codes * 4) ||
      !bounds.TableFits(kVariantColumn, codes * 4)) {
    return false;
  }
  ClassifierShape shape{};
  shape.dimensions = model.I16(kProjectedDimensions);
  if (shape.dimensions < 1) return false;
  // The order matters: ValidateMetric sets the units that the schedule and the templates are
  // measured by, and ValidateTemplates sets the template count that bounds the groups.
  return ValidateProjection(model, bounds, shape.dimensions) && ValidateMetric(model, bounds, &shape) &&
         ValidateSchedule(model, shape.units) && ValidateTemplates(model, bounds, &shape) &&
         ValidateGroups(model, bounds, &shape) && ValidateHmmParts(model, size) && GestureTablesFit(bounds) &&
         ValidatePostProcessingTables(model, size);
}

bool ValidateChunkBlock(const uint8_t* block, uint64_t size) {
  if (size < 4) return false;
  // Passes because ParseChunkBlock ignores a block without the magic.
  if (base::LoadLe32(block) != kChunkMagic) return true;
  uint64_t at = kChunkHeaderSize;
  for (;;) {
    // The end marker has no size word, so just four bytes are required at this point.
    if (at + 4 > size) return false;
    uint32_t tag = base::LoadLe32(block + at);
    if (tag == kChunkEnd) return true;
    // ParseChunkBlock stops at an unknown tag too, so it doesn't walk the bytes behind it.
    if (!IsKnownChunk(tag)) return true;
    if (at + 8 > size) return false;
    uint64_t data_size = base::LoadLe32(block + at + 4);
    at += 8 + data_size;
    if (at > size) return false;
    // The position has already moved to the next tag, so the chunk's data begins data_size bytes
    // before it.
    if (tag == Tag('m', 's', 'e', 0) && !ValidateWordLexicon(block + at - data_size, data_size)) return false;
    const bool parameters = tag == Tag('d', 'p', 'f', 0) || tag == Tag('d', 'p', 'f', 0x15);
    if (parameters && data_size < kLayoutParamsBytes) return false;
  }
}

bool ValidateDataImage(const uint8_t* image, uint32_t size) {
  SectionOffsets sections;
  if (LocateSections(image, size, &sections) != 0) return false;
  // An offset equal to the size is refused, which keeps the differences size - offset below at 1
  // or more.
  auto inside = [&](uint32_t offset) { return offset == kNoSection || offset < size; };
  if (!inside(sections.latin_section) || !inside(sections.pre_sys_section) || !inside(sections.word_section) ||
      !inside(sections.character_model) || !inside(sections.language_block)) {
    return false;
  }
  if (sections.character_model != kNoSection &&
      !ValidateCharacterModel(image + sections.character_model, size - sections.character_model)) {
    return false;
  }
  if (sections.language_block != kNoSection &&
      !ValidateChunkBlock(image + sections.language_block, size - sections.language_block)) {
    return false;
  }
  if (sections.word_section != kNoSection &&
      !ValidateWordLexicon(image + sections.word_section, size - sections.word_section)) {
    return false;
  }
  return true;
}

}  // namespace qz::recog
