/*
 * Joins recognition candidates into one line of UTF-8 by way of a NUL-terminated list, whose NULs
 * become the blanks.
 */
#include "signing/window/line_recognizer.h"

#include <algorithm>

#include "base/utf.h"

namespace qz::window {

std::string JoinCandidates(const std::vector<std::u16string>& candidates, uint32_t max_candidates) {
  constexpr size_t kWalkedUnits = 32;
  const size_t wanted = std::min<size_t>(candidates.size(), max_candidates);
  std::u16string list;
  for (const auto& candidate : candidates) {
    list += candidate.substr(0, 32);
    list += u'\0';
  }
  std::u16string joined;
  size_t finished = 0;
  // The bound counts blanks too: of two candidates with 20 units each, the second is cut after 11
  // and gets no blank.
  for (size_t i = 0; i < list.size() && i < kWalkedUnits && finished < wanted; ++i) {
    if (list[i] == u'\0') {
      joined += u' ';
      ++finished;
    } else {
      joined += list[i];
    }
  }
  return base::Utf16ToUtf8(joined);
}

}  // namespace qz::window
