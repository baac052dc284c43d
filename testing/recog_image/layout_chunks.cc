// The "msg" chunk (layout model) and the "dpf" chunks (line-search
// parameters).
#include <algorithm>
#include <stdexcept>

#include "base/byte_io.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog_image {
namespace {

// A 4-byte term count, 20 feature bytes, 20 centre bytes and 20 16-bit weights: 4 + 20 + 20 + 40.
constexpr size_t kLinearModelBytes = 84;
constexpr size_t kMaxTerms = 20;

// Appends a record of fixed size whose unused term slots are zero, so a model's position follows
// from its index alone. A 21st term would put its feature on the first centre, at byte 24.
void PutLinear(const LinearModel& model, Bytes* out) {
  if (model.size() > kMaxTerms) throw std::invalid_argument("linear model with more than 20 terms");
  Bytes bytes(kLinearModelBytes, 0);
  base::StoreLe32(&bytes[0], static_cast<uint32_t>(model.size()));
  for (size_t t = 0; t < model.size(); ++t) {
    bytes[4 + t] = model[t].feature;
    bytes[24 + t] = model[t].centre;
    base::StoreLe16(&bytes[44 + 2 * t], static_cast<uint16_t>(model[t].weight));
  }
  out->insert(out->end(), bytes.begin(), bytes.end());
}

// Keeps the low 16 bits, so negative costs are stored in two's complement: -2 becomes FE FF.
void Put16(int32_t value, Bytes* out) {
  uint8_t b[2];
  base::StoreLe16(b, static_cast<uint16_t>(value));
  out->insert(out->end(), b, b + 2);
}

}  // namespace

// Writes the header, the linear models, the code classes and the vertical pairs, in that order.
// Four span models and one class give 16 + (4 + 2 + 1) * 84 = 604 bytes before the code classes.
Bytes LayoutModelChunk(const LayoutModelSpec& desc) {
  const size_t n = desc.span_models.size();
  if (n < 4 || n > 11) throw std::invalid_argument("span model count outside 4 .. 11");
  if (desc.classes < 1 || desc.classes > 16) throw std::invalid_argument("layout class count outside 1 .. 16");
  if (desc.relation_rows < 3) throw std::invalid_argument("fewer than 3 relation rows");
  const size_t s = static_cast<size_t>(desc.classes);
  if (desc.class_pairs.size() > s * s) throw std::invalid_argument("more class-pair models than s x s");
  if (desc.code_classes.size() > 0x7FFF || desc.vertical_pairs.size() > 0x7FFF) {
    throw std::invalid_argument("layout table longer than 32,767 entries");
  }
  std::vector<std::pair<uint16_t, uint16_t>> codes = desc.code_classes;
  std::sort(codes.begin(), codes.end());
  // Sorting has put equal codes side by side, so comparing with the previous entry finds every
  // duplicate.
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i].second >= s) throw std::invalid_argument("layout class beyond the class count");
    if (i > 0 && codes[i].first == codes[i - 1].first) throw std::invalid_argument("code listed twice");
  }
  Bytes out(16, 0);
  base::StoreLe32(&out[0], static_cast<uint32_t>(n));
  base::StoreLe16(&out[4], static_cast<uint16_t>(desc.classes));
  base::StoreLe16(&out[6], static_cast<uint16_t>(codes.size()));
  base::StoreLe16(&out[8], static_cast<uint16_t>(desc.relation_rows));
  base::StoreLe16(&out[10], static_cast<uint16_t>(desc.vertical_pairs.size()));
  base::StoreLe16(&out[12], static_cast<uint16_t>(desc.generic_weight));
  base::StoreLe16(&out[14], static_cast<uint16_t>(desc.vertical_weight));
  for (const LinearModel& model : desc.span_models) PutLinear(model, &out);
  PutLinear(desc.punctuation, &out);
  PutLinear(desc.generic_pair, &out);
  // All s x s slots are written, the absent ones as models without terms. With s = 3, previous
  // class 2 and next class 1 use slot 7.
  for (size_t i = 0; i < s * s; ++i) PutLinear(i < desc.class_pairs.size() ? desc.class_pairs[i] : LinearModel{}, &out);
  for (const auto& [code, layout_class] : codes) {
    Put16(code, &out);
    Put16(layout_class, &out);
  }
  for (const LayoutClassPair& pair : desc.vertical_pairs) {
    if (pair.previous_class >= s || pair.next_class >= s) throw std::invalid_argument("pair class beyond the count");
    // Classes are below 16, so two fit in one byte, the previous one in the high nibble: 3 and 5
    // give 0x35.
    out.push_back(static_cast<uint8_t>(pair.previous_class << 4 | (pair.next_class & 15)));
  }
  // The cost tables follow in a second pass because all the pair bytes come first; both passes
  // must keep the same order for a pair to match its table.
  for (const LayoutClassPair& pair : desc.vertical_pairs) {
    if (pair.rows.size() != static_cast<size_t>(desc.relation_rows)) {
      throw std::invalid_argument("relation table without its rows");
    }
    for (const auto& row : pair.rows) {
      for (int16_t cost : row) Put16(cost, &out);
    }
  }
  return out;
}

Bytes LayoutParamsChunk(const LayoutParams& p) {
  // The position in this array is the file format: word_threshold, at index 6, goes to byte 24.
  // The unused values are written too, to hold the later ones in place.
  const int32_t values[12] = {p.language_weight, p.classifier_weight, p.layout_weight,  p.pair_weight,
                              p.unused4,         p.unused5,           p.word_threshold, p.word_floor,
                              p.word_bonus,      p.unused9,           p.unused10,       p.preselection};
  Bytes out(48, 0);
  for (int i = 0; i < 12; ++i) base::StoreLe32(&out[4 * i], static_cast<uint32_t>(values[i]));
  return out;
}

}  // namespace qz::recog_image
