// Test-side builder of recognition data images: section lists, character
// model headers set by field, code tables, classifier tables and "SLM" chunk
// blocks, so each test makes the small image it needs. Also holders that put
// an image at a 4-aligned address, or read-only against a guard page.
#ifndef QZ_SIGNING_RECOG_TESTS_SUPPORT_IMAGE_BUILDER_H_
#define QZ_SIGNING_RECOG_TESTS_SUPPORT_IMAGE_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qz::recog::testing {

struct CodeEntry {
  uint16_t code;
  uint32_t class_mask;
  uint32_t variant;
};

// A `CharacterModel` section: the 746-byte header and its data area.
class ModelBuilder {
 public:
  ModelBuilder();

  ModelBuilder& SetU8(uint32_t field, uint8_t value);
  ModelBuilder& SetI16(uint32_t field, int16_t value);
  ModelBuilder& SetU32(uint32_t field, uint32_t value);
  // Appends `bytes` to the data area (4-aligned within it) and stores its
  // offset in the header field `field`.
  ModelBuilder& AddTable(uint32_t field, const std::vector<uint8_t>& bytes);
  // The three code-table columns and their count.
  ModelBuilder& SetCodeTable(const std::vector<CodeEntry>& entries);

  // The smallest model the validator accepts: feature type 3 with its raw
  // length, 16 projected dimensions, byte metric, stages of 4 dimensions,
  // one template column, no groups and no codes.
  static ModelBuilder Minimal();

  std::vector<uint8_t> Build() const { return bytes_; }
  size_t data_size() const { return bytes_.size() - 746; }

 private:
  std::vector<uint8_t> bytes_;
};

// A template group of one of the four lists. Clustered lists (C, D) also
// name their clusters.
struct TemplateGroup {
  uint32_t range_mask;
  uint32_t variant;
  uint32_t first_template;
  uint32_t template_count;
  uint32_t first_cluster = 0;
  uint32_t cluster_count = 0;
};

struct TemplateCluster {
  uint32_t first_template;
  uint8_t template_count;
  std::vector<uint8_t> centroid;  // 16 bytes
};

// What a classifier model holds. Templates are given as projected vectors
// (n bytes); the builder quantises them for the nibble and product-quantised
// metrics with fixed, simple quantisers (see QuantisedValue).
struct ClassifierSpec {
  int feature_type = 3;
  int dimensions = 32;
  int metric = 0;  // 0 byte, 4 nibble, 8 product-quantised (subvectors of 2)
  bool wide_weights = false;
  bool output_major = false;
  bool weight_codes = false;
  bool stored_squares = false;
  int16_t multiplier = 1;
  uint8_t shift = 0;
  std::vector<uint8_t> projection_weights;  // raw x n (or n x raw) weights, 1 or 2 bytes each
  std::vector<int16_t> weight_table;        // 255 x 256 when weight_codes
  std::vector<std::vector<uint8_t>> templates;
  std::vector<uint16_t> codes;          // one per template
  std::vector<uint16_t> column_map;     // empty: template index = column
  uint32_t column_count = 0;            // 0: one column per template
  std::vector<TemplateGroup> lists[4];  // A, B, C, D
  std::vector<TemplateCluster> clusters;
  uint32_t cluster_range = 0;
  int16_t stage_boundaries[4] = {4, 8, 12, 16};
  int16_t schedule[5][4] = {{32767, 32767, 32767, 32767},
                            {32767, 32767, 32767, 32767},
                            {32767, 32767, 32767, 32767},
                            {32767, 32767, 32767, 32767},
                            {32767, 32767, 32767, 32767}};
  int16_t thresholds[4] = {0, 32767, 32767, 32767};
  int16_t cluster_keep[4] = {1000, 1000, 1000, 1000};
  std::vector<CodeEntry> code_table;
};

// The value the builder's quantisers give back for a projected byte: the
// centre of its 16-wide bin (nibble metric) or of its 64-wide bin (each
// dimension of a product-quantised codeword).
uint8_t NibbleValue(uint8_t byte);
uint8_t ProductValue(uint8_t byte);

// A model with the classifier tables of `plan` (and a header that passes the
// validator).
ModelBuilder BuildClassifierModel(const ClassifierSpec& plan);

// An "SLM" chunk block: magic, reserved bytes, chunks, end marker.
class ChunkBlockBuilder {
 public:
  ChunkBlockBuilder& AddChunk(const std::string& tag3, uint8_t tag_last, const std::vector<uint8_t>& data);
  ChunkBlockBuilder& OmitEndMarker();
  std::vector<uint8_t> Build() const;

 private:
  std::vector<uint8_t> chunks_;
  bool end_marker_ = true;
};

// A whole image: the section list (one 12-byte entry per section, then a
// zeroed entry that the engine reads past the list) and the sections, each
// at a multiple of 4.
class DataImageBuilder {
 public:
  DataImageBuilder& AddSection(const std::string& name, const std::vector<uint8_t>& bytes);
  // Without the trailing zeroed entry, so the list ends at the first section.
  DataImageBuilder& OmitTrailingEntry();
  std::vector<uint8_t> Build() const;

  // "CHS" with a minimal model and an empty "SLM" block.
  static DataImageBuilder Chinese(const ModelBuilder& model = ModelBuilder::Minimal());

 private:
  std::vector<std::pair<std::string, std::vector<uint8_t>>> sections_;
  bool trailing_entry_ = true;
};

// Image bytes at a 4-aligned address.
class AlignedImage {
 public:
  explicit AlignedImage(const std::vector<uint8_t>& bytes);
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(words_.data()); }
  size_t size() const { return size_; }

 private:
  std::vector<uint32_t> words_;
  size_t size_;
};

// Image bytes mapped read-only so that the byte after the last one is the
// first byte of an inaccessible page. The size must be a multiple of 4.
class GuardedImage {
 public:
  explicit GuardedImage(const std::vector<uint8_t>& bytes);
  ~GuardedImage();
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace qz::recog::testing

#endif  // QZ_SIGNING_RECOG_TESTS_SUPPORT_IMAGE_BUILDER_H_
