/*
 * Builds the class list and the glyph list side by side: a code seen for the first time takes the
 * next class index, and later glyphs of that code join its class. Ideographs come first, then the
 * Hershey faces, the variants and the CJK marks, so the order of the sources fixes the class
 * numbers.
 */
#include "tools/recogdata/class_set.h"

#include <map>
#include <string>

#include "base/gbk.h"
#include "tools/recogdata/character_model_writer.h"
#include "tools/recogdata/stroke_sources.h"

namespace qz::recogdata {
namespace {

uint32_t MaskOf(char16_t code) {
  if (code >= u'0' && code <= u'9') return kDigitBit;
  if ((code >= u'A' && code <= u'Z') || (code >= u'a' && code <= u'z')) return kLetterBit;
  if (code == u'.') return kFullStopBit;
  if (code >= 0x4E00 && code <= 0x9FA5) return kIdeographBit;
  return kPunctuationBit;
}

}  // namespace

std::vector<char16_t> Gb2312Ideographs() {
  std::vector<char16_t> codes;
  // These 72 rows of 94 cells give 6,768 byte pairs; a pair that does not decode to exactly one
  // code in 0x4E00 .. 0x9FA5 is dropped.
  for (int row = 0xB0; row <= 0xF7; ++row) {
    for (int cell = 0xA1; cell <= 0xFE; ++cell) {
      const std::string bytes{static_cast<char>(row), static_cast<char>(cell)};
      const std::u16string text = base::GbkToUtf16(bytes);
      if (text.size() == 1 && text[0] >= 0x4E00 && text[0] <= 0x9FA5) codes.push_back(text[0]);
    }
  }
  return codes;
}

ClassSet BuildClassSet(const std::filesystem::path& stroke_package, const std::filesystem::path& hershey_dir,
                       int ideographs) {
  ClassSet set;
  std::map<char16_t, int32_t> index;
  auto add = [&](Glyph glyph) {
    // size() counts codes, which has not grown yet, so it is the next free index; a known code
    // keeps its old one.
    auto [it, fresh] = index.emplace(glyph.code, set.size());
    if (fresh) {
      set.codes.push_back(glyph.code);
      set.masks.push_back(MaskOf(glyph.code));
    }
    set.glyph_class.push_back(it->second);
    set.glyphs.push_back(std::move(glyph));
  };
  std::vector<char16_t> codes = Gb2312Ideographs();
  // Zero keeps no ideographs; a negative or too large limit keeps the whole list.
  if (ideographs >= 0 && ideographs < static_cast<int>(codes.size())) codes.resize(ideographs);
  for (Glyph& g : LoadStrokeMedians(stroke_package, codes)) add(std::move(g));
  for (const char* face : {"futural.jhf", "scripts.jhf"}) {
    for (auto& [code, glyph] : LoadHersheyAscii(hershey_dir / face)) add(glyph);
  }
  for (Glyph& g : CommonVariants()) add(std::move(g));
  for (Glyph& g : CjkPunctuation()) add(std::move(g));
  return set;
}

}  // namespace qz::recogdata
