// Glyph shapes from another source than the training data: the outlines of
// an installed CJK font, rasterised, thinned to one-pixel skeletons and
// traced into strokes (top-left first, each from its upper or left end).
// Their stroke order is not a writer's, which is part of what they test.
#ifndef QZ_TOOLS_RECOGEVAL_FONT_SKELETONS_H_
#define QZ_TOOLS_RECOGEVAL_FONT_SKELETONS_H_

#include <filesystem>
#include <vector>

#include "tools/recogdata/glyph.h"

namespace qz::recogeval {

// Skeleton glyphs of `codes` from the face of `font` whose family name
// contains `family` (the first face when none does); codes the font lacks
// are skipped. Throws std::runtime_error when the font cannot be read.
std::vector<recogdata::Glyph> FontSkeletons(const std::filesystem::path& font, const char* family,
                                            const std::vector<char16_t>& codes);

}  // namespace qz::recogeval

#endif  // QZ_TOOLS_RECOGEVAL_FONT_SKELETONS_H_
