// The line segmentation and the line search as they answer before they are
// built: no segment, no path. The line recogniser then leaves no result.
#include "signing/recog/line_stages.h"

namespace qz::recog {

int32_t SegmentLine(int32_t* reuse, const int16_t*, int32_t, uint8_t*) {
  *reuse = 0;
  return 0;
}

int32_t SearchLine(int32_t, int32_t, int32_t, uint8_t*) {
  return 7;
}

}  // namespace qz::recog
