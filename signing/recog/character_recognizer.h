// The character recogniser: one handwritten character from a `StrokeTrace`
// (or the part of one that a line segment covers). Gestures are decided by
// the pre-classifier; otherwise the trace's features are classified against
// the model's templates and the candidates pass the post-processing chain
// (HMM rescoring, variant expansion, geometry rules, code substitution,
// de-duplication, distance normalisation). Its entry, `RecognizeCharacter`
// (stage_entries.h), writes the `CharacterCandidates` record:
//   uint16 1, uint16 n, uint32 code[count], uint32 distance[count]
// with count the request's candidate count capped at 32, best first.
//
// Work area W of S bytes (the caller's, for the duration of the call):
//   W          32 candidates (code or template index, distance)
//   W + 128    32 marks (template index and script-group bits)
//   W + 768    feature buffer of S - 768 bytes; the HMM rescoring works from
//              its byte 1,024 once the classifier is done
#ifndef QZ_SIGNING_RECOG_CHARACTER_RECOGNIZER_H_
#define QZ_SIGNING_RECOG_CHARACTER_RECOGNIZER_H_

#include <cstdint>

#include "signing/recog/engine_records.h"

namespace qz::recog {

inline constexpr int32_t kRecognizerMarksOffset = 128;
inline constexpr int32_t kRecognizerFeatureOffset = 768;
inline constexpr int32_t kRecognizerHmmOffset = kRecognizerFeatureOffset + 1024;

// Answers of the recogniser itself. The entry turns a negative answer into a
// positive one by clearing bit 31.
inline constexpr int32_t kRecognizerNoCandidate = -1;
inline constexpr int32_t kRecognizerSmallWork = -2;
inline constexpr uint32_t kShapeClassResult = 0x80000000u;

// Fills `output` for `count` slots (the capped count) and answers the number
// of codes given, kRecognizerNoCandidate, kRecognizerSmallWork, or the
// number of codes of a shape-class result with bit 31 set (that record is
// final). `params` must name a model of section kind 3.
int32_t CharacterRecognizer(const int16_t* trace, int32_t pairs, const CharParams& params, int32_t count,
                            uint8_t* output);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_CHARACTER_RECOGNIZER_H_
