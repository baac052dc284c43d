// Writers of recognition data images ("QZ_REC_CN.bin" and images like it):
// each section and chunk the engine reads, written from plain structures,
// little-endian, in the engine's layout. The engine's tests, fuzz targets
// and benchmarks build their images with these, and the data generator
// writes the real image with them.
//
//   image       section list (12-byte entries: name, offset), then the
//               sections, each at a multiple of 4   DataImageBuilder
//   "CHS"       character model: 746-byte header, data area
//                                                    ModelBuilder,
//                                                    BuildClassifierModel,
//                                                    GlyphModel
//   "SLM"       chunk block: "dpr\0", 12 bytes, chunks (tag, size, data),
//               end marker                           ChunkBlockBuilder
//     "mls"     n-gram model                         NgramChunk
//     "msg"     layout model                         LayoutModelChunk
//     "dpf"     line-search parameters               LayoutParamsChunk
//     "mse"     system word lexicon                  WordLexiconBuilder
//   "WORD"      user word lexicon                    WordLexiconBuilder
//
// Writers throw std::invalid_argument for input the layout cannot hold.
#ifndef QZ_TESTING_RECOG_IMAGE_RECOG_IMAGE_H_
#define QZ_TESTING_RECOG_IMAGE_RECOG_IMAGE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qz::recog_image {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Character model ("CHS", "CHT", "JAP", "KOR").

// One entry of the code table: the code, its class mask (tested against the
// range flags) and its variant (0xFFFFFFFF: any).
struct CodeEntry {
  uint16_t code;
  uint32_t class_mask;
  uint32_t variant;
};

inline constexpr uint32_t kAnyVariant = 0xFFFFFFFFu;

// A character-model section: the 746-byte header, set field by field, and
// its data area, to which tables are appended.
class ModelBuilder {
 public:
  ModelBuilder();

  ModelBuilder& SetU8(uint32_t field, uint8_t value);
  ModelBuilder& SetI16(uint32_t field, int16_t value);
  ModelBuilder& SetU32(uint32_t field, uint32_t value);
  // Appends `bytes` to the data area (4-aligned within it) and stores its
  // offset in the header field `field`.
  ModelBuilder& AddTable(uint32_t field, const Bytes& bytes);
  // The three code-table columns and their count.
  ModelBuilder& SetCodeTable(const std::vector<CodeEntry>& entries);

  // The smallest model the engine accepts: feature type 3 with its raw
  // length, 16 projected dimensions, byte metric, stages of 4 dimensions,
  // one template column, no groups and no codes.
  static ModelBuilder Minimal();

  Bytes Build() const { return bytes_; }
  size_t data_size() const { return bytes_.size() - 746; }

 private:
  Bytes bytes_;
};

// A template group of one of the four group lists. The clustered lists (C,
// D) also name their clusters.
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
  Bytes centroid;  // 16 bytes
};

// What a classifier model holds. Templates are given as projected vectors
// (n bytes); the builder quantises them for the nibble and product-quantised
// metrics with fixed, simple quantisers (see NibbleValue, ProductValue).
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
  Bytes projection_weights;                // raw x n (or n x raw) weights, 1 or 2 bytes each
  std::vector<int16_t> weight_table = {};  // 255 x 256 when weight_codes
  std::vector<Bytes> templates = {};
  std::vector<uint16_t> codes = {};       // one per template
  std::vector<uint16_t> column_map = {};  // empty: template index = column
  uint32_t column_count = 0;              // 0: one column per template
  std::vector<TemplateGroup> lists[4];    // A, B, C, D
  std::vector<TemplateCluster> clusters = {};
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

// A model with the classifier tables of `desc` and a header the engine
// accepts (section kind 3, minimum work 36,864 bytes).
ModelBuilder BuildClassifierModel(const ClassifierSpec& desc);

// One written sample of a character: a `StrokeTrace` (int16 x, y pairs,
// (-1, 0) after each stroke, (-1, -1) at the end).
struct Glyph {
  uint16_t code;
  std::vector<int16_t> trace;
};

// A class of the distance normalisation: distance' = base + (distance -
// offset) x multiplier / divisor, for the candidate lists whose first codes
// have this class on average (classes below 13 also lift the top distance
// to 29,000).
struct DistanceClass {
  int32_t offset;
  int32_t divisor;
  int32_t base;
  int32_t multiplier;
};

struct GlyphModelSpec {
  int feature_type = 4;
  int dimensions = 64;
  uint32_t seed = 61;                       // of the fixed random projection weights
  uint32_t class_mask = 1;                  // of every glyph code and of the one template group
  std::vector<CodeEntry> extra_codes = {};  // further code-table entries
  // Empty: the template distances are not normalised. Otherwise the
  // distance classes, and the class value of every glyph code.
  std::vector<DistanceClass> distance_classes = {};
  uint8_t glyph_distance_class = 0;
};

// A classifier model of the glyphs through the engine's own feature code:
// fixed random projection weights, one template per glyph (the projected
// features of its trace; several glyphs may share a code), all in one group
// of list A, every glyph code allowed for `class_mask` with any variant,
// HMM rescoring off, range mask 0xFFFFFFFF. A glyph whose trace yields no
// features is refused.
ModelBuilder GlyphModel(const std::vector<Glyph>& glyphs, const GlyphModelSpec& desc = {});

// The distance normalisation table: the classes, then the coded entries
// (sorted by the writer) with their class values.
Bytes DistanceClassTable(const std::vector<DistanceClass>& classes,
                         const std::vector<std::pair<uint16_t, uint8_t>>& coded);

// ---------------------------------------------------------------------------
// "SLM" chunk block and its chunks.

class ChunkBlockBuilder {
 public:
  // `tag3` is the tag's first three bytes, `tag_last` its fourth.
  ChunkBlockBuilder& AddChunk(const std::string& tag3, uint8_t tag_last, const Bytes& data);
  ChunkBlockBuilder& OmitEndMarker();
  Bytes Build() const;

 private:
  Bytes chunks_;
  bool end_marker_ = true;
};

// The n-gram model ("mls" + 0): a back-off model of order 1 to 3 over
// character classes with byte costs. Class numbers are the engine's
// (for Chinese, code - 0x4DFF for U+4E00 .. U+9FA5, 20903 + index for the
// symbols); `top_class` (V) must cover every class that occurs.
struct Bigram {
  uint16_t first;
  uint16_t second;
  uint8_t cost;
  uint8_t backoff = 0;  // weight of this pair as the history of a trigram (order 3)
};

struct Trigram {
  uint16_t first;
  uint16_t second;
  uint16_t third;
  uint8_t cost;
};

struct NgramSpec {
  int order = 2;
  uint16_t top_class = 0;
  std::vector<uint8_t> unigram_cost = {};  // top_class + 1 entries (shorter: the rest 255)
  std::vector<uint8_t> backoff = {};       // weight of each class as a history; shorter: the rest 0
  std::vector<Bigram> bigrams = {};        // any order; each pair once
  std::vector<Trigram> trigrams = {};      // any order; the first two classes must be a listed bigram
};

// Entries are sorted by their classes; the first successor of each history
// is stored as its low part in `succ` and its band of 65,000 entries in the
// breakpoint table.
Bytes NgramChunk(const NgramSpec& desc);

// The layout model ("msg" + 0).
struct LinearTerm {
  uint8_t feature;
  uint8_t centre;
  int16_t weight;
};
using LinearModel = std::vector<LinearTerm>;  // up to 20 terms

struct LayoutClassPair {
  uint8_t previous_class;
  uint8_t next_class;
  // `rows` rows of 256 costs each: top offset, bottom offset, centre offset
  // (index 128 is no offset), and any further rows.
  std::vector<std::array<int16_t, 256>> rows = {};
};

struct LayoutModelSpec {
  // At least 4 and at most 11: the final model, the partial models, then
  // the models of spans of 1, 2 and 3 or more segments.
  std::vector<LinearModel> span_models = {};
  LinearModel punctuation = {};
  LinearModel generic_pair = {};
  int16_t classes = 1;                                           // s; class 0 is every code not listed
  std::vector<LinearModel> class_pairs = {};                     // s x s, index previous x s + next (shorter: no terms)
  std::vector<std::pair<uint16_t, uint16_t>> code_classes = {};  // (code, layout class), any order
  int16_t relation_rows = 3;
  std::vector<LayoutClassPair> vertical_pairs = {};
  int16_t generic_weight = 0;
  int16_t vertical_weight = 0;
};

Bytes LayoutModelChunk(const LayoutModelSpec& desc);

// The line-search parameters ("dpf" + 0 for modes 1 and 2, "dpf" + 0x15 for
// modes 3 and 4): twelve i32 values.
struct LayoutParams {
  int32_t language_weight = 0;    // P0
  int32_t classifier_weight = 0;  // P1
  int32_t layout_weight = 0;      // P2
  int32_t pair_weight = 0;        // P3
  int32_t unused4 = 0;
  int32_t unused5 = 0;
  int32_t word_threshold = 0;  // P6
  int32_t word_floor = 0;      // P7
  int32_t word_bonus = 0;      // P8
  int32_t unused9 = 0;
  int32_t unused10 = 0;
  int32_t preselection = 0;  // P11: positive turns the span pre-selection on
};

Bytes LayoutParamsChunk(const LayoutParams& params);

// ---------------------------------------------------------------------------
// Word lexicons ("mse" chunk, "WORD" section): a trie in the engine's
// layout (level table, sibling groups, suffix lists).
class WordLexiconBuilder {
 public:
  WordLexiconBuilder& Add(const std::u16string& word);
  // Writes extension units: behind every other node of levels 0 to 14 and
  // behind every node of the suffix lists.
  WordLexiconBuilder& WithExtensions();
  Bytes Build() const;

  const std::set<std::u16string>& words() const { return words_; }

 private:
  std::set<std::u16string> words_;
  bool extensions_ = false;
};

// The flags the lexicon must answer for `codes`, from the word set: bit 0
// when a longer word starts with them (up to 15 codes), bit 1 for a word.
int32_t ExpectedLexiconFlags(const std::set<std::u16string>& words, const std::u16string& codes);

// ---------------------------------------------------------------------------
// The whole image.

class DataImageBuilder {
 public:
  DataImageBuilder& AddSection(const std::string& name, const Bytes& bytes);
  // Without the trailing zeroed entry that the engine reads past the list.
  DataImageBuilder& OmitTrailingEntry();
  Bytes Build() const;

  // "CHS" with the model and an empty "SLM" block.
  static DataImageBuilder Chinese(const ModelBuilder& model = ModelBuilder::Minimal());

 private:
  std::vector<std::pair<std::string, Bytes>> sections_;
  bool trailing_entry_ = true;
};

// Image bytes at a 4-aligned address, as the engine wants them.
class AlignedImage {
 public:
  explicit AlignedImage(const Bytes& bytes);
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(words_.data()); }
  size_t size() const { return size_; }

 private:
  std::vector<uint32_t> words_;
  size_t size_;
};

}  // namespace qz::recog_image

#endif  // QZ_TESTING_RECOG_IMAGE_RECOG_IMAGE_H_
