// The signing program's "ANSI" text: GBK bytes, as the tablet's screen and the
// older peers expect them.
#ifndef QZ_SIGNING_COMMON_ANSI_TEXT_H_
#define QZ_SIGNING_COMMON_ANSI_TEXT_H_

#include <string>
#include <string_view>

#include "base/gbk.h"

namespace qz::signing {

// GBK copy of a wide string; characters GBK lacks become '?'.
inline std::string ToAnsiString(std::u16string_view text) { return base::Utf16ToGbk(text); }

}  // namespace qz::signing

#endif  // QZ_SIGNING_COMMON_ANSI_TEXT_H_
