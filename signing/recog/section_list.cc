/*
 * Turns the section list of a data image into offsets in the recognition context.
 * `RecogParseSections` has `LocateSections` walk the entries into a local `SectionOffsets` and
 * copies them over only on success, so a refused image leaves the context unchanged. A "WORD"
 * offset is instead appended to the context's work memory as a slot, and `ForgetImage` leaves such
 * slots in place when it resets the rest.
 */
#include "signing/recog/section_list.h"

#include "base/byte_io.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

constexpr uint32_t kNameBytes = 8;

bool IsCharacterModelName(const uint8_t* entry) {
  return SectionNameIs(entry, "CHS") || SectionNameIs(entry, "CHT") || SectionNameIs(entry, "JAP") ||
         SectionNameIs(entry, "KOR");
}

bool IsLatinName(const uint8_t* entry) {
  return SectionNameIs(entry, "ENG") || SectionNameIs(entry, "GEM") || SectionNameIs(entry, "FRA");
}

bool EntryInside(uint32_t index, uint32_t size) {
  // The whole entry must fit: with `size` 24, entry 1 passes and entry 2 fails.
  return size == 0 || uint64_t{index + 1} * kSectionEntrySize <= size;
}

// A slot needs 4 free bytes; a context whose init was refused for size may
// hold fewer than 4 and takes none.
void TakeWordSlot(RecogContext* context, uint32_t section) {
  // Without room the section is skipped silently, and `RecogParseSections` still answers 0.
  if (context->free_bytes < 4 || context->mode == kRecogModeCharacter) return;
  if (context->word_slot_count == 0) context->first_word_slot = context->work_pointer;
  base::StoreLe32(context->work_base + context->work_pointer, section);
  context->work_pointer += 4;
  context->free_bytes -= 4;
  context->word_slot_count += 1;
}

}  // namespace

bool SectionNameIs(const uint8_t* entry, const char* name) {
  uint32_t i = 0;
  for (; i < kNameBytes && name[i] != 0; ++i) {
    if (entry[i] != static_cast<uint8_t>(name[i])) return false;
  }
  // The terminator must lie inside the 8 bytes, so "CHS" does not match "CHSX", and a name of 8
  // characters matches nothing.
  return i < kNameBytes && entry[i] == 0;
}

int32_t LocateSections(const uint8_t* image, uint32_t size, SectionOffsets* out) {
  *out = SectionOffsets{};
  auto entry = [&](uint32_t index) { return image + index * kSectionEntrySize; };
  bool zero_offset = false;
  auto offset = [&](uint32_t index) {
    uint32_t value = base::LoadLe32(entry(index) + kNameBytes);
    // A zero offset is only remembered here and fails the walk at its end, so `out` can be partly
    // filled on an error.
    zero_offset = zero_offset || value == 0;
    return value;
  };
  if (!EntryInside(0, size)) return kRecogBadImage;
  uint32_t last;
  if (IsCharacterModelName(entry(0))) {
    if (!EntryInside(1, size) || !SectionNameIs(entry(1), "SLM")) return kRecogBadImage;
    out->character_model = offset(0);
    out->language_block = offset(1);
    last = 1;
  } else if (IsLatinName(entry(0))) {
    out->latin_section = offset(0);
    last = 0;
  } else {
    return kRecogBadImage;
  }
  if (!EntryInside(last + 1, size)) return kRecogBadImage;
  if (SectionNameIs(entry(last + 1), "PRE_SYS")) {
    out->pre_sys_section = offset(last + 1);
    ++last;
    if (!EntryInside(last + 1, size)) return kRecogBadImage;
  }
  if (SectionNameIs(entry(last + 1), "WORD")) out->word_section = offset(last + 1);
  return zero_offset ? kRecogBadImage : 0;
}

int32_t RecogParseSections(RecogContext* context) {
  SectionOffsets sections;
  int32_t result = LocateSections(context->image, context->image_size, &sections);
  if (result != 0) return result;
  context->character_model = sections.character_model;
  context->language_block = sections.language_block;
  context->latin_section = sections.latin_section;
  // An image without this section keeps the context's earlier value, whereas the three offsets
  // above are overwritten even with `kNoSection`.
  if (sections.pre_sys_section != kNoSection) context->pre_sys_section = sections.pre_sys_section;
  if (sections.word_section != kNoSection) TakeWordSlot(context, sections.word_section);
  return 0;
}

void ForgetImage(RecogContext* context) {
  context->image = nullptr;
  context->image_size = 0;
  context->language = 0;
  context->character_model = kNoSection;
  context->language_block = kNoSection;
  context->latin_section = kNoSection;
  context->pre_sys_section = kNoSection;
}

}  // namespace qz::recog
