// Classifier models: the template tables of a `ClassifierSpec`, and models
// whose templates are the engine's own features of written glyphs.
#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>

#include "base/byte_io.h"
#include "signing/recog/character_model.h"
#include "signing/recog/direction_features.h"
#include "signing/recog/post_processing.h"
#include "signing/recog/template_classifier.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog_image {

// Keeps the high nibble and adds half a bin: 0x37 gives 0x38. This must agree with the bin centres
// 16 * k + 8 that BuildClassifierModel writes for metric 4.
uint8_t NibbleValue(uint8_t byte) {
  return static_cast<uint8_t>((byte & 0xF0) + 8);
}
// Keeps the top two bits and adds half a bin: 100 gives 64 + 32 = 96. The codebooks written for
// metric 8 hold the same centres.
uint8_t ProductValue(uint8_t byte) {
  return static_cast<uint8_t>((byte & 0xC0) + 32);
}

namespace {

Bytes U32Column(const std::vector<uint32_t>& values) {
  Bytes bytes(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) base::StoreLe32(&bytes[4 * i], values[i]);
  return bytes;
}

Bytes U16Column(const std::vector<uint16_t>& values) {
  Bytes bytes(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) base::StoreLe16(&bytes[2 * i], values[i]);
  return bytes;
}

}  // namespace

// Sets the header fields, then appends the tables, each AddTable call storing its own offset in
// the header. Template data is not length-checked here: a template needs a byte for each
// dimension, and a column map needs one entry per template, each below the column count.
ModelBuilder BuildClassifierModel(const ClassifierSpec& plan) {
  using namespace recog::model_field;
  const int n = plan.dimensions;
  const int raw = recog::FeatureSize(plan.feature_type);
  ModelBuilder model;
  // The metric values 0, 4 and 8 go into the flag byte unchanged and share no bit with the two
  // options: metric 8 with both set gives 8 + 16 + 64 = 88.
  uint8_t flags = static_cast<uint8_t>(plan.metric | (plan.wide_weights ? 0x10 : 0) | (plan.output_major ? 64 : 0));
  model.SetU32(kSectionKind, 3)
      .SetU8(kFeatureType, static_cast<uint8_t>(plan.feature_type))
      .SetU8(kTransformFlags, flags)
      .SetU8(kWeightCodes, plan.weight_codes ? 1 : 0)
      .SetU8(kStoredSquares, plan.stored_squares ? 2 : 0)
      .SetI16(kRawFeatureLength, static_cast<int16_t>(raw))
      .SetI16(kProjectedDimensions, static_cast<int16_t>(n))
      .SetI16(kProjectionMultiplier, plan.multiplier)
      .SetU8(kProjectionShift, plan.shift)
      .SetU32(kClusterRange, plan.cluster_range)
      .SetU32(kMinimumWork, 36864);
  for (int i = 0; i < 4; ++i) {
    model.SetI16(kStageBoundaries + 2 * i, plan.stage_boundaries[i])
        .SetI16(kLevelThresholds + 2 * i, plan.thresholds[i])
        .SetI16(kClusterKeep + 2 * i, plan.cluster_keep[i]);
  }
  // A row is four 16-bit values, so rows lie 8 bytes apart: row 2, k = 3 goes to byte 22 of the
  // schedule.
  for (int row = 0; row < 5; ++row) {
    for (int k = 0; k < 4; ++k) model.SetI16(kPruneSchedule + 8 * row + 2 * k, plan.schedule[row][k]);
  }
  Bytes weights = plan.projection_weights;
  // Short weights are filled with zeros and long ones cut, so the table has exactly the size that
  // the dimensions and weight width imply.
  weights.resize(static_cast<size_t>(raw) * n * (plan.wide_weights ? 2 : 1), 0);
  model.AddTable(kProjectionWeights, weights);
  if (plan.weight_codes) {
    std::vector<uint16_t> table(plan.weight_table.begin(), plan.weight_table.end());
    table.resize(255 * 256, 0);
    model.AddTable(kWeightTable, U16Column(table));
  }
  if (plan.stored_squares) {
    std::vector<uint16_t> squares(512, 0);
    // The index is shifted by 256 to allow negative differences: -255 lands at 1 and 255 at 511,
    // while entry 0 stays zero. The largest square, 65,025, still fits 16 bits.
    for (int d = -255; d <= 255; ++d) squares[256 + d] = static_cast<uint16_t>(d * d);
    model.AddTable(kSquareTable, U16Column(squares));
  }

  size_t templates = plan.templates.size();
  uint32_t columns = plan.column_count != 0 ? plan.column_count : static_cast<uint32_t>(templates);
  // Metrics 4 and 8 pack two dimensions into each byte, so 32 dimensions take 16 bytes per
  // template.
  int units = plan.metric == 4 ? n / 2 : plan.metric == 8 ? n / 2 : n;
  // The data is stored unit by unit, with the bytes of all columns for unit 0 first, then those
  // for unit 1. Columns that no template maps to stay zero.
  Bytes data(static_cast<size_t>(units) * columns, 0);
  for (size_t t = 0; t < templates; ++t) {
    uint32_t column = plan.column_map.empty() ? static_cast<uint32_t>(t) : plan.column_map[t];
    const Bytes& v = plan.templates[t];
    for (int u = 0; u < units; ++u) {
      uint8_t byte;
      if (plan.metric == 4) {
        // The first dimension of the pair goes to the high nibble: 0x37 and 0xA2 pack to 0x3A.
        byte = static_cast<uint8_t>((v[2 * u] & 0xF0) | (v[2 * u + 1] >> 4));
      } else if (plan.metric == 8) {
        // The codeword is four times the first dimension's bin plus the second's: 200 and 100 fall
        // in bins 3 and 1 and give 13.
        byte = static_cast<uint8_t>((v[2 * u] >> 6) * 4 + (v[2 * u + 1] >> 6));
      } else {
        byte = v[u];
      }
      data[static_cast<size_t>(u) * columns + column] = byte;
    }
  }
  model.SetU32(kColumnCount, columns);
  model.AddTable(kTemplateData, data);
  model.AddTable(kTemplateCodes, U16Column(plan.codes));
  if (!plan.column_map.empty()) {
    model.SetU32(kMappedTemplateCount, static_cast<uint32_t>(templates));
    model.AddTable(kColumnMap, U16Column(plan.column_map));
  }
  if (plan.metric == 4) {
    Bytes quantisers(static_cast<size_t>(n / 2) * 256), values(static_cast<size_t>(n / 2) * 32);
    for (int p = 0; p < n / 2; ++p) {
      // The bin number is put in both nibbles, 0x37 becoming 0x33, so masking either half yields
      // the code for that position in the packed byte.
      for (int x = 0; x < 256; ++x) quantisers[256 * p + x] = static_cast<uint8_t>((x & 0xF0) | (x >> 4));
      // The 16 bin centres are written twice per pair, filling its 32 bytes.
      for (int k = 0; k < 16; ++k) values[32 * p + k] = values[32 * p + 16 + k] = static_cast<uint8_t>(16 * k + 8);
    }
    model.AddTable(kMetricTable, quantisers);
    model.AddTable(kMetricValues, values);
  } else if (plan.metric == 8) {
    int subvectors = n / 2;
    // Layout: a 4-byte subvector count, one byte per subvector holding its 2 dimensions, then a
    // 16-bit codeword count of 16 for each, hence 4 + 3 * subvectors bytes.
    Bytes table(4 + 3 * subvectors, 0);
    base::StoreLe32(table.data(), static_cast<uint32_t>(subvectors));
    for (int s = 0; s < subvectors; ++s) {
      table[4 + s] = 2;
      base::StoreLe16(&table[4 + subvectors + 2 * s], 16);
    }
    Bytes codebooks;
    for (int s = 0; s < subvectors; ++s) {
      for (int j = 0; j < 2; ++j) {
        // Each subvector has 16 values for its first dimension, then 16 for its second. Codeword
        // 13 decodes to 3 * 64 + 32 = 224 and 1 * 64 + 32 = 96, so this must change together with
        // the packing of the template bytes above.
        for (int c = 0; c < 16; ++c) codebooks.push_back(static_cast<uint8_t>((j == 0 ? c / 4 : c % 4) * 64 + 32));
      }
    }
    model.AddTable(kMetricTable, table);
    model.AddTable(kMetricValues, codebooks);
  }
  const uint32_t list_fields[4] = {kGroupListA, kGroupListB, kGroupListC, kGroupListD};
  const uint32_t count_fields[4] = {kGroupCountA, kGroupCountB, kGroupCountC, kGroupCountD};
  for (int l = 0; l < 4; ++l) {
    const auto& groups = plan.lists[l];
    // Lists C and D have two cluster columns between the variant and the template columns, which
    // moves the latter from positions 2 and 3 to 4 and 5.
    bool clustered = l >= 2;
    std::vector<std::vector<uint32_t>> columns_of(clustered ? 6 : 4);
    for (const TemplateGroup& g : groups) {
      columns_of[0].push_back(g.range_mask);
      columns_of[1].push_back(g.variant);
      if (clustered) {
        columns_of[2].push_back(g.first_cluster);
        columns_of[3].push_back(g.cluster_count);
      }
      columns_of[clustered ? 4 : 2].push_back(g.first_template);
      columns_of[clustered ? 5 : 3].push_back(g.template_count);
    }
    for (size_t c = 0; c < columns_of.size(); ++c) {
      // The offset fields of a list's columns are 4 bytes apart in the header. An empty list still
      // gets its offsets, with empty tables and a count of 0.
      model.AddTable(static_cast<uint32_t>(list_fields[l] + 4 * c), U32Column(columns_of[c]));
    }
    model.SetI16(count_fields[l], static_cast<int16_t>(groups.size()));
  }
  if (!plan.clusters.empty()) {
    std::vector<uint32_t> firsts;
    Bytes counts, centroids;
    for (const TemplateCluster& c : plan.clusters) {
      firsts.push_back(c.first_template);
      counts.push_back(c.template_count);
      Bytes centroid = c.centroid;
      // Every centroid takes exactly 16 bytes, so the one of cluster i starts at 16 * i.
      centroid.resize(16, 0);
      centroids.insert(centroids.end(), centroid.begin(), centroid.end());
    }
    model.AddTable(kClusterFirstTemplate, U32Column(firsts));
    model.AddTable(kClusterTemplateCount, counts);
    model.AddTable(kClusterCentroids, centroids);
  }
  model.SetCodeTable(plan.code_table);
  return model;
}

Bytes DistanceClassTable(const std::vector<DistanceClass>& classes,
                         const std::vector<std::pair<uint16_t, uint8_t>>& coded) {
  for (const DistanceClass& c : classes) {
    if (c.divisor == 0 || c.multiplier == 0) throw std::invalid_argument("distance class divides by 0");
  }
  std::vector<std::pair<uint16_t, uint8_t>> sorted = coded;
  // Sorting by code also keeps each class value with its code before the two are written as
  // separate columns.
  std::sort(sorted.begin(), sorted.end());
  // Two counts, 16 bytes per class, then 4 bytes for each code and 1 for its class value: 2
  // classes and 3 codes take 8 + 32 + 15 = 55 bytes.
  Bytes table(8 + 16 * classes.size() + 5 * sorted.size(), 0);
  base::StoreLe32(&table[0], static_cast<uint32_t>(classes.size()));
  base::StoreLe32(&table[4], static_cast<uint32_t>(sorted.size()));
  uint8_t* at = &table[8];
  for (const DistanceClass& c : classes) {
    for (int32_t v : {c.offset, c.divisor, c.base, c.multiplier}) {
      base::StoreLe32(at, static_cast<uint32_t>(v));
      at += 4;
    }
  }
  for (const auto& entry : sorted) {
    base::StoreLe32(at, entry.first);
    at += 4;
  }
  for (const auto& entry : sorted) *at++ = entry.second;
  return table;
}

// Works in two passes, since a template is the output of the model's own projection: a first model
// with zero templates supplies the weights, each trace is projected through it, and the final
// model is built from the same plan with the results filled in.
ModelBuilder GlyphModel(const std::vector<Glyph>& glyphs, const GlyphModelSpec& glyph_spec) {
  constexpr int32_t kWork = 200000;
  const int raw = recog::FeatureSize(glyph_spec.feature_type);
  if (raw < 0) throw std::invalid_argument("unknown feature type");
  if (glyphs.empty() || glyphs.size() > 65536) throw std::invalid_argument("glyph count outside 1 .. 65,536");
  std::mt19937 rng(glyph_spec.seed);
  ClassifierSpec plan;
  plan.feature_type = glyph_spec.feature_type;
  plan.dimensions = glyph_spec.dimensions;
  plan.projection_weights.resize(static_cast<size_t>(raw) * static_cast<size_t>(glyph_spec.dimensions));
  // Weights run from -4 to 4 and are stored as two's complement bytes, -4 as 0xFC. Taking the
  // generator's output directly, without a distribution, gives the same weights with every
  // standard library.
  for (auto& w : plan.projection_weights) w = static_cast<uint8_t>(static_cast<int>(rng() % 9) - 4);
  plan.shift = 2;
  // Four equal stages: 64 dimensions give the boundaries 16, 32, 48 and 64.
  for (int i = 0; i < 4; ++i) plan.stage_boundaries[i] = static_cast<int16_t>(glyph_spec.dimensions / 4 * (i + 1));
  plan.templates.assign(glyphs.size(), Bytes(static_cast<size_t>(glyph_spec.dimensions), 0));
  std::set<uint16_t> codes;
  for (const Glyph& g : glyphs) {
    plan.codes.push_back(g.code);
    // Glyphs that share a code each keep a template, but the code enters the code table once.
    if (codes.insert(g.code).second) plan.code_table.push_back({g.code, glyph_spec.class_mask, kAnyVariant});
  }
  plan.code_table.insert(plan.code_table.end(), glyph_spec.extra_codes.begin(), glyph_spec.extra_codes.end());
  plan.lists[0] = {{glyph_spec.class_mask, kAnyVariant, 0, static_cast<uint32_t>(glyphs.size())}};

  std::vector<uint32_t> words(kWork / 4);
  auto* work = reinterpret_cast<uint8_t*>(words.data());
  const Bytes weights_only = BuildClassifierModel(plan).Build();
  // Rounds up to whole 32-bit words, so that the copied model starts at a 4-aligned address: 10
  // bytes would take 3 words.
  std::vector<uint32_t> aligned((weights_only.size() + 3) / 4);
  std::memcpy(aligned.data(), weights_only.data(), weights_only.size());
  const recog::CharacterModel model(reinterpret_cast<const uint8_t*>(aligned.data()));
  for (size_t c = 0; c < glyphs.size(); ++c) {
    int32_t strokes = 0;
    const auto& trace = glyphs[c].trace;
    // The trace holds x, y pairs, so half its size is the point count. The order matters:
    // TransformFeatures works on the features that extraction has just left in the work buffer and
    // leaves the projected vector at its start.
    if (recog::ExtractDirectionFeatures(trace.data(), static_cast<int32_t>(trace.size() / 2), work, kWork, &strokes,
                                        glyph_spec.feature_type) != 1 ||
        !recog::TransformFeatures(work, kWork, model)) {
      throw std::invalid_argument("glyph trace yields no features");
    }
    plan.templates[c].assign(work, work + glyph_spec.dimensions);
  }
  ModelBuilder built = BuildClassifierModel(plan)
                           .SetU8(recog::model_field::kVerifierFlags, 1)
                           .SetU32(recog::model_field::kRangeMask, 0xFFFFFFFF)
                           .SetU32(recog::model_field::kDefaultRange, glyph_spec.class_mask);
  if (!glyph_spec.distance_classes.empty()) {
    std::vector<std::pair<uint16_t, uint8_t>> coded;
    // The set yields each glyph code once. Codes from extra_codes are not listed here.
    for (uint16_t code : codes) coded.emplace_back(code, glyph_spec.glyph_distance_class);
    built.AddTable(recog::post_field::kDistanceClassTable, DistanceClassTable(glyph_spec.distance_classes, coded));
  }
  return built;
}

}  // namespace qz::recog_image
