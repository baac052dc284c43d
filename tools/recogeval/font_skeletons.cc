/*
 * Turns the glyphs of a font into pen-like strokes. FontSkeletons picks one face, has FreeType
 * render each code, and copies the dark pixels into a 0/1 grid. Thin then wears the ink down in
 * place to thin lines, and Trace eats its own copy of that grid pixel by pixel to produce strokes
 * measured in ems. Thin and Trace look at all eight neighbours without bounds checks, so they rely
 * on the outermost rows and columns staying blank.
 */
#include "tools/recogeval/font_skeletons.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace qz::recogeval {
namespace {

constexpr int kRaster = 72;  // pixels per em

using Bitmap = std::vector<std::vector<uint8_t>>;  // [y][x], 1 = ink

// Zhang-Suen thinning.
void Thin(Bitmap* b) {
  const int h = static_cast<int>(b->size()), w = static_cast<int>((*b)[0].size());
  bool changed = true;
  while (changed) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      // Deletions are collected and applied after the scan, so each pixel is judged against the
      // same state. Clearing at once would let the scan eat through a thick stroke from one side.
      std::vector<std::pair<int, int>> clear;
      for (int y = 1; y + 1 < h; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
          if (!(*b)[y][x]) continue;
          // The neighbours run clockwise from the one above: p[0] up, p[2] right, p[4] down, p[6]
          // left. The transition count and both pass conditions depend on this order.
          const int p[8] = {(*b)[y - 1][x], (*b)[y - 1][x + 1], (*b)[y][x + 1], (*b)[y + 1][x + 1],
                            (*b)[y + 1][x], (*b)[y + 1][x - 1], (*b)[y][x - 1], (*b)[y - 1][x - 1]};
          int n = 0, transitions = 0;
          for (int i = 0; i < 8; ++i) {
            n += p[i];
            transitions += !p[i] && p[(i + 1) % 8];
          }
          // Fewer than two neighbours marks an end point and more than six the inside of a shape,
          // so both stay. Exactly one change from blank to ink around the ring means removal
          // cannot split the line: the middle pixel of a horizontal line has two changes and is
          // kept.
          if (n < 2 || n > 6 || transitions != 1) continue;
          if (pass == 0 ? (p[0] * p[2] * p[4] == 0 && p[2] * p[4] * p[6] == 0)
                        : (p[0] * p[2] * p[6] == 0 && p[0] * p[4] * p[6] == 0)) {
            clear.emplace_back(y, x);
          }
        }
      }
      for (auto [y, x] : clear) (*b)[y][x] = 0;
      changed = changed || !clear.empty();
    }
  }
}

int Neighbours(const Bitmap& b, int x, int y) {
  int n = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) n += (dx || dy) && b[y + dy][x + dx];
  }
  return n;
}

// Walks the skeleton into strokes: from the top-most, left-most unvisited
// end point (or any pixel when only loops remain), following unvisited
// neighbours and preferring the straightest step.
std::vector<recogdata::Stroke> Trace(Bitmap b, int size) {
  std::vector<recogdata::Stroke> strokes;
  const int h = static_cast<int>(b.size()), w = static_cast<int>(b[0].size());
  for (;;) {
    int sx = -1, sy = -1;
    for (int y = 1; y + 1 < h && sx < 0; ++y) {
      for (int x = 1; x + 1 < w; ++x) {
        if (b[y][x] && Neighbours(b, x, y) == 1) {
          sx = x, sy = y;
          break;
        }
      }
    }
    for (int y = 1; y + 1 < h && sx < 0; ++y) {
      for (int x = 1; x + 1 < w; ++x) {
        if (b[y][x]) {
          sx = x, sy = y;
          break;
        }
      }
    }
    if (sx < 0) break;
    recogdata::Stroke stroke;
    // There is no previous step yet, so the walk starts as if it had been moving down.
    int x = sx, y = sy, ddx = 0, ddy = 1;
    for (;;) {
      // Clearing each visited pixel makes the walk end and gives a crossing to the first stroke
      // that reaches it.
      b[y][x] = 0;
      stroke.push_back({static_cast<double>(x) / size, static_cast<double>(y) / size});
      int best = -100, bx = 0, by = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if ((dx || dy) && b[y + dy][x + dx]) {
            // The score is the dot product with the previous step. After (1, 1), going on scores
            // 2, turning to (1, 0) scores 1 and going back -2. On a tie the neighbour met first,
            // in row order, wins.
            const int score = dx * ddx + dy * ddy;
            if (score > best) best = score, bx = dx, by = dy;
          }
        }
      }
      if (best == -100) break;
      x += bx, y += by, ddx = bx, ddy = by;
    }
    // Shorter pieces are dropped as specks, but their pixels are already cleared, so the outer
    // loop still moves on.
    if (stroke.size() >= 4) {
      const auto& a = stroke.front();
      const auto& e = stroke.back();
      // The longer extent decides the direction. From (0.5, 0.9) to (0.4, 0.1) the vertical extent
      // of 0.8 wins and the end lies higher, so the stroke is reversed to run downwards.
      const bool backwards = std::abs(e.y - a.y) > std::abs(e.x - a.x) ? e.y < a.y : e.x < a.x;
      if (backwards) std::reverse(stroke.begin(), stroke.end());
      strokes.push_back(std::move(stroke));
    }
  }
  return strokes;
}

}  // namespace

std::vector<recogdata::Glyph> FontSkeletons(const std::filesystem::path& font, const char* family,
                                            const std::vector<char16_t>& codes) {
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("freetype");
  FT_Face face = nullptr;
  for (FT_Long index = 0;; ++index) {
    FT_Face candidate;
    if (FT_New_Face(library, font.c_str(), index, &candidate) != 0) break;
    const bool match = candidate->family_name && std::strstr(candidate->family_name, family);
    const FT_Long faces = candidate->num_faces;
    // The first face is held as a fallback until a match replaces it. Whichever face loses is
    // released here, so only one stays open after the loop.
    if (match || face == nullptr) {
      if (face) FT_Done_Face(face);
      face = candidate;
    } else {
      FT_Done_Face(candidate);
    }
    if (match || index + 1 >= faces) break;
  }
  if (face == nullptr) {
    FT_Done_FreeType(library);
    throw std::runtime_error("cannot read " + font.string());
  }
  FT_Set_Pixel_Sizes(face, 0, kRaster);
  std::vector<recogdata::Glyph> glyphs;
  for (char16_t code : codes) {
    const FT_UInt index = FT_Get_Char_Index(face, code);
    // Index 0 is FreeType's missing-glyph shape, which would otherwise be traced as if it were the
    // character.
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) continue;
    const FT_Bitmap& bm = face->glyph->bitmap;
    const int pad = 2, side = kRaster + 2 * pad;
    Bitmap b(side + 2 * kRaster, std::vector<uint8_t>(side + 2 * kRaster, 0));
    // The baseline is put at 7/8 of the em, row 63 of 72. A glyph whose top is 60 above it gets
    // top = 63 - 60 + 2 = 5, and its first row lands on 5 + 36 = 41.
    const int top = kRaster * 7 / 8 - face->glyph->bitmap_top + pad, left = face->glyph->bitmap_left + pad;
    for (unsigned y = 0; y < bm.rows; ++y) {
      for (unsigned x = 0; x < bm.width; ++x) {
        const int ty = top + static_cast<int>(y) + kRaster / 2, tx = left + static_cast<int>(x) + kRaster / 2;
        // Ink that would touch the border is dropped, which keeps the blank edge that the
        // neighbour lookups need.
        if (ty > 0 && tx > 0 && ty + 1 < static_cast<int>(b.size()) && tx + 1 < static_cast<int>(b.size()) &&
            bm.buffer[y * bm.pitch + x] >= 128) {
          b[ty][tx] = 1;
        }
      }
    }
    Thin(&b);
    recogdata::Glyph g{code, Trace(b, kRaster)};
    // The result can be shorter than `codes`, so callers must match glyphs by their code and not
    // by position.
    if (!g.strokes.empty()) glyphs.push_back(std::move(g));
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return glyphs;
}

}  // namespace qz::recogeval
