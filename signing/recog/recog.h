// Handwriting recognition engine: the interface the signing program calls.
//
// The engine works in a caller-owned 512-byte `RecogContext`, a caller-owned
// work memory and a data image the caller read whole; it allocates nothing,
// calls no library and never writes the image. Every entry point returns 0 or
// a count on success and a negative `RecogError` on failure. One recognition
// runs at a time in the process; callers serialise their calls.
#ifndef QZ_SIGNING_RECOG_RECOG_H_
#define QZ_SIGNING_RECOG_RECOG_H_

#include <cstddef>
#include <cstdint>

namespace qz::recog {

enum RecogError : int32_t {
  kRecogBadArgument = -1,      // null pointer, negative count, or invalid context
  kRecogNoMemory = -2,         // work memory too small
  kRecogNoModel = -3,          // no usable character model (mode 1)
  kRecogBadImage = -5,         // image does not fit the language or is malformed
  kRecogNoResult = -20,        // nothing to fetch
  kRecogNoContext = -21,       // null context
  kRecogMisaligned = -22,      // image not at a multiple of 4
  kRecogNoModeForRange = -23,  // range given while no valid mode is set
  kRecogBadMode = -24,         // mode outside 1 to 4
};

enum RecogMode : uint32_t {
  kRecogModeUnset = 0,
  kRecogModeCharacter = 1,
  kRecogModeLine = 2,
  kRecogModeLine3 = 3,
  kRecogModeLine4 = 4,
};

enum RecogLanguage : uint32_t {
  kRecogSimplifiedChinese = 1,
  kRecogJapanese = 2,
  kRecogKorean = 3,
  kRecogEnglish = 4,
  kRecogTraditionalChinese = 5,
  kRecogChineseOrEnglish = 6,
};

// Marks a section that is not present (every real section lies behind the
// section list, so offset 0 never names one).
inline constexpr uint32_t kNoSection = 0;

// The caller's context block. The caller zeroes it before the first
// `RecogInit`. Sections of the image are kept as offsets from `image` and the
// work pointer and WORD slots as offsets from `work_base`, so the block has
// the same budget on every platform. `seal` is the CRC-32 of the first 32
// bytes.
struct RecogContext {
  char signature[8];
  uint32_t mode;
  uint32_t language;
  uint32_t range_flags;
  int32_t candidate_count;
  int16_t writing_box[4];
  uint32_t seal;
  uint32_t extra_pass;
  uint32_t free_bytes;
  uint32_t result_ready;
  uint32_t result_words[2];
  char dictionary_marker[8];
  const uint8_t* image;
  uint32_t image_size;  // 0 when attached without a size
  uint32_t character_model;
  uint32_t language_block;
  uint32_t latin_section;
  uint32_t first_word_slot;
  uint32_t word_slot_count;
  uint32_t pre_sys_section;
  uint32_t reserved[2];
  char user_marker[8];
  uint32_t user_words[7];
  uint8_t* work_base;
  uint32_t work_pointer;
  uint32_t second_pass;
  uint8_t unused[352];
};
static_assert(sizeof(RecogContext) == 512, "the caller allocates 512 bytes");
static_assert(offsetof(RecogContext, seal) == 32, "the seal covers the first 32 bytes");

// Free-byte minimums.
inline constexpr uint32_t kRecogInitMinimum = 36864;
inline constexpr uint32_t kRecogLineRecognizeMinimum = 204800;

// Sets the work memory (start rounded up to 4) and the markers. -21, -1, -2.
int32_t RecogInit(RecogContext* context, void* memory, int32_t bytes);

// Attaches a data image of `size` bytes after checking every section, table,
// count and index the engine will read; an image that fails is refused with
// -5 and nothing of it stays attached. This is the entry the signing program
// uses for an image read from a file.
int32_t RecogAttachDataSized(RecogContext* context, const void* image, size_t size, int32_t language);

// Attaches an image whose size the caller does not give. Only for images the
// program built itself: the section list is parsed but nothing is bounded.
int32_t RecogAttachData(RecogContext* context, const void* image, int32_t language);

int32_t RecogSetMode(RecogContext* context, int32_t mode);
int32_t RecogSetRange(RecogContext* context, uint32_t flags);

// Recognises a `StrokeTrace` of `pairs` int16 (x, y) pairs; reading stops at
// the (-1, -1) end pair or after `pairs` pairs, whichever comes first.
int32_t RecogRecognize(RecogContext* context, const int16_t* trace, int32_t pairs);

// Writes up to min(max, 10) candidate strings as a `CandidateList` into
// `buffer` and returns their number; with a null buffer returns the bytes to
// provide.
int32_t RecogFetchCandidates(RecogContext* context, int32_t max, char16_t* buffer);

// 0 for a context ready to recognise, else -1, -2 or -24.
int32_t RecogCheckContext(const RecogContext* context);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_RECOG_H_
