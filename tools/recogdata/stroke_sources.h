// Readers of the public stroke data the generator starts from: the stroke
// medians of the hanzi-writer-data package, the single-stroke Hershey glyphs
// for digits, Latin letters and ASCII punctuation, and the small hand-made
// traces of the CJK punctuation marks. Each answers glyphs in the unit box
// of glyph.h; a missing or malformed file is an error (std::runtime_error).
#ifndef QZ_TOOLS_RECOGDATA_STROKE_SOURCES_H_
#define QZ_TOOLS_RECOGDATA_STROKE_SOURCES_H_

#include <filesystem>
#include <map>
#include <vector>

#include "tools/recogdata/glyph.h"

namespace qz::recogdata {

// The medians of each requested code from the unpacked package folder (one
// "<character>.json" per character, 1024 units, y up).
std::vector<Glyph> LoadStrokeMedians(const std::filesystem::path& package, const std::vector<char16_t>& codes);

// ASCII 0x21 .. 0x7E from a Hershey font file (".jhf", glyphs from 0x20 in
// ASCII order), strokes ordered and directed as people write them.
std::map<char16_t, Glyph> LoadHersheyAscii(const std::filesystem::path& jhf_file);

// Variants people commonly write for some digits and letters (a crossed 7,
// an open 4, a single-storey a, ...), drawn by hand in the unit box.
std::vector<Glyph> CommonVariants();

// The CJK punctuation marks 、。，·《》：；？！ as full-width codes.
std::vector<Glyph> CjkPunctuation();

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_STROKE_SOURCES_H_
