/*
 * Copies recognition results out to the caller as a list of zero-terminated UTF-16 strings.
 * RecogFetchCandidates checks the context and the limit, then picks one of three sources: the
 * stored list for English, the character record in character mode, or the line results otherwise.
 * Called with a null buffer, the helpers answer a size in bytes; with a buffer they fill it and
 * answer the number of strings. The line path builds its list in the free area of the context
 * before copying it.
 */
#include "signing/recog/candidate_fetch.h"

#include "base/byte_io.h"
#include "signing/recog/context_access.h"
#include "signing/recog/engine_records.h"
#include "signing/recog/recog.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

constexpr char16_t kEndOfList = 0xFFFF;

// Walks strings that start 4 bytes into the free area and copies whole ones only. For the units A
// B 0 C 0 0 and a count of 2, the size is 2 + 6 + 4 = 12 bytes, the first 2 being for the final
// zero.
int32_t FetchStoredList(const RecogContext* context, int32_t count, char16_t* buffer) {
  const uint8_t* list = FreeArea(context) + 4;
  uint32_t units = (context->free_bytes - 4) / 2;
  uint32_t at = 0;
  int32_t strings = 0;
  int32_t bytes = 2;
  int32_t written = 0;
  while (strings < count && at < units) {
    char16_t first = base::LoadLe16(list + 2 * at);
    if (first == 0 || first == kEndOfList) break;
    uint32_t end = at;
    while (end < units && base::LoadLe16(list + 2 * end) != 0) ++end;
    // The area ended before the closing zero, so this string is left out entirely.
    if (end == units) break;
    for (uint32_t i = at; i <= end; ++i) {
      if (buffer != nullptr) buffer[written] = base::LoadLe16(list + 2 * i);
      ++written;
    }
    bytes += 2 * static_cast<int32_t>(end - at + 1);
    at = end + 1;
    ++strings;
  }
  if (buffer == nullptr) return bytes;
  buffer[written] = 0;
  return strings;
}

int32_t FetchCharacterList(RecogContext* context, int32_t count, char16_t* buffer) {
  const uint8_t* record = FreeArea(context);
  int32_t n = base::LoadLe16(record + 2);
  // The size depends on the count asked for, not on the results found: a character and its zero
  // take 4 bytes, so 10 candidates need 42 with the final zero.
  int32_t answer = 4 * count + 2;
  if (buffer != nullptr) {
    RecogFill(buffer, 0, 4 * count);
    int32_t i = 0;
    for (; i < n && i < count; ++i) {
      buffer[2 * i] = static_cast<char16_t>(base::LoadLe32(record + 4 + 4 * i));
      buffer[2 * i + 1] = 0;
    }
    buffer[2 * i] = 0;
    answer = i;
  }
  ClearFreeArea(context);
  return answer;
}

int32_t FetchLineList(RecogContext* context, int32_t count, char16_t* buffer) {
  LineParams line;
  FillLineParams(context, &line);
  // The result count byte lies at this offset, so a smaller area has none to read and yields an
  // empty list, a single zero unit.
  if (line.line_area_size <= static_cast<int32_t>(kLineResultCountOffset)) {
    if (buffer == nullptr) return 2;
    buffer[0] = 0;
    return 0;
  }
  auto* staging = reinterpret_cast<char16_t*>(FreeArea(context));
  if (buffer == nullptr) return StageLineCandidates(line.line_area, count, nullptr) + 2;
  int32_t staged = StageLineCandidates(line.line_area, count, staging);
  int32_t copied = RecogMin(staged, count);
  int32_t at = 0;
  for (int32_t s = 0; s < copied; ++s) {
    do {
      buffer[at] = staging[at];
    } while (staging[at++] != 0);
  }
  buffer[at] = 0;
  return copied;
}

}  // namespace

char16_t FoldFullWidth(char16_t unit) {
  if (unit == 0xFFE5) return 0x00A5;
  if (unit == 0xFFE1) return 0x00A3;
  // Full-width A, 0xFF21, becomes 0x41. The yen and pound signs lie outside this range and are
  // handled first.
  if (unit >= 0xFF01 && unit <= 0xFF5E) return static_cast<char16_t>(unit - 0xFEE0);
  return unit;
}

int32_t StageLineCandidates(const uint8_t* line_area, int32_t count, char16_t* output) {
  int32_t k = RecogMin(count, line_area[kLineResultCountOffset]);
  if (k <= 0) return 0;
  const uint8_t* records = line_area + kLineResultsOffset;
  if (output == nullptr) {
    int32_t units = 0;
    for (int32_t r = 0; r < k; ++r) {
      // The mask keeps the length non-negative as a signed number, and the cap bounds what a
      // damaged record can add to the size.
      units += static_cast<int32_t>(
                   RecogMin(static_cast<int32_t>(base::LoadLe32(records + r * line_result::kSize) & 0x7FFFFFFF),
                            static_cast<int32_t>(line_result::kMaxLength))) +
               1;
    }
    return 2 * units + 2;
  }
  int32_t at = 0;
  for (int32_t r = 0; r < k; ++r) {
    const uint8_t* record = records + r * line_result::kSize;
    uint32_t length = base::LoadLe32(record + line_result::kLength);
    // A bad length ends the list here: lengths 3, 0, 2 give one string, although the size answer
    // counted room for all three.
    if (length < 1 || length > line_result::kMaxLength) {
      output[at] = 0;
      return r;
    }
    for (uint32_t i = 0; i < length; ++i) {
      output[at++] = FoldFullWidth(base::LoadLe16(record + line_result::kText + 2 * i));
    }
    output[at++] = 0;
  }
  output[at] = 0;
  return k;
}

int32_t RecogFetchCandidates(RecogContext* context, int32_t max, char16_t* buffer) {
  int32_t check = RecogCheckContext(context);
  if (check != 0) return check;
  if (max < 0) return kRecogBadArgument;
  int32_t count = RecogMin(max, kMaxCandidates);
  // Negative limits have been refused by now; a limit of 0 passes and gives an empty list once a
  // result is ready.
  if (context->result_ready != 1) return kRecogNoResult;
  if (context->language == kRecogEnglish) return FetchStoredList(context, count, buffer);
  if (context->mode == kRecogModeCharacter) return FetchCharacterList(context, count, buffer);
  return FetchLineList(context, count, buffer);
}

}  // namespace qz::recog
