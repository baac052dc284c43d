/*
 * Assembles data images for the recogniser in memory. A model is a fixed-size header whose fields
 * hold values or the offsets of tables appended after it; a chunk block is a 16-byte header
 * followed by tagged chunks; an image is a directory of named sections followed by their bytes.
 * BuildClassifierModel fills a model from a ClassifierSpec and packs its 8-bit templates the way
 * the metric stores them. Sections enter an image as finished byte vectors, so a model or block
 * must be complete before it is added. The finished bytes can then be copied into an AlignedImage
 * or a GuardedImage.
 */
#include "signing/recog/tests/support/image_builder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "base/byte_io.h"
#include "signing/recog/character_model.h"
#include "signing/recog/direction_features.h"

namespace qz::recog::testing {
namespace {

void PadTo4(std::vector<uint8_t>* bytes) {
  while (bytes->size() % 4 != 0) bytes->push_back(0);
}

}  // namespace

// The header starts as zeros, so a field that is never set reads as 0.
ModelBuilder::ModelBuilder() : bytes_(kModelHeaderSize, 0) {}

ModelBuilder& ModelBuilder::SetU8(uint32_t field, uint8_t value) {
  bytes_.at(field) = value;
  return *this;
}

ModelBuilder& ModelBuilder::SetI16(uint32_t field, int16_t value) {
  // The bounds check is made on the last byte of the value, so a field that would stick out past
  // the end throws instead of being written in part.
  base::StoreLe16(&bytes_.at(field + 1) - 1, static_cast<uint16_t>(value));
  return *this;
}

ModelBuilder& ModelBuilder::SetU32(uint32_t field, uint32_t value) {
  base::StoreLe32(&bytes_.at(field + 3) - 3, value);
  return *this;
}

ModelBuilder& ModelBuilder::AddTable(uint32_t field, const std::vector<uint8_t>& bytes) {
  while (data_size() % 4 != 0) bytes_.push_back(0);
  // The offset is taken after the padding and before the bytes go in; in any other order it would
  // not point at the table's first byte.
  SetU32(field, static_cast<uint32_t>(data_size()));
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Splits the entries into three parallel columns: entry i lies at byte 2i of the codes and at byte
// 4i of the masks and variants. The order is kept as given. An empty list still sets the three
// offsets, with a count of 0.
ModelBuilder& ModelBuilder::SetCodeTable(const std::vector<CodeEntry>& entries) {
  std::vector<uint8_t> codes(entries.size() * 2), masks(entries.size() * 4), variants(entries.size() * 4);
  for (size_t i = 0; i < entries.size(); ++i) {
    base::StoreLe16(&codes[2 * i], entries[i].code);
    base::StoreLe32(&masks[4 * i], entries[i].class_mask);
    base::StoreLe32(&variants[4 * i], entries[i].variant);
  }
  AddTable(model_field::kCodeColumn, codes);
  AddTable(model_field::kClassMaskColumn, masks);
  AddTable(model_field::kVariantColumn, variants);
  SetI16(model_field::kCodeCount, static_cast<int16_t>(entries.size()));
  return *this;
}

// The model has one template of 16 zero bytes with code 0, and its projection weights are all 0.
// Tests start from it and override single fields.
ModelBuilder ModelBuilder::Minimal() {
  using namespace model_field;
  constexpr int16_t kDimensions = 16;
  ModelBuilder model;
  model.SetU32(kSectionKind, 3)
      .SetU8(kFeatureType, 3)
      .SetI16(kRawFeatureLength, 1220)
      .SetI16(kProjectedDimensions, kDimensions)
      .SetI16(kProjectionMultiplier, 1)
      .SetU32(kColumnCount, 1)
      .SetU32(kMinimumWork, 36864);
  // The boundaries are 4, 8, 12 and 16, so the last one equals the number of dimensions.
  for (int i = 0; i < 4; ++i) model.SetI16(kStageBoundaries + 2 * i, static_cast<int16_t>(4 * (i + 1)));
  for (int row = 0; row < 5; ++row) {
    model.SetI16(kPruneSchedule + 8 * row, 64)
        .SetI16(kPruneSchedule + 8 * row + 2, 32)
        .SetI16(kPruneSchedule + 8 * row + 4, 16)
        .SetI16(kPruneSchedule + 8 * row + 6, 8);
  }
  model.AddTable(kProjectionWeights, std::vector<uint8_t>(1220 * kDimensions, 0));
  model.AddTable(kTemplateData, std::vector<uint8_t>(kDimensions, 0));
  model.AddTable(kTemplateCodes, std::vector<uint8_t>(2, 0));
  model.SetCodeTable({});
  return model;
}

// Gives the middle of the 16-wide band that a byte falls in, which is the value a template keeps
// after packing for metric 4: 0x37 becomes 0x38.
uint8_t NibbleValue(uint8_t byte) {
  return static_cast<uint8_t>((byte & 0xF0) + 8);
}
// The same for metric 8, whose bands are 64 wide: 200 becomes 224 and 70 becomes 96.
uint8_t ProductValue(uint8_t byte) {
  return static_cast<uint8_t>((byte & 0xC0) + 32);
}

namespace {

std::vector<uint8_t> U32Column(const std::vector<uint32_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) base::StoreLe32(&bytes[4 * i], values[i]);
  return bytes;
}

std::vector<uint8_t> U16Column(const std::vector<uint16_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) base::StoreLe16(&bytes[2 * i], values[i]);
  return bytes;
}

}  // namespace

ModelBuilder BuildClassifierModel(const ClassifierSpec& plan) {
  using namespace model_field;
  const int n = plan.dimensions;
  const int raw = FeatureSize(plan.feature_type);
  ModelBuilder model;
  // The metric number shares this byte with two flags, 0x10 for wide weights and 64 for
  // output-major order.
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
  for (int row = 0; row < 5; ++row) {
    for (int k = 0; k < 4; ++k) model.SetI16(kPruneSchedule + 8 * row + 2 * k, plan.schedule[row][k]);
  }
  std::vector<uint8_t> weights = plan.projection_weights;
  // Missing weights become 0 and surplus ones are cut, so a spec may list only the first few. Wide
  // weights take two bytes each.
  weights.resize(static_cast<size_t>(raw) * n * (plan.wide_weights ? 2 : 1), 0);
  model.AddTable(kProjectionWeights, weights);
  if (plan.weight_codes) {
    std::vector<uint16_t> table(plan.weight_table.begin(), plan.weight_table.end());
    table.resize(255 * 256, 0);
    model.AddTable(kWeightTable, U16Column(table));
  }
  if (plan.stored_squares) {
    std::vector<uint16_t> squares(512, 0);
    // The index 256 + d makes room for negative differences: -255 lands at 1 and 255 at 511. The
    // largest square, 65,025, still fits 16 bits.
    for (int d = -255; d <= 255; ++d) squares[256 + d] = static_cast<uint16_t>(d * d);
    model.AddTable(kSquareTable, U16Column(squares));
  }

  size_t templates = plan.templates.size();
  uint32_t columns = plan.column_count != 0 ? plan.column_count : static_cast<uint32_t>(templates);
  // Metrics 4 and 8 pack two dimensions into one byte, so they need half as many rows.
  int units = plan.metric == 4 ? n / 2 : plan.metric == 8 ? n / 2 : n;
  std::vector<uint8_t> data(static_cast<size_t>(units) * columns, 0);
  for (size_t t = 0; t < templates; ++t) {
    // Without a map, template t uses column t. With one, templates may share a column and the last
    // one written stays. Each mapped column must be below the column count, or its bytes land in
    // another row or past the end.
    uint32_t column = plan.column_map.empty() ? static_cast<uint32_t>(t) : plan.column_map[t];
    const std::vector<uint8_t>& v = plan.templates[t];
    for (int u = 0; u < units; ++u) {
      uint8_t byte;
      if (plan.metric == 4) {
        // Two high nibbles share a byte, the first dimension on top: 0x37 and 0xA4 give 0x3A.
        byte = static_cast<uint8_t>((v[2 * u] & 0xF0) | (v[2 * u + 1] >> 4));
      } else if (plan.metric == 8) {
        // The top two bits of each dimension form a code from 0 to 15: 200 and 70 give 3 * 4 + 1 =
        // 13.
        byte = static_cast<uint8_t>((v[2 * u] >> 6) * 4 + (v[2 * u + 1] >> 6));
      } else {
        byte = v[u];
      }
      // The data is stored by unit, not by template: all columns of unit 0 come first, then those
      // of unit 1.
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
    std::vector<uint8_t> quantisers(static_cast<size_t>(n / 2) * 256), values(static_cast<size_t>(n / 2) * 32);
    for (int p = 0; p < n / 2; ++p) {
      // The high nibble of x is put in both halves of the entry: 0x3A gives 0x33.
      for (int x = 0; x < 256; ++x) quantisers[256 * p + x] = static_cast<uint8_t>((x & 0xF0) | (x >> 4));
      // Each pair of dimensions has two equal runs of 16 band centres, 8, 24 and so on up to 248,
      // the same values NibbleValue returns.
      for (int k = 0; k < 16; ++k) values[32 * p + k] = values[32 * p + 16 + k] = static_cast<uint8_t>(16 * k + 8);
    }
    model.AddTable(kMetricTable, quantisers);
    model.AddTable(kMetricValues, values);
  } else if (plan.metric == 8) {
    int subvectors = n / 2;
    // The layout is a 4-byte count, one byte per subvector and then one 16-bit value per
    // subvector, which makes 4 + 3 * subvectors bytes.
    std::vector<uint8_t> table(4 + 3 * subvectors, 0);
    base::StoreLe32(table.data(), static_cast<uint32_t>(subvectors));
    for (int s = 0; s < subvectors; ++s) {
      table[4 + s] = 2;
      base::StoreLe16(&table[4 + subvectors + 2 * s], 16);
    }
    std::vector<uint8_t> codebooks;
    for (int s = 0; s < subvectors; ++s) {
      for (int j = 0; j < 2; ++j) {
        // This undoes the packing of two dimensions into one code: 13 gives 3 and 1, hence 224 and
        // 96, as ProductValue does for 200 and 70.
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
    // The last two lists carry two more columns for clusters. These sit between the variant and
    // the template columns, so the template columns move from places 2 and 3 to 4 and 5.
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
      // Column c of a list has its offset in the c-th 4-byte field after the list's first. An
      // empty list gets these offsets too, and a count of 0.
      model.AddTable(static_cast<uint32_t>(list_fields[l] + 4 * c), U32Column(columns_of[c]));
    }
    model.SetI16(count_fields[l], static_cast<int16_t>(groups.size()));
  }
  if (!plan.clusters.empty()) {
    std::vector<uint32_t> firsts;
    std::vector<uint8_t> counts, centroids;
    for (const TemplateCluster& c : plan.clusters) {
      firsts.push_back(c.first_template);
      counts.push_back(c.template_count);
      std::vector<uint8_t> centroid = c.centroid;
      // Centroids are stored back to back at 16 bytes each, so a shorter one is filled with zeros
      // and a longer one cut.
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

ChunkBlockBuilder& ChunkBlockBuilder::AddChunk(const std::string& tag3, uint8_t tag_last,
                                               const std::vector<uint8_t>& data) {
  // The tag takes three bytes in any case: "ab" gets a zero behind it, and characters past the
  // third are ignored. The last tag byte is passed separately because it may be a number.
  for (size_t i = 0; i < 3; ++i) chunks_.push_back(i < tag3.size() ? tag3[i] : 0);
  chunks_.push_back(tag_last);
  uint8_t size[4];
  // The size counts the data alone, without the eight bytes of tag and size. No padding follows,
  // so the next chunk may start at an odd offset.
  base::StoreLe32(size, static_cast<uint32_t>(data.size()));
  chunks_.insert(chunks_.end(), size, size + 4);
  chunks_.insert(chunks_.end(), data.begin(), data.end());
  return *this;
}

ChunkBlockBuilder& ChunkBlockBuilder::OmitEndMarker() {
  end_marker_ = false;
  return *this;
}

std::vector<uint8_t> ChunkBlockBuilder::Build() const {
  std::vector<uint8_t> block = {'d', 'p', 'r', 0};
  block.resize(16, 0);
  block.insert(block.end(), chunks_.begin(), chunks_.end());
  // The marker stands where the tag of another chunk would be.
  if (end_marker_) {
    uint8_t end[4];
    base::StoreLe32(end, 0x9BDF8ACE);
    block.insert(block.end(), end, end + 4);
  }
  return block;
}

DataImageBuilder& DataImageBuilder::AddSection(const std::string& name, const std::vector<uint8_t>& bytes) {
  sections_.emplace_back(name, bytes);
  return *this;
}

DataImageBuilder& DataImageBuilder::OmitTrailingEntry() {
  trailing_entry_ = false;
  return *this;
}

std::vector<uint8_t> DataImageBuilder::Build() const {
  size_t entries = sections_.size() + (trailing_entry_ ? 1 : 0);
  // Each directory entry has 12 bytes: the name in the first eight and the section's offset in the
  // last four. The trailing entry stays zero. With one section and that entry, the directory takes
  // 24 bytes and the section starts at 24.
  std::vector<uint8_t> image(entries * 12, 0);
  for (size_t i = 0; i < sections_.size(); ++i) {
    const auto& [name, bytes] = sections_[i];
    // Seven characters leave at least one zero byte before the offset, so the name stays
    // terminated.
    if (name.size() > 7) throw std::invalid_argument("section name longer than 7");
    std::memcpy(&image[12 * i], name.data(), name.size());
    PadTo4(&image);
    // The offset counts from the start of the image and is read after the padding, just before the
    // section's bytes are appended.
    base::StoreLe32(&image[12 * i + 8], static_cast<uint32_t>(image.size()));
    image.insert(image.end(), bytes.begin(), bytes.end());
  }
  PadTo4(&image);
  return image;
}

// The language section is a block without chunks, just its header and end marker.
DataImageBuilder DataImageBuilder::Chinese(const ModelBuilder& model) {
  DataImageBuilder image;
  image.AddSection("CHS", model.Build()).AddSection("SLM", ChunkBlockBuilder().Build());
  return image;
}

// Rounds up to whole words and adds one, so zeros follow the bytes: 5 bytes take three words,
// while size_ remains 5.
AlignedImage::AlignedImage(const std::vector<uint8_t>& bytes)
    : words_((bytes.size() + 3) / 4 + 1, 0), size_(bytes.size()) {
  if (!bytes.empty()) std::memcpy(words_.data(), bytes.data(), bytes.size());
}

GuardedImage::GuardedImage(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
  if (bytes.size() % 4 != 0) throw std::invalid_argument("guarded image size not a multiple of 4");
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t data_pages = (bytes.size() + page - 1) / page;
  mapping_size_ = (data_pages + 1) * page;
  void* mapping = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::runtime_error("mmap failed");
  mapping_ = static_cast<uint8_t*>(mapping);
  // The image is pushed against the guard page, so any slack lies in front of it. An empty image
  // has no data pages and starts at the guard page itself.
  uint8_t* start = mapping_ + data_pages * page - bytes.size();
  if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
  // Protection comes after the copy, since the pages must be writable until then.
  if (mprotect(mapping_, data_pages * page, PROT_READ) != 0 ||
      mprotect(mapping_ + data_pages * page, page, PROT_NONE) != 0) {
    throw std::runtime_error("mprotect failed");
  }
  data_ = start;
}

GuardedImage::~GuardedImage() {
  if (mapping_ != nullptr) munmap(mapping_, mapping_size_);
}

}  // namespace qz::recog::testing
