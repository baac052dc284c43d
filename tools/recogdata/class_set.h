// The character classes of the model and the glyphs that show them: the
// 6,763 ideographs of GB2312 (stroke medians), the digits, Latin letters and
// ASCII punctuation (two Hershey faces and the common variants), and the
// CJK punctuation marks. A class may have several glyphs.
#ifndef QZ_TOOLS_RECOGDATA_CLASS_SET_H_
#define QZ_TOOLS_RECOGDATA_CLASS_SET_H_

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tools/recogdata/glyph.h"

namespace qz::recogdata {

// The GB2312 ideographs (levels 1 and 2), ascending by GB2312 code, which
// puts the 3,755 common ones first.
std::vector<char16_t> Gb2312Ideographs();

struct ClassSet {
  std::vector<char16_t> codes;   // code of each class
  std::vector<uint32_t> masks;   // class bits of each class
  std::vector<Glyph> glyphs;
  std::vector<int32_t> glyph_class;
  int32_t size() const { return static_cast<int32_t>(codes.size()); }
};

// All classes; `ideographs` limits the ideographs to the first ones (for
// quick experiments), -1 takes all.
ClassSet BuildClassSet(const std::filesystem::path& stroke_package, const std::filesystem::path& hershey_dir,
                       int ideographs);

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_CLASS_SET_H_
