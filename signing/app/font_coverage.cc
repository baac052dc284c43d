/*
 * Collects the text's characters into one set and asks fontconfig for fonts holding that whole
 * set, so two fonts that cover the text only between them still give false.
 */
#include "signing/app/font_coverage.h"

namespace qz::app {

bool SomeFontCovers(std::string_view text, FcConfig* config) {
  FcCharSet* wanted = FcCharSetCreate();
  const auto* next = reinterpret_cast<const FcChar8*>(text.data());
  for (int left = static_cast<int>(text.size()); left > 0;) {
    FcChar32 character = 0;
    const int used = FcUtf8ToUcs4(next, &character, left);
    // The count is in bytes, such as 3 for 确, and moves next and left together; malformed UTF-8
    // gives no positive count and ends the loop.
    if (used <= 0) break;
    FcCharSetAddChar(wanted, character);
    next += used;
    left -= used;
  }
  // Listing with a character set keeps the fonts that hold all of it.
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(config, pattern, objects);
  const bool covered = fonts != nullptr && fonts->nfont > 0;
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  FcCharSetDestroy(wanted);
  return covered;
}

}  // namespace qz::app
