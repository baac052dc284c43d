// A small complete data image for line recognition, and lines written with
// it: twelve characters as glyph traces, a classifier model of them, a tiny
// n-gram model, a layout model, a word lexicon and the line-search
// parameters. Lines are the glyphs' traces placed in boxes along a row, so
// a test knows where each character lies.
#ifndef QZ_TESTING_RECOG_IMAGE_SAMPLE_IMAGE_H_
#define QZ_TESTING_RECOG_IMAGE_SAMPLE_IMAGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "testing/recog_image/recog_image.h"

namespace qz::recog_image {

// The twelve characters, each written once in a 0 .. 100 box, in code
// order: 一 二 三 中 人 八 十 口 大 小 山 日.
const std::vector<Glyph>& SampleGlyphs();

// Their codes as one string.
std::u16string SampleCharacters();

// The image: "CHS" (the glyph model, class mask 1), "SLM" ("mls", "msg",
// "dpf", "mse", "gsg"), for language 1. The "dpf" word that turns on the span
// pre-selection is `preselection`.
Bytes SampleLineImage(int32_t preselection = 0);

// Where and how large the characters of a line are written: the first box
// at (left, top), each box `size` wide and high, `gap` between boxes.
struct LineLayout {
  int16_t left = 20;
  int16_t top = 20;
  int16_t size = 60;
  int16_t gap = 30;
};

// The strokes of one character scaled into the box at (left, top) of
// `size`, each ended by (-1, 0); no end pair. `code` must be one of the
// sample characters.
std::vector<int16_t> WriteCharacter(char16_t code, int16_t left, int16_t top, int16_t size);

// The `StrokeTrace` of `text` (sample characters) written left to right in
// the boxes of `layout`, ended by (-1, -1).
std::vector<int16_t> WriteLine(const std::u16string& text, const LineLayout& layout = {});

}  // namespace qz::recog_image

#endif  // QZ_TESTING_RECOG_IMAGE_SAMPLE_IMAGE_H_
