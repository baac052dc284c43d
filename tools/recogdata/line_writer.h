// Synthetic lines of handwriting with known character boxes: person names
// from the word list, each character written by a synthetic writer at its
// own size and height in the line, with the gaps people leave.
#ifndef QZ_TOOLS_RECOGDATA_LINE_WRITER_H_
#define QZ_TOOLS_RECOGDATA_LINE_WRITER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/recogdata/class_set.h"
#include "tools/recogdata/glyph.h"
#include "tools/recogdata/synthetic_writer.h"
#include "tools/recogdata/word_lists.h"

namespace qz::recogdata {

struct CharacterBox {
  int32_t x0, y0, x1, y1;
};

struct WrittenLine {
  std::u16string text;
  std::vector<int16_t> trace;  // a `StrokeTrace`
  std::vector<CharacterBox> boxes;
};

// Writes the glyphs of `text` (each must be in `glyphs`) from left to right
// at a character size of `size` pixels.
WrittenLine WriteLine(const std::u16string& text, const std::map<char16_t, const Glyph*>& glyphs, double size,
                      WriterFamily family, Random& random);

// `count` names of 2 to 4 characters from the person-name entries, drawn by
// (capped) frequency, whose characters all have glyphs.
std::vector<std::u16string> SampleNames(const std::vector<DictionaryEntry>& words,
                                        const std::map<char16_t, const Glyph*>& glyphs, int count, uint64_t seed);

// `count` name lines written by `family` with the ideograph glyphs of
// `classes`, at character sizes of 60 to 110 pixels.
std::vector<WrittenLine> NameLines(const ClassSet& classes, const std::vector<DictionaryEntry>& words, int count,
                                   WriterFamily family, uint64_t seed);

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_LINE_WRITER_H_
