// Test-side builder of small "QZDHMM" blocks: header fields by name, the
// angle and arctangent tables, codebooks, transition pairs, connector rows,
// segment records and code entries laid out the way the verifier reads
// them. Also the straight stroke whose observations are worked out by hand
// in the tests.
#ifndef QZ_SIGNING_RECOG_TESTS_HMM_BLOCK_FIXTURE_H_
#define QZ_SIGNING_RECOG_TESTS_HMM_BLOCK_FIXTURE_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/hmm_block.h"

namespace qz::recog::testing {

struct HmmSegment {
  std::vector<uint8_t> transitions;        // one transition index per state
  std::vector<std::vector<uint8_t>> rows;  // one emission row per state
};

struct HmmVariant {
  std::vector<uint16_t> segments;
  std::vector<uint8_t> connectors;  // one per gap: transition row << 4 | connector row
};

struct HmmModel {
  uint16_t code;
  std::vector<HmmVariant> variants;
};

// A segment of `states` states whose emission rows hold `cost` for every
// symbol and whose states all use transition index `transition`.
inline HmmSegment FlatSegment(int states, uint8_t cost, uint8_t transition, uint32_t row_length = 64) {
  HmmSegment s;
  s.transitions.assign(states, transition);
  s.rows.assign(states, std::vector<uint8_t>(row_length, cost));
  return s;
}

class HmmBlockBuilder {
 public:
  HmmBlockBuilder() {
    using namespace hmm_field;
    fields_[kFeatureSelector] = kHmmDirectionFeature;
    fields_[kObservationBytes] = 1;
    fields_[kEmissionRowLength] = 64;
    fields_[kConnectorRowLength] = 64;
    fields_[kSpreadMode] = 1;
    for (int angle = 0; angle < 360; ++angle) angle_symbols_[angle] = static_cast<uint8_t>(angle / 45);
    codebooks_.assign(kCodebookBytes / 2, 0);
  }

  HmmBlockBuilder& Set(uint32_t field, uint32_t value) {
    fields_[field] = value;
    return *this;
  }
  HmmBlockBuilder& AngleSymbols(uint8_t symbol) {
    std::fill(std::begin(angle_symbols_), std::end(angle_symbols_), symbol);
    return *this;
  }
  HmmBlockBuilder& Codebooks(std::vector<int16_t> words) {
    codebooks_ = std::move(words);
    return *this;
  }
  HmmBlockBuilder& Transitions(std::vector<std::pair<uint8_t, uint8_t>> pairs) {
    transitions_ = std::move(pairs);
    return *this;
  }
  HmmBlockBuilder& ConnectorRows(std::vector<std::vector<uint8_t>> rows) {
    connector_rows_ = std::move(rows);
    return *this;
  }
  // Segment ids are the positions in `segments`.
  HmmBlockBuilder& Segments(std::vector<HmmSegment> segments) {
    segments_ = std::move(segments);
    return *this;
  }
  HmmBlockBuilder& Models(std::vector<HmmModel> models) {
    models_ = std::move(models);
    std::sort(models_.begin(), models_.end(), [](const HmmModel& a, const HmmModel& b) { return a.code < b.code; });
    return *this;
  }

  std::vector<uint8_t> Build() const {
    using namespace hmm_field;
    std::vector<uint8_t> b(1936, 0);
    std::memcpy(b.data() + kTag, "QZDHMM", 6);
    std::map<uint32_t, uint32_t> fields = fields_;
    fields[kModelCount] = static_cast<uint32_t>(models_.size());
    std::memcpy(b.data() + kAngleSymbols, angle_symbols_, 360);
    for (int k = 0; k <= 128; ++k) {
      b[kArctangent + k] = static_cast<uint8_t>(std::lround(std::atan(k / 128.0) * 180.0 / M_PI));
    }
    auto table = [&](uint32_t field, const std::vector<uint8_t>& bytes) {
      while (b.size() % 4 != 0) b.push_back(0);
      fields[field] = static_cast<uint32_t>(b.size());
      b.insert(b.end(), bytes.begin(), bytes.end());
    };
    std::vector<uint8_t> bytes;
    for (int16_t w : codebooks_) Put16(&bytes, static_cast<uint16_t>(w));
    table(kCodebooks, bytes);
    bytes.clear();
    for (auto [stay, exit] : transitions_) bytes.insert(bytes.end(), {stay, exit});
    table(kTransitions, bytes);
    bytes.clear();
    for (const auto& row : connector_rows_) bytes.insert(bytes.end(), row.begin(), row.end());
    table(kConnectorRows, bytes);

    bytes.clear();
    std::vector<uint8_t> offsets;
    for (const HmmSegment& s : segments_) {
      Put32(&offsets, static_cast<uint32_t>(bytes.size()));
      // Transition bytes of more than 39 states run into the rows.
      std::vector<uint8_t> record(std::max<size_t>(kSegmentRows, kSegmentTransitions + s.transitions.size()), 0);
      record[kSegmentStateCount] = static_cast<uint8_t>(s.transitions.size());
      std::copy(s.transitions.begin(), s.transitions.end(), record.begin() + kSegmentTransitions);
      for (const auto& row : s.rows) record.insert(record.end(), row.begin(), row.end());
      bytes.insert(bytes.end(), record.begin(), record.end());
    }
    table(kSegmentBase, bytes);
    table(kSegmentOffsets, offsets);

    bytes.clear();
    offsets.clear();
    std::vector<uint8_t> codes;
    uint32_t layout = fields.count(kLayoutType) ? fields.at(kLayoutType) : 0;
    for (const HmmModel& m : models_) {
      Put32(&offsets, static_cast<uint32_t>(bytes.size()));
      Put16(&codes, m.code);
      bytes.insert(bytes.end(), {0, static_cast<uint8_t>(m.variants.size())});
      for (const HmmVariant& v : m.variants) {
        size_t start = bytes.size();
        bytes.insert(bytes.end(), {0, static_cast<uint8_t>(v.segments.size())});
        for (uint16_t id : v.segments) Put16(&bytes, id);
        bytes.insert(bytes.end(), v.connectors.begin(), v.connectors.end());
        size_t length = HmmVariantLength(static_cast<uint32_t>(v.segments.size()), layout);
        if (bytes.size() - start < length) bytes.resize(start + length, 0);
      }
    }
    table(kCodeEntryBase, bytes);
    table(kCodeEntryOffsets, offsets);
    table(kCodes, codes);
    for (auto [field, value] : fields) base::StoreLe32(b.data() + field, value);
    return b;
  }

 private:
  static void Put16(std::vector<uint8_t>* v, uint16_t x) {
    v->push_back(static_cast<uint8_t>(x));
    v->push_back(static_cast<uint8_t>(x >> 8));
  }
  static void Put32(std::vector<uint8_t>* v, uint32_t x) {
    Put16(v, static_cast<uint16_t>(x));
    Put16(v, static_cast<uint16_t>(x >> 16));
  }

  std::map<uint32_t, uint32_t> fields_;
  uint8_t angle_symbols_[360];
  std::vector<int16_t> codebooks_;
  std::vector<std::pair<uint8_t, uint8_t>> transitions_{{0, 0}};
  std::vector<std::vector<uint8_t>> connector_rows_;
  std::vector<HmmSegment> segments_;
  std::vector<HmmModel> models_;
};

// A block at an exact-size heap allocation, so reads past its end trip the
// address sanitizer.
class ExactBlock {
 public:
  explicit ExactBlock(const std::vector<uint8_t>& bytes) : size_(bytes.size()), bytes_(new uint8_t[size_]) {
    std::memcpy(bytes_.get(), bytes.data(), size_);
  }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
};

// One horizontal stroke from (0, 0) to (100, 0) in steps of 10. With the
// larger-spread normalisation its points become x = -5600 .. 5600 in steps
// of 1120 and y = 0, the path is 10 x (1120 + 16) = 11,360 long, so F = 11
// frames sit exactly on the points and T = 9 observations all point along
// +x (angle 0, height symbol 8).
inline std::vector<int16_t> StraightStroke() {
  std::vector<int16_t> t;
  for (int x = 0; x <= 100; x += 10) t.insert(t.end(), {static_cast<int16_t>(x), 0});
  t.insert(t.end(), {-1, 0, -1, -1});
  return t;
}
inline constexpr int32_t kStraightStrokeObservations = 9;

}  // namespace qz::recog::testing

#endif  // QZ_SIGNING_RECOG_TESTS_HMM_BLOCK_FIXTURE_H_
