// Entries of the recognition stages that the interface calls: the character
// recogniser (character_recognizer.cc), the gesture pre-classifier
// (gesture_classifier.cc) and the line recogniser (line_recognizer.cc).
#ifndef QZ_SIGNING_RECOG_STAGE_ENTRIES_H_
#define QZ_SIGNING_RECOG_STAGE_ENTRIES_H_

#include <cstdint>

#include "signing/recog/engine_records.h"

namespace qz::recog {

// Fills the `CharacterCandidates` record at `output` and answers 0; -3 when
// `params` names no model of section kind 3; otherwise a positive value: the
// number of codes of a shape-class result, 2,147,483,647 when no candidate
// can be given, 2,147,483,646 for a work area below the model's minimum
// (character_recognizer.h).
int32_t RecognizeCharacter(const int16_t* trace, int32_t pairs, const CharParams& params, uint8_t* output);

// A gesture code (8 to 32), a shape class (3 to 5), or 0; reads at most
// `pairs` pairs of the trace (gesture_classifier.h).
int32_t GesturePreclassify(const int16_t* trace, int32_t pairs, const CharParams& params);

// Leaves up to 10 `LineResult`s in the line area; 1 done, 0 failure, 2 busy.
int32_t LineRecognizer(const int16_t* trace, int32_t pairs, const LineParams& params);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_STAGE_ENTRIES_H_
