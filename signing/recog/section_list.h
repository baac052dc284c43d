// The data image's section list: 12-byte entries (8-byte zero-terminated
// name, uint32 offset from the image start) with no count and no end mark,
// in the order language section, "SLM" (after a character model only),
// optional "PRE_SYS", optional "WORD". The engine reads one entry beyond the
// last it uses.
#ifndef QZ_SIGNING_RECOG_SECTION_LIST_H_
#define QZ_SIGNING_RECOG_SECTION_LIST_H_

#include <cstdint>

#include "signing/recog/recog.h"

namespace qz::recog {

inline constexpr uint32_t kSectionEntrySize = 12;

// Where the sections of an image lie (offsets; kNoSection when absent).
struct SectionOffsets {
  uint32_t character_model = kNoSection;
  uint32_t language_block = kNoSection;
  uint32_t latin_section = kNoSection;
  uint32_t pre_sys_section = kNoSection;
  uint32_t word_section = kNoSection;
};

// True when the 8-byte entry name equals `name` as a whole string. Reads at
// most the 8 name bytes.
bool SectionNameIs(const uint8_t* entry, const char* name);

// Walks the list. With `size` 0 nothing is bounded (a trusted image); else an
// entry that would pass `size` fails the walk. Answers 0 or -5.
int32_t LocateSections(const uint8_t* image, uint32_t size, SectionOffsets* out);

// `RecogParseSections`: locates the sections, stores them in the context and
// takes a WORD slot for a "WORD" section. Answers 0 or -5.
int32_t RecogParseSections(RecogContext* context);

// Clears the image, language and every section of the context.
void ForgetImage(RecogContext* context);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_SECTION_LIST_H_
