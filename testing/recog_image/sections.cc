// The section list, the character-model header and the "SLM" chunk block.
#include <cstring>
#include <stdexcept>

#include "base/byte_io.h"
#include "signing/recog/character_model.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog_image {
namespace {

void PadTo4(Bytes* bytes) {
  while (bytes->size() % 4 != 0) bytes->push_back(0);
}

}  // namespace

ModelBuilder::ModelBuilder() : bytes_(recog::kModelHeaderSize, 0) {}

ModelBuilder& ModelBuilder::SetU8(uint32_t field, uint8_t value) {
  bytes_.at(field) = value;
  return *this;
}

ModelBuilder& ModelBuilder::SetI16(uint32_t field, int16_t value) {
  base::StoreLe16(&bytes_.at(field + 1) - 1, static_cast<uint16_t>(value));
  return *this;
}

ModelBuilder& ModelBuilder::SetU32(uint32_t field, uint32_t value) {
  base::StoreLe32(&bytes_.at(field + 3) - 3, value);
  return *this;
}

ModelBuilder& ModelBuilder::AddTable(uint32_t field, const Bytes& bytes) {
  while (data_size() % 4 != 0) bytes_.push_back(0);
  SetU32(field, static_cast<uint32_t>(data_size()));
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

ModelBuilder& ModelBuilder::SetCodeTable(const std::vector<CodeEntry>& entries) {
  if (entries.size() > 0x7FFF) throw std::invalid_argument("code table longer than 32,767 entries");
  Bytes codes(entries.size() * 2), masks(entries.size() * 4), variants(entries.size() * 4);
  for (size_t i = 0; i < entries.size(); ++i) {
    base::StoreLe16(&codes[2 * i], entries[i].code);
    base::StoreLe32(&masks[4 * i], entries[i].class_mask);
    base::StoreLe32(&variants[4 * i], entries[i].variant);
  }
  AddTable(recog::model_field::kCodeColumn, codes);
  AddTable(recog::model_field::kClassMaskColumn, masks);
  AddTable(recog::model_field::kVariantColumn, variants);
  SetI16(recog::model_field::kCodeCount, static_cast<int16_t>(entries.size()));
  return *this;
}

ModelBuilder ModelBuilder::Minimal() {
  using namespace recog::model_field;
  constexpr int16_t kDimensions = 16;
  ModelBuilder model;
  model.SetU32(kSectionKind, 3)
      .SetU8(kFeatureType, 3)
      .SetI16(kRawFeatureLength, 1220)
      .SetI16(kProjectedDimensions, kDimensions)
      .SetI16(kProjectionMultiplier, 1)
      .SetU32(kColumnCount, 1)
      .SetU32(kMinimumWork, 36864);
  for (int i = 0; i < 4; ++i) model.SetI16(kStageBoundaries + 2 * i, static_cast<int16_t>(4 * (i + 1)));
  for (int row = 0; row < 5; ++row) {
    model.SetI16(kPruneSchedule + 8 * row, 64)
        .SetI16(kPruneSchedule + 8 * row + 2, 32)
        .SetI16(kPruneSchedule + 8 * row + 4, 16)
        .SetI16(kPruneSchedule + 8 * row + 6, 8);
  }
  model.AddTable(kProjectionWeights, Bytes(1220 * kDimensions, 0));
  model.AddTable(kTemplateData, Bytes(kDimensions, 0));
  model.AddTable(kTemplateCodes, Bytes(2, 0));
  model.SetCodeTable({});
  return model;
}

ChunkBlockBuilder& ChunkBlockBuilder::AddChunk(const std::string& tag3, uint8_t tag_last, const Bytes& data) {
  if (tag3.size() > 3) throw std::invalid_argument("chunk tag longer than 3 bytes");
  for (size_t i = 0; i < 3; ++i) chunks_.push_back(i < tag3.size() ? static_cast<uint8_t>(tag3[i]) : 0);
  chunks_.push_back(tag_last);
  uint8_t size[4];
  base::StoreLe32(size, static_cast<uint32_t>(data.size()));
  chunks_.insert(chunks_.end(), size, size + 4);
  chunks_.insert(chunks_.end(), data.begin(), data.end());
  return *this;
}

ChunkBlockBuilder& ChunkBlockBuilder::OmitEndMarker() {
  end_marker_ = false;
  return *this;
}

Bytes ChunkBlockBuilder::Build() const {
  Bytes block = {'d', 'p', 'r', 0};
  block.resize(16, 0);
  block.insert(block.end(), chunks_.begin(), chunks_.end());
  if (end_marker_) {
    uint8_t end[4];
    base::StoreLe32(end, 0x9BDF8ACE);
    block.insert(block.end(), end, end + 4);
  }
  return block;
}

DataImageBuilder& DataImageBuilder::AddSection(const std::string& name, const Bytes& bytes) {
  if (name.size() > 7) throw std::invalid_argument("section name longer than 7");
  sections_.emplace_back(name, bytes);
  return *this;
}

DataImageBuilder& DataImageBuilder::OmitTrailingEntry() {
  trailing_entry_ = false;
  return *this;
}

Bytes DataImageBuilder::Build() const {
  size_t entries = sections_.size() + (trailing_entry_ ? 1 : 0);
  Bytes image(entries * 12, 0);
  for (size_t i = 0; i < sections_.size(); ++i) {
    const auto& [name, bytes] = sections_[i];
    std::memcpy(&image[12 * i], name.data(), name.size());
    PadTo4(&image);
    if (image.size() > UINT32_MAX) throw std::invalid_argument("image larger than 4 GiB");
    base::StoreLe32(&image[12 * i + 8], static_cast<uint32_t>(image.size()));
    image.insert(image.end(), bytes.begin(), bytes.end());
  }
  PadTo4(&image);
  return image;
}

DataImageBuilder DataImageBuilder::Chinese(const ModelBuilder& model) {
  DataImageBuilder image;
  image.AddSection("CHS", model.Build()).AddSection("SLM", ChunkBlockBuilder().Build());
  return image;
}

AlignedImage::AlignedImage(const Bytes& bytes) : words_((bytes.size() + 3) / 4 + 1, 0), size_(bytes.size()) {
  if (!bytes.empty()) std::memcpy(words_.data(), bytes.data(), bytes.size());
}

}  // namespace qz::recog_image
