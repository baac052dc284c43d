// The stages as they answer before the character recogniser and line
// recogniser are built: no candidate, an empty line.
#include "signing/recog/le_load.h"
#include "signing/recog/stage_entries.h"

namespace qz::recog {

int32_t RecognizeCharacter(const int16_t*, int32_t, const CharParams& params, uint8_t* output) {
  if (params.character_model == nullptr) return kRecogNoModel;
  StoreU16(output, 1);
  StoreU16(output + 2, 0);
  return 0;
}

int32_t LineRecognizer(const int16_t*, int32_t, const LineParams& params) {
  params.line_area[kLineResultCountOffset] = 0;
  return 1;
}

}  // namespace qz::recog
