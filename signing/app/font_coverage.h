// Whether the fonts installed can draw a text: without a font that holds its
// characters, the toolkit draws every one of them as a box and says nothing.
#ifndef QZ_SIGNING_APP_FONT_COVERAGE_H_
#define QZ_SIGNING_APP_FONT_COVERAGE_H_

#include <fontconfig/fontconfig.h>

#include <string_view>

namespace qz::app {

// True when one font of `config` (null: the current configuration) holds
// every character of the UTF-8 `text`.
bool SomeFontCovers(std::string_view text, FcConfig* config = nullptr);

}  // namespace qz::app

#endif  // QZ_SIGNING_APP_FONT_COVERAGE_H_
