// The engine's entry points: context set-up, image attach, mode and range,
// recognition and the context check.
#include "base/byte_io.h"
#include "signing/recog/character_model.h"
#include "signing/recog/context_access.h"
#include "signing/recog/data_image_validator.h"
#include "signing/recog/recog.h"
#include "signing/recog/section_list.h"
#include "signing/recog/stage_entries.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

constexpr char kSignature[8] = "Corvane";
constexpr char kDictionaryMarker[8] = "DIC_OK";
constexpr char kUserMarker[8] = "USR_OK";
// Number of leading context bytes that the seal covers. Code that changes one of them must call
// `RenewSeal` afterwards, or `RecogCheckContext` answers `kRecogBadArgument`.
constexpr uint32_t kSealedBytes = 32;

// Compares up to and including the terminating zero, so whatever follows it in the field is
// ignored: a field of "DIC_OK", zero, then a stray byte still matches.
bool MarkerIs(const char (&field)[8], const char (&marker)[8]) {
  for (int i = 0; i < 8; ++i) {
    if (field[i] != marker[i]) return false;
    if (marker[i] == 0) return true;
  }
  return true;
}

// Smallest work area the check accepts. A language outside these groups yields 0, which is why
// `RecogCheckContext` tests for zero free bytes on its own.
uint32_t MinimumFreeBytes(uint32_t language, uint32_t mode) {
  if (IsCharacterLanguage(language)) return mode == kRecogModeCharacter ? 36864 : 203776;
  if (language == kRecogEnglish) return 614400;
  if (language == kRecogChineseOrEnglish) return 921600;
  return 0;
}

// The first three bytes of an image name its language. The combined Chinese-or-English language
// takes an image with either of two tags; an unlisted language fits none.
bool TagFitsLanguage(const uint8_t* name, int32_t language) {
  auto is = [&](const char* tag) { return RecogStrNCompare(reinterpret_cast<const char*>(name), tag, 3) == 0; };
  switch (language) {
    case kRecogSimplifiedChinese:
      return is("CHS");
    case kRecogJapanese:
      return is("JAP");
    case kRecogKorean:
      return is("KOR");
    case kRecogEnglish:
      return is("ENG");
    case kRecogTraditionalChinese:
      return is("CHT");
    case kRecogChineseOrEnglish:
      return is("CHS") || is("ENG");
    default:
      return false;
  }
}

int32_t DefaultMode(int32_t language) {
  return language == kRecogEnglish || language == kRecogChineseOrEnglish ? kRecogModeLine : kRecogModeCharacter;
}

// `size` 0: an image attached without a size.
int32_t Attach(RecogContext* context, const void* image, size_t size, bool sized, int32_t language) {
  if (context == nullptr) return kRecogNoContext;
  if (image == nullptr) return kRecogBadArgument;
  if ((reinterpret_cast<uintptr_t>(image) & 3) != 0) return kRecogMisaligned;
  if (language < 1 || language > 6) return kRecogBadImage;
  // Twelve bytes cover the three tag bytes read next, and the upper limit lets the size be
  // narrowed to 32 bits without loss. An image attached without a size skips both this test and
  // `ValidateDataImage`.
  if (sized && (size < 12 || size > UINT32_MAX)) return kRecogBadImage;
  const auto* bytes = static_cast<const uint8_t*>(image);
  if (!TagFitsLanguage(bytes, language)) return kRecogBadImage;
  // An address that is already attached is answered at once: language, size, mode, results and
  // work area stay as they are.
  if (bytes == context->image) return 0;
  if (sized && !ValidateDataImage(bytes, static_cast<uint32_t>(size))) {
    // A refused image also drops the one attached before, so the context ends up with no image
    // instead of a mixture. The seal is renewed because the context has changed.
    ForgetImage(context);
    RenewSeal(context);
    return kRecogBadImage;
  }
  // The old image's state goes first, then the new fields are set, because `RecogParseSections`
  // receives nothing but the context and has to find the new image there.
  ForgetImage(context);
  context->language = static_cast<uint32_t>(language);
  context->image = bytes;
  context->image_size = sized ? static_cast<uint32_t>(size) : 0;
  if (RecogParseSections(context) != 0) {
    ForgetImage(context);
    RenewSeal(context);
    return kRecogBadImage;
  }
  RecogSetMode(context, DefaultMode(language));
  // `RecogSetMode` renews the seal only when the mode differs from the stored one. When the
  // default mode was already set, this call is what brings the seal up to date with the new image
  // fields.
  RenewSeal(context);
  return 0;
}

// Divides the free area in two: the candidate list at its start, which is the output, and behind
// it the work area, moved up to a multiple of four.
int32_t RecogRecognizeChar(RecogContext* context, const int16_t* trace, int32_t pairs) {
  if (context->free_bytes < kRecogInitMinimum) return kRecogNoMemory;
  int32_t count = RecogMin(context->candidate_count, kMaxCandidates);
  uint8_t* output = FreeArea(context);
  int32_t skipped = 0;
  uint8_t* work = RecogAlign4(output + CharacterCandidatesBytes(count), &skipped);
  CharParams params{};
  params.variant_selector = kSingleCharacterVariant;
  params.range_flags = context->range_flags;
  params.candidate_count = count;
  // What is left after the list and the alignment gap. With B bytes of candidates and 2 bytes
  // skipped, the recogniser may use `free_bytes` - B - 2; leaving out the gap would let it run 2
  // bytes past the end.
  params.work_size = static_cast<int32_t>(context->free_bytes - CharacterCandidatesBytes(count)) - skipped;
  params.extra_pass = context->extra_pass;
  params.work_area = work;
  params.character_model = SectionAddress(context, context->character_model);
  // The box is handed over only when its last two values are both positive; otherwise
  // `writing_box` keeps its initial value.
  if (context->writing_box[2] > 0 && context->writing_box[3] > 0) {
    params.writing_box = context->writing_box;
  }
  return RecognizeCharacter(trace, pairs, params, output);
}

// True when the first pair with x = -1 is the last but one and the final pair has y = -1. (10,10)
// (20,20) (-1,0) (-1,-1) passes with n = 4, as the pair at index 2 is n - 2. A second stroke puts
// the first -1 earlier and fails, and so does a trace without any -1.
bool IsSingleStroke(const int16_t* trace, int32_t n) {
  if (n < 2) return false;
  for (int32_t i = 0; i < n; ++i) {
    if (trace[2 * i] == -1) return i == n - 2 && trace[2 * (n - 1) + 1] == -1;
  }
  return false;
}

// Stores the gesture as a line answer: one result, one character long, whose text is the gesture
// number followed by a zero, ending at segment 0.
void WriteGestureResult(uint8_t* line_area, int32_t gesture) {
  uint8_t* record = line_area + kLineResultsOffset;
  base::StoreLe32(record + line_result::kLength, 1);
  base::StoreLe16(record + line_result::kText, static_cast<uint16_t>(gesture));
  base::StoreLe16(record + line_result::kText + 2, 0);
  record[line_result::kSegmentEnds] = 0;
  line_area[kLineResultCountOffset] = 1;
}

int32_t RecogRecognizeLine(RecogContext* context, const int16_t* trace, int32_t n) {
  ClearResult(context);
  if (context->language == kRecogChineseOrEnglish) {
    context->result_ready = 1;
    return 0;
  }
  LineParams line;
  FillLineParams(context, &line);
  // A lone stroke is tried as a gesture before the line search. Both use the line area, so the
  // gesture pass has to be finished with it before a result or the line search writes there.
  if (IsSingleStroke(trace, n)) {
    CharParams params{};
    params.variant_selector = kAnyVariant;
    params.range_flags = line.range_flags;
    params.candidate_count = line.candidate_count;
    params.work_size = line.line_area_size;
    params.work_area = line.line_area;
    params.character_model = line.character_model;
    int32_t gesture = GesturePreclassify(trace, n, params);
    // Answers from 8 to 32 count as gestures and end the call; with any other answer the stroke
    // goes on to the line recogniser as ordinary writing.
    if (gesture >= 8 && gesture <= 32) {
      WriteGestureResult(line.line_area, gesture);
      context->result_ready = 1;
      return 0;
    }
  }
  // `FillLineParams` leaves `language_block` null for languages that are not character languages,
  // and for them the line search is not run.
  if (line.language_block != nullptr) LineRecognizer(trace, n, line);
  context->result_ready = 1;
  return 0;
}

// Pairs up to and including the (-1, -1) end pair, or `pairs` without one.
int32_t MeasureTrace(const int16_t* trace, int32_t pairs) {
  // Both coordinates must be -1, so a stroke end such as (-1, 0) does not stop the count: (5,5)
  // (-1,0) (-1,-1) (9,9) measures 3.
  for (int32_t i = 0; i < pairs; ++i) {
    if (trace[2 * i] == -1 && trace[2 * i + 1] == -1) return i + 1;
  }
  return pairs;
}

}  // namespace

// Call this after the last change to the sealed bytes; a later write to them makes the seal stale
// again.
void RenewSeal(RecogContext* context) {
  context->seal = RecogCrc32(context, kSealedBytes);
}

void ClearResult(RecogContext* context) {
  context->result_ready = 0;
  context->result_words[0] = 0;
  context->result_words[1] = 0;
}

void ClearFreeArea(RecogContext* context) {
  // The mode can be set before `RecogInit` has supplied memory, so a null base skips the fill
  // while the result is still cleared. The cast loses nothing, since `RecogInit` takes the byte
  // count as an int32.
  if (context->work_base != nullptr) {
    RecogFill(FreeArea(context), 0, static_cast<int32_t>(context->free_bytes));
  }
  ClearResult(context);
}

// Builds the parameters from defaults, so a field not set for a language family keeps its default:
// character languages get the character model and language block, the others the latin section.
void FillLineParams(const RecogContext* context, LineParams* params) {
  *params = LineParams{};
  bool character = IsCharacterLanguage(context->language);
  params->mode = static_cast<int16_t>(context->mode);
  params->minus_one = -1;
  params->range_flags = context->range_flags;
  params->extra_pass = context->extra_pass;
  params->candidate_count = context->candidate_count;
  // The line area starts `kStagingBytes` into the free area, and its size shrinks by the same
  // amount. The size is negative when less than that is free; `RecogRecognize` takes the line path
  // only after testing for `kRecogLineRecognizeMinimum`.
  params->line_area_size = static_cast<int32_t>(context->free_bytes) - kStagingBytes;
  params->line_area = FreeArea(context) + kStagingBytes;
  params->character_model = character ? SectionAddress(context, context->character_model) : nullptr;
  if (!character) params->latin_section = SectionAddress(context, context->latin_section);
  params->reserved_word = character ? context->user_words[2] : context->user_words[3];
  params->language_block = character ? SectionAddress(context, context->language_block) : nullptr;
  params->first_word_slot = context->work_base + context->first_word_slot;
  params->word_slot_count = static_cast<int32_t>(context->word_slot_count);
  params->language = static_cast<int16_t>(context->language);
  params->second_pass = static_cast<int16_t>(context->second_pass);
  params->image = context->image;
  params->image_size = context->image_size;
}

int32_t RecogInit(RecogContext* context, void* memory, int32_t bytes) {
  if (context == nullptr) return kRecogNoContext;
  if (memory == nullptr || bytes < 0) return kRecogBadArgument;
  int32_t skipped = 0;
  context->work_base = RecogAlign4(static_cast<uint8_t*>(memory), &skipped);
  context->work_pointer = 0;
  // Bytes lost to alignment are taken off: 100 bytes at an address 2 past a multiple of four leave
  // 98. A block smaller than the gap counts as 0, not as a wrapped unsigned number.
  context->free_bytes = bytes > skipped ? static_cast<uint32_t>(bytes - skipped) : 0;
  context->first_word_slot = 0;
  context->word_slot_count = 0;
  if (context->free_bytes < kRecogInitMinimum) return kRecogNoMemory;
  ClearResult(context);
  // The markers tell a context that was set up before from fresh memory. With the marker present a
  // repeated call keeps the user words, so the work area can be replaced without losing them.
  if (!MarkerIs(context->user_marker, kUserMarker)) {
    context->pre_sys_section = kNoSection;
    for (int i = 0; i < 7; ++i) {
      // Word 3 is left alone here; `FillLineParams` passes it on for languages that are not
      // character languages.
      if (i != 3) context->user_words[i] = 0;
    }
    RecogStrCopy(context->user_marker, kUserMarker);
  }
  // Likewise for the image: one that is already attached survives a repeated call.
  if (!MarkerIs(context->dictionary_marker, kDictionaryMarker)) {
    ForgetImage(context);
    RecogStrCopy(context->dictionary_marker, kDictionaryMarker);
  }
  return 0;
}

int32_t RecogAttachDataSized(RecogContext* context, const void* image, size_t size, int32_t language) {
  return Attach(context, image, size, true, language);
}

int32_t RecogAttachData(RecogContext* context, const void* image, int32_t language) {
  return Attach(context, image, 0, false, language);
}

int32_t RecogSetMode(RecogContext* context, int32_t mode) {
  if (context == nullptr) return kRecogNoContext;
  // The mode is tested before anything is cleared, so a refused mode leaves the results and the
  // work area intact.
  if (!IsValidMode(static_cast<uint32_t>(mode))) return kRecogBadMode;
  ClearFreeArea(context);
  // A real change of mode resets the candidate count to its maximum and writes the signature
  // `RecogCheckContext` demands. Setting the same mode again keeps a candidate count chosen since,
  // but still clears the work area and `second_pass`.
  if (static_cast<uint32_t>(mode) != context->mode) {
    context->mode = static_cast<uint32_t>(mode);
    context->candidate_count = kMaxCandidates;
    RecogStrCopy(context->signature, kSignature);
    RenewSeal(context);
  }
  context->second_pass = 0;
  return 0;
}

int32_t RecogSetRange(RecogContext* context, uint32_t flags) {
  if (context == nullptr) return kRecogNoContext;
  bool latin = context->language == kRecogEnglish || context->language == kRecogChineseOrEnglish;
  // For a character language, flags of 0 ask for the model's own default range, which needs an
  // attached image but no mode. For the other languages 0 is stored like any other value and a
  // valid mode is required.
  if (flags == 0 && !latin) {
    const uint8_t* model = SectionAddress(context, context->character_model);
    if (model == nullptr) return kRecogBadArgument;
    context->range_flags = CharacterModel(model).DefaultRange();
  } else {
    if (!IsValidMode(context->mode)) return kRecogNoModeForRange;
    context->range_flags = flags;
  }
  RenewSeal(context);
  ClearResult(context);
  return 0;
}

int32_t RecogCheckContext(const RecogContext* context) {
  if (context == nullptr || context->work_base == nullptr) return kRecogBadArgument;
  // Signature and seal are tested before the remaining fields, so that memory, mode and language
  // are judged only in a context whose sealed bytes are unchanged.
  if (!MarkerIs(context->signature, kSignature)) return kRecogBadArgument;
  if (RecogCrc32(context, kSealedBytes) != context->seal) return kRecogBadArgument;
  if (context->free_bytes == 0) return kRecogNoMemory;
  if (!IsValidMode(context->mode)) return kRecogBadMode;
  // For a character language this means 36,864 bytes in character mode and 203,776 in the other
  // modes.
  if (context->free_bytes < MinimumFreeBytes(context->language, context->mode)) {
    return kRecogNoMemory;
  }
  return 0;
}

int32_t RecogRecognize(RecogContext* context, const int16_t* trace, int32_t pairs) {
  // The check also catches a null context, so it must come before the first write. When it fails,
  // an earlier result stays readable; past the argument test below, the earlier result is cleared.
  int32_t check = RecogCheckContext(context);
  if (check != 0) return check;
  if (trace == nullptr || pairs < 0) return kRecogBadArgument;
  ClearResult(context);
  int32_t answer;
  if (context->mode == kRecogModeCharacter) {
    answer = RecogRecognizeChar(context, trace, MeasureTrace(trace, pairs));
  } else if (context->free_bytes < kRecogLineRecognizeMinimum) {
    answer = kRecogNoMemory;
  } else {
    answer = RecogRecognizeLine(context, trace, MeasureTrace(trace, pairs));
  }
  // A failed recognition leaves `result_ready` at the 0 that `ClearResult` wrote, so no result is
  // offered.
  if (answer == 0) context->result_ready = 1;
  return answer;
}

}  // namespace qz::recog
