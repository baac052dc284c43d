// The line search as it answers before it is built: no path. The line
// recogniser then leaves no result.
#include "signing/recog/line_stages.h"

namespace qz::recog {

int32_t SearchLine(int32_t, int32_t, int32_t, uint8_t*) {
  return 7;
}

}  // namespace qz::recog
