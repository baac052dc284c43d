// Records that carry the context's settings to the recognition stages, and
// the layouts of the results the stages leave in the work memory.
#ifndef QZ_SIGNING_RECOG_ENGINE_RECORDS_H_
#define QZ_SIGNING_RECOG_ENGINE_RECORDS_H_

#include <cstdint>

#include "signing/recog/recog.h"

namespace qz::recog {

// Settings for the line modes (2 to 4). A call record: it lives on the stack
// for one call; whatever a stage keeps of it in the work memory it keeps as
// offsets.
struct LineParams {
  int16_t mode;
  int16_t minus_one;
  uint32_t range_flags;
  uint32_t extra_pass;
  int32_t candidate_count;
  int32_t line_area_size;
  uint8_t* line_area;
  const uint8_t* character_model;
  const uint8_t* user_templates[3];
  uint32_t zero_words[2];
  const uint8_t* latin_section;
  uint32_t reserved_word;
  const uint8_t* language_block;
  const int16_t* writing_box;
  const uint8_t* first_word_slot;  // array of uint32 image offsets
  int32_t word_slot_count;
  int16_t language;
  int16_t second_pass;
  const uint8_t* image;  // base of the WORD slots' offsets
  uint32_t image_size;   // 0 when the image was attached without a size
};

// Settings for one character recognition.
struct CharParams {
  uint32_t variant_selector;
  uint32_t range_flags;
  int32_t candidate_count;
  int32_t work_size;
  uint32_t extra_pass;
  uint8_t* work_area;
  const uint8_t* character_model;
  const int16_t* writing_box;
  uint32_t zero_word;
  const uint8_t* user_templates[3];
};

inline constexpr uint32_t kSingleCharacterVariant = 0x0FFFFFFFu;
inline constexpr int32_t kMaxCandidates = 10;

// Mode-1 output record (`CharacterCandidates`) at the start of the free area:
// uint16 1, uint16 n, uint32 code[count], uint32 distance[count].
inline constexpr uint32_t CharacterCandidatesBytes(int32_t count) {
  return 4 + 8 * static_cast<uint32_t>(count);
}
static_assert(CharacterCandidatesBytes(kMaxCandidates) == 84);

// Candidate staging area of the line modes, and where the line area starts.
inline constexpr uint32_t kStagingBytes = 2048;

// `LineResult` (108 bytes): u32 length, u32 total cost, i32 mean classifier
// cost, u16 text[32], byte segment ends[32].
namespace line_result {
inline constexpr uint32_t kLength = 0;
inline constexpr uint32_t kTotalCost = 4;
inline constexpr uint32_t kMeanCost = 8;
inline constexpr uint32_t kText = 12;
inline constexpr uint32_t kSegmentEnds = 76;
inline constexpr uint32_t kSize = 108;
inline constexpr uint32_t kMaxLength = 32;
}  // namespace line_result

// Place of the ten results and of the result count within the line area:
// behind the character recogniser's work area of 36,864 bytes from byte
// 28,956 (the `LineState` fixed part ends at 66,948).
inline constexpr uint32_t kLineResultsOffset = 28956 + 36864;
inline constexpr uint32_t kLineResultCountOffset = kLineResultsOffset + 10 * line_result::kSize;
static_assert(kLineResultCountOffset < 66948);
static_assert(kStagingBytes + kLineResultCountOffset < kRecogLineRecognizeMinimum);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_ENGINE_RECORDS_H_
