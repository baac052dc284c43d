// Helpers shared by the entry points: the context's sections and free area as
// addresses, the seal, the result flag and the parameter records.
#ifndef QZ_SIGNING_RECOG_CONTEXT_ACCESS_H_
#define QZ_SIGNING_RECOG_CONTEXT_ACCESS_H_

#include <cstdint>

#include "signing/recog/engine_records.h"
#include "signing/recog/recog.h"

namespace qz::recog {

inline const uint8_t* SectionAddress(const RecogContext* context, uint32_t offset) {
  return context->image == nullptr || offset == kNoSection ? nullptr : context->image + offset;
}

inline uint8_t* FreeArea(const RecogContext* context) {
  return context->work_base + context->work_pointer;
}

inline bool IsCharacterLanguage(uint32_t language) {
  return language == kRecogSimplifiedChinese || language == kRecogJapanese || language == kRecogKorean ||
         language == kRecogTraditionalChinese;
}

inline bool IsValidMode(uint32_t mode) {
  return mode >= 1 && mode <= 4;
}

void RenewSeal(RecogContext* context);
void ClearResult(RecogContext* context);
// Clears the free area and, with it, any result in it.
void ClearFreeArea(RecogContext* context);
void FillLineParams(const RecogContext* context, LineParams* params);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_CONTEXT_ACCESS_H_
