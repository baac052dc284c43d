/*
 * Scales a character's pixel strokes into a fixed square, has Zinnia classify them and returns the
 * single-character answers. Both Zinnia handles live as long as the object, and the character
 * handle is reused, so each call clears it before adding points.
 */
#include "tools/recogeval/zinnia_baseline.h"

#include <zinnia.h>

#include <algorithm>
#include <stdexcept>

#include "base/utf.h"

namespace qz::recogeval {
namespace {

// The Tegaki models are trained on a 1000 x 1000 writing box.
constexpr int kBox = 1000;

}  // namespace

ZinniaBaseline::ZinniaBaseline(const std::string& model)
    : recognizer_(zinnia_recognizer_new()), character_(zinnia_character_new()) {
  // The destructor does not run when a constructor throws, so both handles are released here.
  if (!zinnia_recognizer_open(recognizer_, model.c_str())) {
    zinnia_character_destroy(character_);
    zinnia_recognizer_destroy(recognizer_);
    throw std::runtime_error("cannot open Zinnia model " + model);
  }
}

ZinniaBaseline::~ZinniaBaseline() {
  zinnia_character_destroy(character_);
  zinnia_recognizer_destroy(recognizer_);
}

std::vector<char16_t> ZinniaBaseline::Classify(const std::vector<recogdata::PixelStroke>& strokes) {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
  for (const auto& s : strokes) {
    for (const auto& p : s) {
      x0 = std::min<int>(x0, p.x), y0 = std::min<int>(y0, p.y), x1 = std::max<int>(x1, p.x), y1 = std::max<int>(y1, p.y);
    }
  }
  // The minimum of 1 avoids a division by zero when the input is a single dot.
  const int side = std::max({x1 - x0, y1 - y0, 1});
  // The character fills the box as it would a writing square, centred.
  const int ox = (side - (x1 - x0)) / 2, oy = (side - (y1 - y0)) / 2;
  zinnia_character_clear(character_);
  zinnia_character_set_width(character_, kBox);
  zinnia_character_set_height(character_, kBox);
  size_t id = 0;
  for (const auto& s : strokes) {
    for (const auto& p : s) {
      // A margin of 50 surrounds a 900-unit area. For a shape 60 wide and 90 tall, side is 90 and
      // ox 15, so x runs from 200 to 800.
      zinnia_character_add(character_, id, (p.x - x0 + ox) * (kBox - 100) / side + 50,
                           (p.y - y0 + oy) * (kBox - 100) / side + 50);
    }
    ++id;
  }
  std::vector<char16_t> out;
  zinnia_result_t* result = zinnia_recognizer_classify(recognizer_, character_, 10);
  if (result == nullptr) return out;
  for (size_t i = 0; i < zinnia_result_size(result); ++i) {
    const std::u16string value = base::Utf8ToUtf16(zinnia_result_value(result, i));
    // Longer values do not fit one char16_t and are skipped.
    if (value.size() == 1) out.push_back(value[0]);
  }
  zinnia_result_destroy(result);
  return out;
}

}  // namespace qz::recogeval
