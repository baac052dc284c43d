// The template classifier against a brute-force nearest-template oracle, and
// its projection, selection and de-duplication steps.
#include "signing/recog/template_classifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/data_image_validator.h"
#include "signing/recog/direction_features.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog {
namespace {

using recog_image::AlignedImage;
using recog_image::BuildClassifierModel;
using recog_image::ClassifierSpec;
using recog_image::NibbleValue;
using recog_image::ProductValue;
using recog_image::TemplateCluster;
using recog_image::TemplateGroup;

// Raw feature count for specs that leave feature_type at its default. A weight table holds kRaw
// weights for each output dimension, so both the table sizes and the index arithmetic below depend
// on this value.
constexpr int kRaw = 1220;  // feature type 3

// Wide identity weights, so that a raw byte q ^ 0x80 projects to q.
void UseIdentityProjection(ClassifierSpec& plan) {
  // The identity works because the projection reads a raw byte as signed in this layout and adds
  // 128 at the end. For q = 200 the raw byte is 200 ^ 0x80 = 72, and 72 + 128 = 200; for q = 5 it
  // is 0x85, read as -123, and -123 + 128 = 5.
  plan.wide_weights = true;
  // Two bytes for each weight, all zero, so raw bytes from index `dimensions` upward add nothing
  // to the sums.
  plan.projection_weights.assign(static_cast<size_t>(kRaw) * plan.dimensions * 2, 0);
  // Weights are stored raw index first, so the diagonal lies at i * dimensions + i. With 32
  // dimensions, output 2 takes weight 66, at byte offset 132.
  for (int i = 0; i < plan.dimensions; ++i)
    base::StoreLe16(&plan.projection_weights[2 * (static_cast<size_t>(i) * plan.dimensions + i)], 1);
}

// Uses one generator draw for each byte and keeps the low eight bits. Adding or moving a call
// changes all the random data that a test draws after it.
std::vector<uint8_t> RandomVector(std::mt19937& rng, int n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A plan with `templates` random templates, codes 0x4E00 + t / `per_code`,
// all in one direct group (list A, mask 1, any variant).
ClassifierSpec RandomSpec(std::mt19937& rng, int metric, int n, int templates, int per_code = 1) {
  ClassifierSpec plan;
  plan.metric = metric;
  plan.dimensions = n;
  UseIdentityProjection(plan);
  for (int t = 0; t < templates; ++t) {
    plan.templates.push_back(RandomVector(rng, n));
    // Integer division gives neighbouring templates a common code. With per_code = 3, templates 0
    // to 2 get 0x4E00 and templates 3 to 5 get 0x4E01, which makes the search remove repeats.
    plan.codes.push_back(static_cast<uint16_t>(0x4E00 + t / per_code));
  }
  // Stage boundaries count single dimensions for metric 0 and pairs of dimensions for the other
  // metrics. With n = 32 that gives 8, 16, 24, 32 or 4, 8, 12, 16; with n = 33 and metric 4 the
  // odd dimension belongs to no stage.
  int units = metric == 0 ? n : n / 2;
  for (int i = 0; i < 4; ++i) plan.stage_boundaries[i] = static_cast<int16_t>(units * (i + 1) / 4);
  plan.lists[0].push_back({1, 0xFFFFFFFF, 0, static_cast<uint32_t>(templates)});
  return plan;
}

// Holds a copy of a spec and the model image built from the same spec. Search runs the engine on
// the image, while Oracle computes the expected answer from the spec alone, so a test can compare
// the two. Changes made to a plan after construction do not reach this object; a new Classifier is
// needed for them.
class Classifier {
 public:
  explicit Classifier(const ClassifierSpec& plan) : spec_(plan), image_(BuildClassifierModel(plan).Build()) {}

  const CharacterModel model() const { return CharacterModel(image_.data()); }
  bool Valid() const { return ValidateCharacterModel(image_.data(), image_.size()); }

  // Projects `query` (given as its projected bytes) and searches.
  std::vector<TemplateCandidate> Search(const std::vector<uint8_t>& query, uint32_t range, uint32_t selector,
                                        int32_t buffer_bytes = 400000) {
    // Backing the bytes with 32-bit words gives the buffer four-byte alignment. buffer_bytes must
    // be a multiple of four, because the division drops a remainder while the engine is still told
    // the full count.
    std::vector<uint32_t> words(buffer_bytes / 4, 0);
    auto* buffer = reinterpret_cast<uint8_t*>(words.data());
    // XOR with 0x80 undoes the offset of 128 that the projection adds, so the caller can state the
    // query in projected values. This needs a spec prepared by UseIdentityProjection.
    for (size_t i = 0; i < query.size(); ++i) buffer[i] = query[i] ^ 0x80;
    EXPECT_TRUE(TransformFeatures(buffer, buffer_bytes, model()));
    // The projection overwrites the raw bytes in place. Checking the result here separates a
    // projection failure from a search failure. It is an EXPECT because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + query.size()), query);
    const TemplateCandidate* found = nullptr;
    int32_t count = SearchTemplates(model(), buffer, buffer_bytes, range, selector, 32, &found);
    // The candidates are copied out because `found` may point into the work buffer, which is freed
    // when this function returns.
    return std::vector<TemplateCandidate>(found, found + count);
  }

  // Sums the squared differences over all dimensions with no stages and no early exit, after
  // decoding the template byte as the metric requires. The query byte is used as it stands for all
  // metrics.
  uint32_t ExactDistance(const std::vector<uint8_t>& q, int t) const {
    const std::vector<uint8_t>& v = spec_.templates[t];
    uint64_t sum = 0;
    int n = spec_.dimensions;
    for (int i = 0; i < n; ++i) {
      int value;
      if (spec_.metric == 4) {
        // Nibble templates are compared in pairs, so an odd last dimension is left out. With n =
        // 33 the loop ends at i = 32.
        if (i >= n / 2 * 2) break;
        value = NibbleValue(v[i]);
      } else if (spec_.metric == 8) {
        value = ProductValue(v[i]);
      } else {
        value = v[i];
      }
      sum += static_cast<uint64_t>((value - q[i]) * (value - q[i]));
    }
    // Distances saturate at 16 bits. Templates beyond that limit all tie at 65535 and are then
    // ordered by index alone.
    return static_cast<uint32_t>(std::min<uint64_t>(sum, 65535));
  }

  // Nearest templates of the allowed groups by exact distance, one per code.
  std::vector<TemplateCandidate> Oracle(const std::vector<uint8_t>& q, uint32_t range, uint32_t selector) const {
    std::vector<TemplateCandidate> all;
    // Lists 0 and 1 name templates directly, lists 2 and 3 name clusters of templates. The even
    // lists accept a group when one mask bit is in the range, the odd lists need all its mask
    // bits.
    for (int l = 0; l < 4; ++l) {
      for (const TemplateGroup& g : spec_.lists[l]) {
        bool all_bits = l == 1 || l == 3;
        // The test for a nonzero mask matters for the odd lists: (0 & range) == 0 holds for any
        // range, so without it a group with mask 0 would always be searched. Mask 0x6 passes with
        // range 0x7 but not with range 0x4, where the AND gives 0x4.
        bool mask =
            all_bits ? g.range_mask != 0 && (g.range_mask & range) == g.range_mask : (g.range_mask & range) != 0;
        // The variant rule is the engine's own function, so the oracle does not check it
        // independently; VariantMatchesTest pins it down.
        if (!mask || !VariantMatches(selector, g.variant)) continue;
        if (l >= 2) {
          // Clustered groups also need a range bit in common with cluster_range, whatever their
          // own mask says.
          if ((range & spec_.cluster_range) == 0) continue;
          for (uint32_t c = g.first_cluster; c < g.first_cluster + g.cluster_count; ++c) {
            // All templates of an allowed cluster are taken, with no coarse step. The oracle
            // therefore matches the engine only while the engine keeps the clusters that hold the
            // results.
            for (int t = 0; t < spec_.clusters[c].template_count; ++t) {
              int index = static_cast<int>(spec_.clusters[c].first_template) + t;
              all.push_back(MakeCandidate(index, ExactDistance(q, index)));
            }
          }
        } else {
          for (uint32_t t = g.first_template; t < g.first_template + g.template_count; ++t) {
            all.push_back(MakeCandidate(t, ExactDistance(q, static_cast<int>(t))));
          }
        }
      }
    }
    // Order is by distance and then index, so the loop below keeps the nearest template of a code
    // and, on a tie, the one with the lowest index.
    std::sort(all.begin(), all.end());
    // The product-quantised search keeps the best 2 x 32 before it removes repeated codes.
    if (spec_.metric == 8 && all.size() > 64) all.resize(64);
    std::vector<TemplateCandidate> unique;
    for (TemplateCandidate c : all) {
      uint16_t code = spec_.codes[CandidateIndex(c)];
      // Codes up to 0x20 and code 0x3005 may only stand first. Once something has been kept they
      // are dropped, even if they have not been seen before.
      if (!unique.empty() && (code <= 0x20 || code == 0x3005)) continue;
      bool seen = std::any_of(unique.begin(), unique.end(),
                              [&](TemplateCandidate u) { return spec_.codes[CandidateIndex(u)] == code; });
      if (!seen) unique.push_back(c);
    }
    // The cut comes after the repeats are gone, so they take up no places. The number is the same
    // limit that Search passes to the engine.
    if (unique.size() > 32) unique.resize(32);
    return unique;
  }

 private:
  ClassifierSpec spec_;
  AlignedImage image_;
};

TEST(VariantMatchesTest, Rules) {
  EXPECT_TRUE(VariantMatches(5, 5));
  EXPECT_TRUE(VariantMatches(5, 0xFFFFFFFF));
  EXPECT_TRUE(VariantMatches(0xFFFFFFFF, 5));
  // A selector can match a variant whose low byte is zero without being equal to it: 0x1234
  // accepts 0x1200.
  EXPECT_TRUE(VariantMatches(0x0FFFFFFF, 0xFF00));
  EXPECT_TRUE(VariantMatches(0x1234, 0x1200));
  // 0x1234 & 0xFF is 0x34, so agreement in the low byte alone is not a match. The next line shows
  // that 0x0FFFFFFF, unlike 0xFFFFFFFF, is no wildcard for a variant such as 3.
  EXPECT_FALSE(VariantMatches(0x1234, 0x1234 & 0xFF));
  EXPECT_FALSE(VariantMatches(0x0FFFFFFF, 3));
}

TEST(SelectSmallestTest, FirstKAreTheKSmallest) {
  std::mt19937 rng(2);
  for (int trial = 0; trial < 300; ++trial) {
    int count = 1 + static_cast<int>(rng() % 200);
    // k runs from 0 to count, both included, so selecting nothing and selecting the whole list are
    // covered.
    int k = static_cast<int>(rng() % (count + 1));
    std::vector<TemplateCandidate> list(count);
    // Odd trials draw distances below 8 to force many ties, even trials draw them below 60000.
    for (int i = 0; i < count; ++i) list[i] = MakeCandidate(i, rng() % (trial % 2 ? 8 : 60000));
    std::vector<uint32_t> distances;
    for (auto c : list) distances.push_back(CandidateDistance(c));
    std::sort(distances.begin(), distances.end());
    std::vector<TemplateCandidate> selected = list;
    SelectSmallest(selected.data(), k, count);
    std::vector<uint32_t> first;
    // Only distances are compared, because with ties at the cut more than one set of indexes is a
    // correct answer.
    for (int i = 0; i < k; ++i) first.push_back(CandidateDistance(selected[i]));
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, std::vector<uint32_t>(distances.begin(), distances.begin() + k));
    std::sort(selected.begin(), selected.end());
    std::sort(list.begin(), list.end());
    EXPECT_EQ(selected, list);  // a permutation
  }
}

// The partition selection as a plain scan: the pivot is the distance at
// position k, the left scan stops at distances not below it, the right scan
// at distances not above it, and the stops are swapped in pairs.
void PlainPartitionSelect(std::vector<TemplateCandidate>& list, int32_t k) {
  int32_t count = static_cast<int32_t>(list.size());
  // With k equal to count the whole list is already selected, so the list is left untouched, as it
  // is for k of 0 or less.
  if (k <= 0 || k >= count) return;
  int32_t lo = 0, hi = count - 1;
  while (lo < hi) {
    // The pivot is copied as a value and read again in each round, because the swaps can move a
    // different entry to position k. For distances 5, 1, 4 and k = 1 the first pivot is 1 and
    // gives 1, 5, 4; the second pivot is 5 and gives 1, 4, 5.
    uint32_t pivot = CandidateDistance(list[k]);
    int32_t i = lo, j = hi;
    do {
      while (CandidateDistance(list[i]) < pivot) ++i;
      while (pivot < CandidateDistance(list[j])) --j;
      // Entries equal to the pivot are swapped as well, and both indexes move on. That guarantees
      // progress among ties, and it also fixes the final order that the engine has to reproduce.
      if (i <= j) std::swap(list[i++], list[j--]);
    } while (i <= j);
    // The side without position k is dropped. When k lies strictly between j and i both lines
    // apply, lo passes hi and the loop ends.
    if (j < k) lo = i;
    if (k < i) hi = j;
  }
}

// Later stages see the entries in the order the selection leaves them, so
// the order itself, not only the set, must be the plain scan's: over long
// lists, with many ties, and sorted either way.
TEST(SelectSmallestTest, LeavesEveryEntryWhereThePlainScanLeavesIt) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 400; ++trial) {
    int count = 1 + static_cast<int>(rng() % (trial % 4 == 0 ? 5000 : 600));
    int k = static_cast<int>(rng() % (count + 1));
    // A spread of 3 gives almost nothing but ties, 40 gives many, and 65536 covers the full 16-bit
    // distance range.
    uint32_t spread = trial % 3 == 0 ? 3 : trial % 3 == 1 ? 40 : 65536;
    std::vector<TemplateCandidate> list(count);
    // C++ does not fix which of the two draws is evaluated first, so the lists can differ between
    // compilers. Both selections still start from the same list.
    for (int i = 0; i < count; ++i) list[i] = MakeCandidate(rng(), rng() % spread);
    if (trial % 5 == 1) std::sort(list.begin(), list.end());
    // Sorting through reverse iterators leaves the list in descending order.
    if (trial % 5 == 2) std::sort(list.rbegin(), list.rend());
    std::vector<TemplateCandidate> expected = list;
    PlainPartitionSelect(expected, k);
    SelectSmallest(list.data(), k, count);
    ASSERT_EQ(list, expected) << "count " << count << " k " << k << " spread " << spread;
  }
}

TEST(SortCandidatesTest, ByDistanceThenIndex) {
  // Two entries share distance 3 and arrive with the higher index first, so the sort has to swap
  // them by index.
  std::vector<TemplateCandidate> list = {MakeCandidate(5, 3), MakeCandidate(2, 3), MakeCandidate(9, 1)};
  SortCandidates(list.data(), 3);
  EXPECT_EQ(list, (std::vector<TemplateCandidate>{MakeCandidate(9, 1), MakeCandidate(2, 3), MakeCandidate(5, 3)}));
}

TEST(TransformFeaturesTest, MatchesTheProjectionFormulaInEveryLayout) {
  std::mt19937 rng(4);
  // wide stores weights as 16-bit values; output_major puts all weights of one output next to each
  // other instead of all weights of one raw byte; codes turns the weight bytes into column numbers
  // of a lookup table.
  struct Layout {
    bool wide, output_major, codes;
  };
  for (Layout layout : {Layout{false, false, false}, Layout{true, false, false}, Layout{false, false, true},
                        Layout{false, true, false}, Layout{true, true, false}}) {
    ClassifierSpec plan;
    plan.dimensions = 12;
    for (int i = 0; i < 4; ++i) plan.stage_boundaries[i] = static_cast<int16_t>(3 * (i + 1));
    plan.wide_weights = layout.wide;
    plan.output_major = layout.output_major;
    plan.weight_codes = layout.codes;
    plan.multiplier = 3;
    plan.shift = 6;
    plan.templates = {std::vector<uint8_t>(12, 0)};
    plan.codes = {0x41};
    size_t weights = static_cast<size_t>(kRaw) * 12;
    plan.projection_weights.resize(weights * (layout.wide ? 2 : 1));
    // The draw gives 253 to 259, which wraps to the bytes 253, 254, 255, 0, 1, 2, 3, or -3 to 3
    // when read as signed. In the wide layouts two such bytes form one weight, which can be much
    // larger.
    for (auto& b : plan.projection_weights) b = static_cast<uint8_t>(rng() % 7 + 253);  // small signed values
    if (layout.codes) {
      // One row of 256 entries for each raw byte from 1 to 255. Raw byte 0 has no row because it
      // adds nothing to a sum.
      plan.weight_table.resize(255 * 256);
      for (auto& w : plan.weight_table) w = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
    }
    Classifier classifier(plan);
    ASSERT_TRUE(classifier.Valid());
    std::vector<uint32_t> words(8000, 0);
    auto* buffer = reinterpret_cast<uint8_t*>(words.data());
    std::vector<uint8_t> raw = RandomVector(rng, kRaw);
    // Zeroing a third of the raw bytes makes sure that the zero case, which must not index the
    // table, occurs in all layouts.
    for (int r = 0; r < kRaw; r += 3) raw[r] = 0;
    // The engine gets a copy, since it overwrites its buffer and the formula below still needs the
    // raw bytes.
    std::copy(raw.begin(), raw.end(), buffer);
    ASSERT_TRUE(TransformFeatures(buffer, 32000, classifier.model()));
    for (int i = 0; i < 12; ++i) {
      int64_t sum = 0;
      for (int r = 0; r < kRaw; ++r) {
        // For raw byte 2 and output 5 the weight is number 5 * 1220 + 2 = 6102 in output-major
        // order and 2 * 12 + 5 = 29 otherwise.
        size_t at = layout.output_major ? static_cast<size_t>(i) * kRaw + r : static_cast<size_t>(r) * 12 + i;
        int weight = layout.wide ? static_cast<int16_t>(base::LoadLe16(&plan.projection_weights[2 * at]))
                                 : static_cast<int8_t>(plan.projection_weights[at]);
        // Raw bytes count as signed in the wide and output-major layouts and as unsigned in the
        // plain narrow one: byte 200 enters as -56 or as 200.
        int input = layout.wide || layout.output_major ? static_cast<int8_t>(raw[r]) : raw[r];
        if (layout.codes) {
          // The raw byte picks the row and the weight byte the column. Raw byte 3 with weight byte
          // 254 reads entry 2 * 256 + 254 = 766.
          if (raw[r] != 0) sum += plan.weight_table[(raw[r] - 1) * 256 + plan.projection_weights[at]];
        } else {
          sum += static_cast<int64_t>(input) * weight;
        }
      }
      // The 3 and the 6 are the multiplier and shift set above. The shift rounds down: a sum of
      // 1000 gives 3000 >> 6 = 46 and so 174, while a sum of -1 gives -1 and so 127.
      int64_t expected = std::clamp<int64_t>(((sum * 3) >> 6) + 128, 0, 255);
      EXPECT_EQ(buffer[i], expected) << "dimension " << i;
    }
    // A buffer that holds just the raw bytes is refused, so callers must provide working space
    // beyond them.
    EXPECT_FALSE(TransformFeatures(buffer, kRaw, classifier.model()));
  }
}

// One search configuration. stored_squares and column_map switch on optional parts of the model
// that must not change the result; the name appears only in failure messages.
struct OracleCase {
  const char* name;
  int metric;
  int n;
  bool stored_squares;
  bool column_map;
};

TEST(SearchTemplatesTest, WithoutPruningEqualsTheBruteForceOracle) {
  std::mt19937 rng(8);
  for (const OracleCase& c : std::vector<OracleCase>{{"byte", 0, 32, false, false},
                                                     {"byte, stored squares", 0, 32, true, false},
                                                     {"byte, column map", 0, 24, false, true},
                                                     {"nibble", 4, 32, false, false},
                                                     {"nibble, odd n", 4, 33, false, false},
                                                     {"product-quantised", 8, 32, false, false}}) {
    // Product-quantised distances tie often; one code per template keeps the
    // compared prefix free of the ties the selection may cut differently.
    ClassifierSpec plan = RandomSpec(rng, c.metric, c.n, 300, c.metric == 8 ? 1 : 3);
    plan.stored_squares = c.stored_squares;
    if (c.column_map) {
      plan.column_count = 400;
      // The templates lie in reverse in a wider table: template 0 in column 399, template 299 in
      // column 100, and columns 0 to 99 unused. Results must still carry template numbers, not
      // columns.
      for (int t = 0; t < 300; ++t) plan.column_map.push_back(static_cast<uint16_t>(399 - t));
    }
    Classifier classifier(plan);
    ASSERT_TRUE(classifier.Valid()) << c.name;
    for (int trial = 0; trial < 10; ++trial) {
      // The first three queries are the stored bytes of templates 0, 50 and 100, the rest are
      // random.
      std::vector<uint8_t> q = trial < 3 ? plan.templates[trial * 50] : RandomVector(rng, c.n);
      std::vector<TemplateCandidate> found = classifier.Search(q, 1, 0x0FFFFFFF);
      std::vector<TemplateCandidate> expected = classifier.Oracle(q, 1, 0x0FFFFFFF);
      if (c.metric == 8) {
        // Selection before the sort may break ties at the cut differently.
        ASSERT_EQ(found.size(), expected.size()) << c.name;
        for (size_t i = 0; i < found.size(); ++i) {
          EXPECT_EQ(CandidateDistance(found[i]), CandidateDistance(expected[i])) << c.name;
        }
      } else {
        EXPECT_EQ(found, expected) << c.name << " trial " << trial;
      }
      if (trial < 3) {
        // Only byte templates are sure to be at distance 0 from their own bytes. Nibble and
        // product-quantised templates are decoded first and may differ from the query, so the
        // oracle's distance is the yardstick.
        EXPECT_EQ(CandidateDistance(found[0]), c.metric == 0 ? 0u : CandidateDistance(expected[0]));
      }
    }
  }
}

TEST(SearchTemplatesTest, GroupFiltersDecideWhichTemplatesAreSearched) {
  std::mt19937 rng(12);
  ClassifierSpec plan = RandomSpec(rng, 0, 16, 40);
  // Groups hold ten templates each, so index / 10 names the group: 0 and 1 in this list, 2 and 3
  // in the next.
  plan.lists[0] = {{0x1, 0xFFFFFFFF, 0, 10}, {0x2, 7, 10, 10}};
  // The second group has mask 0 and must never be searched, not even with range 0x7.
  plan.lists[1] = {{0x6, 0xFFFFFFFF, 20, 10}, {0x0, 0xFFFFFFFF, 30, 10}};
  Classifier classifier(plan);
  ASSERT_TRUE(classifier.Valid());
  std::vector<uint8_t> q = RandomVector(rng, 16);
  auto indexes = [&](uint32_t range, uint32_t selector) {
    std::vector<uint32_t> out;
    // Any three groups together have 30 templates with distinct codes, which stays below the limit
    // of 32, so no group can be crowded out of the result.
    for (TemplateCandidate c : classifier.Search(q, range, selector)) out.push_back(CandidateIndex(c) / 10);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  EXPECT_EQ(indexes(0x1, 0x0FFFFFFF), (std::vector<uint32_t>{0}));
  EXPECT_EQ(indexes(0x2, 0x0FFFFFFF), (std::vector<uint32_t>{}));  // variant 7 does not match
  EXPECT_EQ(indexes(0x2, 0xFFFFFFFF), (std::vector<uint32_t>{1}));
  EXPECT_EQ(indexes(0x4, 0xFFFFFFFF), (std::vector<uint32_t>{}));  // list B needs every mask bit
  EXPECT_EQ(indexes(0x7, 0xFFFFFFFF), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_TRUE(classifier.Search(q, 0x100, 0xFFFFFFFF).empty());
  for (uint32_t range : {0x1u, 0x3u, 0x7u}) {
    EXPECT_EQ(classifier.Search(q, range, 0xFFFFFFFF), classifier.Oracle(q, range, 0xFFFFFFFF));
  }
}

TEST(SearchTemplatesTest, ClusteredGroupsGoThroughTheCoarseSearch) {
  std::mt19937 rng(21);
  ClassifierSpec plan = RandomSpec(rng, 0, 32, 200);
  plan.lists[0].clear();
  plan.cluster_range = 0x10;
  for (int c = 0; c < 20; ++c) {
    // A centroid has 16 values for 32 dimensions. Here it is the first half of one member of the
    // cluster, the template with index c * 10 + 7.
    std::vector<uint8_t> centroid(plan.templates[c * 10 + 7].begin(), plan.templates[c * 10 + 7].begin() + 16);
    plan.clusters.push_back(TemplateCluster{static_cast<uint32_t>(c * 10), 10, centroid});
  }
  plan.lists[2] = {{0x10, 0xFFFFFFFF, 0, 0, 0, 10}};
  // This list needs both bits of 0x30, so clusters 10 to 19 take part for range 0x30 and drop out
  // for range 0x10.
  plan.lists[3] = {{0x30, 0xFFFFFFFF, 0, 100, 10, 10}};
  // Templates 150 to 154 also belong to cluster 15. With range 0x30 they are reached twice, and
  // the removal of repeated codes must leave one of each.
  plan.lists[0] = {{0x10, 0xFFFFFFFF, 150, 5}};
  Classifier classifier(plan);
  ASSERT_TRUE(classifier.Valid());
  for (int trial = 0; trial < 5; ++trial) {
    std::vector<uint8_t> q = RandomVector(rng, 32);
    EXPECT_EQ(classifier.Search(q, 0x30, 0xFFFFFFFF), classifier.Oracle(q, 0x30, 0xFFFFFFFF));
    EXPECT_EQ(classifier.Search(q, 0x10, 0xFFFFFFFF), classifier.Oracle(q, 0x10, 0xFFFFFFFF));
  }
  // Keeping one cluster: only its templates and the direct group remain.
  for (auto& keep : plan.cluster_keep) keep = 1;
  Classifier narrow(plan);
  // Template 57 supplied the centroid of cluster 5, so that cluster has coarse distance 0 and is
  // the one kept.
  std::vector<uint8_t> q = plan.templates[57];
  std::vector<TemplateCandidate> found = narrow.Search(q, 0x30, 0xFFFFFFFF);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(CandidateIndex(found[0]), 57u);
  for (TemplateCandidate c : found) {
    uint32_t t = CandidateIndex(c);
    // Templates 150 to 154 may still appear because a direct group does not pass through the
    // coarse search.
    EXPECT_TRUE((t >= 50 && t < 60) || (t >= 150 && t < 155)) << t;
  }
}

TEST(SearchTemplatesTest, ForcedBatchingKeepsTheBestByStageOneDistance) {
  std::mt19937 rng(31);
  ClassifierSpec plan = RandomSpec(rng, 0, 32, 4000);
  Classifier classifier(plan);
  ASSERT_TRUE(classifier.Valid());
  // Room for about 600 candidates: the 4,000 templates arrive in batches.
  int32_t small = 32 + 16 + 512 + 4 * 600;
  // The first, an inner and the last template, so the match must survive whether it arrives early
  // or late.
  for (int target : {0, 1234, 3999}) {
    std::vector<TemplateCandidate> found = classifier.Search(plan.templates[target], 1, 0xFFFFFFFF, small);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0], MakeCandidate(target, 0));
  }
}

TEST(SearchTemplatesTest, PruningScheduleStillFindsTheExactMatch) {
  std::mt19937 rng(41);
  for (int metric : {0, 4, 8}) {
    ClassifierSpec plan = RandomSpec(rng, metric, 32, 2000);
    plan.thresholds[1] = 100;  // 2,000 templates: level 3, schedule row 4
    // The limits shrink from stage to stage, so the target has to rank well on partial distances
    // too, not just on the full one.
    plan.schedule[4][0] = 400;
    plan.schedule[4][1] = 150;
    plan.schedule[4][2] = 60;
    plan.schedule[4][3] = 8;
    Classifier classifier(plan);
    ASSERT_TRUE(classifier.Valid());
    for (int target : {5, 777}) {
      std::vector<TemplateCandidate> found = classifier.Search(plan.templates[target], 1, 0xFFFFFFFF);
      ASSERT_FALSE(found.empty());
      // Only the index is checked, since with metrics 4 and 8 the distance to the template's own
      // bytes need not be 0.
      EXPECT_EQ(CandidateIndex(found[0]), static_cast<uint32_t>(target)) << metric;
      EXPECT_LE(found.size(), 32u);
    }
  }
}

TEST(SearchTemplatesTest, DistancesSaturate) {
  ClassifierSpec plan;
  plan.dimensions = 32;
  UseIdentityProjection(plan);
  plan.templates = {std::vector<uint8_t>(32, 0), std::vector<uint8_t>(32, 255)};
  plan.codes = {0x41, 0x42};
  plan.stage_boundaries[0] = 8;
  plan.stage_boundaries[1] = 16;
  plan.stage_boundaries[2] = 24;
  plan.stage_boundaries[3] = 32;
  plan.lists[0] = {{1, 0xFFFFFFFF, 0, 2}};
  Classifier classifier(plan);
  // The true distance to template 0 is 32 * 65025 = 2,080,800. Kept modulo 65536 it would read
  // 49184, whereas a saturating sum reports 65535.
  std::vector<TemplateCandidate> found = classifier.Search(std::vector<uint8_t>(32, 255), 1, 0xFFFFFFFF);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], MakeCandidate(1, 0));
  EXPECT_EQ(found[1], MakeCandidate(0, 65535));  // 32 x 255^2 does not wrap
}

TEST(DedupeCandidatesTest, SpacesAndRepeatedCodesAndScriptGroups) {
  ClassifierSpec plan;
  plan.dimensions = 16;
  UseIdentityProjection(plan);
  // The template bytes do not matter here: nothing is searched and the distances are written by
  // hand.
  plan.templates.assign(8, std::vector<uint8_t>(16, 0));
  plan.codes = {0x20, 0x3005, 0x41, 0x41, 0x20, 0x5B57, 0x5B57, 0x42};
  plan.lists[0] = {{0x1, 0xFFFFFFFF, 0, 5}, {0x2, 0xFFFFFFFF, 5, 1}, {0x4, 0xFFFFFFFF, 6, 2}};
  // The first entry carries mask 0x2, like the group of template 5. Mask 0x8 of the second entry
  // belongs to no group, so it marks nothing.
  plan.code_table = {{0x6F22, 0x2, 0xFFFFFFFF}, {0x6C49, 0x8, 0xFFFFFFFF}};
  Classifier classifier(plan);
  ASSERT_TRUE(classifier.Valid());
  std::vector<TemplateCandidate> list;
  // Distance equals index, so the list is already in sorted order when the repeats are removed.
  for (uint32_t t = 0; t < 8; ++t) list.push_back(MakeCandidate(t, t));
  int32_t kept = DedupeCandidates(list.data(), 8, classifier.model(), true);
  // 0x20 survives only as the first entry; template 5 lies in the group marked
  // under U+6F22, so template 6 with the same code is kept beside it.
  EXPECT_EQ(std::vector<TemplateCandidate>(list.begin(), list.begin() + kept),
            (std::vector<TemplateCandidate>{MakeCandidate(0, 0), MakeCandidate(2, 2), MakeCandidate(5, 5),
                                            MakeCandidate(6, 6), MakeCandidate(7, 7)}));
  std::vector<uint32_t> marks(3);
  std::vector<TemplateCandidate> three = {MakeCandidate(5, 0), MakeCandidate(6, 0), MakeCandidate(0, 0)};
  MarkScriptGroups(three.data(), marks.data(), 3, classifier.model());
  // A mark is the template index, with bit 30 added for a template in the marked group.
  EXPECT_EQ(marks, (std::vector<uint32_t>{5 | 1u << 30, 6, 0}));
  std::vector<TemplateCandidate> again = {MakeCandidate(6, 0), MakeCandidate(5, 1), MakeCandidate(6, 2)};
  // All three candidates have code 0x5B57. With the last argument false the script groups are
  // ignored and just the first is kept.
  EXPECT_EQ(DedupeCandidates(again.data(), 3, classifier.model(), false), 1);
}

TEST(ClassifyTemplatesTest, ReadsTheBufferOfCharParams) {
  std::mt19937 rng(51);
  ClassifierSpec plan = RandomSpec(rng, 0, 32, 100);
  Classifier classifier(plan);
  std::vector<uint32_t> words(20000, 0);
  auto* buffer = reinterpret_cast<uint8_t*>(words.data());
  for (int i = 0; i < 32; ++i) buffer[i] = plan.templates[42][i] ^ 0x80;
  // The projection must run first: ClassifyTemplates takes the projected bytes from work_area and
  // does not project them itself.
  ASSERT_TRUE(TransformFeatures(buffer, 80000, classifier.model()));
  CharParams params{};
  params.variant_selector = 0x0FFFFFFF;
  params.range_flags = 1;
  params.work_area = buffer;
  params.work_size = 80000;
  TemplateCandidate list[32];
  // One hundred distinct codes are in reach, so the count stops at 32, which is also the room the
  // array must have.
  ASSERT_EQ(ClassifyTemplates(classifier.model(), params, list), 32);
  EXPECT_EQ(list[0], MakeCandidate(42, 0));
  // No group has mask bit 2, so the result is empty whatever the first call left in the work area.
  params.range_flags = 2;
  EXPECT_EQ(ClassifyTemplates(classifier.model(), params, list), 0);
}

}  // namespace
}  // namespace qz::recog

namespace qz::recog {
namespace {

// Templates made by the engine's own feature code from traces: a trace, and
// the same trace moved and redrawn with small wobbles, find its template.
TEST(ClassifyTemplatesTest, TracesFindTheTemplatesMadeFromThem) {
  // The templates come from the engine itself, in two passes. The first image has the weights but
  // placeholder templates and is used to project the traces; the second is built with those
  // projections as its templates, and moved and wobbled traces are then looked up in it.
  std::mt19937 rng(61);
  constexpr int kType = 4;
  constexpr int kDimensions = 64;
  constexpr int kCharacters = 30;
  ClassifierSpec plan;
  plan.feature_type = kType;
  plan.dimensions = kDimensions;
  plan.projection_weights.resize(static_cast<size_t>(FeatureSize(kType)) * kDimensions);
  for (auto& w : plan.projection_weights)
    w = static_cast<uint8_t>(static_cast<int8_t>(static_cast<int>(rng() % 9) - 4));
  plan.shift = 2;
  for (int i = 0; i < 4; ++i) plan.stage_boundaries[i] = static_cast<int16_t>(16 * (i + 1));
  // Zero templates hold the places, so that the first image already has the right number of
  // templates and codes.
  plan.templates.assign(kCharacters, std::vector<uint8_t>(kDimensions, 0));
  for (int c = 0; c < kCharacters; ++c) plan.codes.push_back(static_cast<uint16_t>(0x4E00 + c));
  plan.lists[0] = {{1, 0xFFFFFFFF, 0, kCharacters}};

  std::vector<std::vector<int16_t>> traces;
  for (int c = 0; c < kCharacters; ++c) {
    std::vector<int16_t> trace;
    for (int s = 0; s < 1 + c % 4; ++s) {
      int x = static_cast<int>(rng() % 200) + 20, y = static_cast<int>(rng() % 200) + 20;
      for (int p = 0; p < 6; ++p) {
        trace.push_back(static_cast<int16_t>(x));
        trace.push_back(static_cast<int16_t>(y));
        // Clamping to 0 to 250 keeps coordinates from becoming -1, the value that marks a break in
        // the trace.
        x = std::clamp(x + static_cast<int>(rng() % 61) - 30, 0, 250);
        y = std::clamp(y + static_cast<int>(rng() % 61) - 30, 0, 250);
      }
      // The pair -1, 0 ends a stroke, and the pair -1, -1 below ends the whole trace.
      trace.insert(trace.end(), {-1, 0});
    }
    trace.insert(trace.end(), {-1, -1});
    traces.push_back(trace);
  }

  constexpr int32_t kWork = 120000;
  std::vector<uint32_t> words(kWork / 4);
  auto* work = reinterpret_cast<uint8_t*>(words.data());
  // Extraction writes the features into `work` and the projection replaces them in place, so
  // afterwards the first kDimensions bytes are the vector. Each call overwrites the previous one.
  auto project = [&](const CharacterModel& model, const std::vector<int16_t>& trace) {
    int32_t strokes = 0;
    EXPECT_EQ(
        ExtractDirectionFeatures(trace.data(), static_cast<int32_t>(trace.size() / 2), work, kWork, &strokes, kType),
        1);
    EXPECT_TRUE(TransformFeatures(work, kWork, model));
  };
  {
    AlignedImage weights_only(BuildClassifierModel(plan).Build());
    for (int c = 0; c < kCharacters; ++c) {
      project(CharacterModel(weights_only.data()), traces[c]);
      // Must be copied before the next trace is projected into the same buffer.
      plan.templates[c].assign(work, work + kDimensions);
    }
  }
  // The image has to be built again, because the first one still contains the zero templates.
  AlignedImage image(BuildClassifierModel(plan).Build());
  CharacterModel model(image.data());
  ASSERT_TRUE(ValidateCharacterModel(image.data(), image.size()));
  CharParams params{};
  params.variant_selector = 0x0FFFFFFF;
  params.range_flags = 1;
  // The parameters are filled in once, since they point at the buffer that project() refills
  // before each search.
  params.work_area = work;
  params.work_size = kWork;
  TemplateCandidate list[32];
  int found_wobbled = 0;
  for (int c = 0; c < kCharacters; ++c) {
    std::vector<int16_t> moved = traces[c], wobbled = traces[c];
    for (size_t i = 0; i < moved.size(); i += 2) {
      // Break markers stay as they are; shifting them would join strokes or lose the end of the
      // trace.
      if (moved[i] == -1) continue;
      moved[i] += 3;
      moved[i + 1] += 2;
      wobbled[i] = static_cast<int16_t>(wobbled[i] + static_cast<int>(rng() % 3) - 1);
      wobbled[i + 1] = static_cast<int16_t>(wobbled[i + 1] + static_cast<int>(rng() % 3) - 1);
    }
    project(model, moved);
    ASSERT_GT(ClassifyTemplates(model, params, list), 0);
    // Moving a whole trace must not change its features, so the distance is exactly 0 and not
    // merely the smallest.
    EXPECT_EQ(list[0], MakeCandidate(c, 0)) << c;
    project(model, wobbled);
    ASSERT_GT(ClassifyTemplates(model, params, list), 0);
    found_wobbled += CandidateIndex(list[0]) == static_cast<uint32_t>(c) ? 1 : 0;
  }
  // Wobbled points may change the features, so a few misses are allowed: at least 24 of the 30
  // characters must still come first.
  EXPECT_GE(found_wobbled, kCharacters * 8 / 10);
}

}  // namespace
}  // namespace qz::recog
