/*
 * Answers questions about a character code by scanning the model's parallel code-table columns
 * from entry 0. A code may own several entries, so table order decides what the first-entry
 * lookups see, while CodeAllowed keeps looking until one entry passes both tests.
 */
#include "signing/recog/character_model.h"

namespace qz::recog {

int32_t CharacterModel::CodesOfCharacter(uint16_t code, uint32_t* masks, uint32_t* variants, int32_t max) const {
  int32_t found = 0;
  int32_t count = CodeCount();
  for (int32_t i = 0; i < count && found < max; ++i) {
    if (EntryCode(i) != code) continue;
    masks[found] = EntryClassMask(i);
    variants[found] = EntryVariant(i);
    ++found;
  }
  return found;
}

bool CharacterModel::FirstEntryOfCode(uint16_t code, uint32_t* mask, uint32_t* variant) const {
  int32_t count = CodeCount();
  for (int32_t i = 0; i < count; ++i) {
    if (EntryCode(i) == code) {
      *mask = EntryClassMask(i);
      *variant = EntryVariant(i);
      return true;
    }
  }
  *mask = 0;
  *variant = 0;
  return false;
}

bool CharacterModel::CodeAllowed(uint16_t code, uint32_t variant, uint32_t range_flags) const {
  int32_t count = CodeCount();
  for (int32_t i = 0; i < count; ++i) {
    if (EntryCode(i) != code) continue;
    uint32_t entry_variant = EntryVariant(i);
    // The wildcard counts on the entry's side alone: a caller passing kAnyVariant matches just the
    // entries that store it.
    if ((entry_variant == variant || entry_variant == kAnyVariant) && (EntryClassMask(i) & range_flags) != 0) {
      return true;
    }
  }
  return false;
}

bool CharacterModel::FirstEntryMatches(uint16_t code, uint32_t flags, uint32_t variant) const {
  uint32_t mask = 0;
  uint32_t entry_variant = 0;
  // Without an entry the mask comes back 0, so the class test fails whatever the variants are.
  FirstEntryOfCode(code, &mask, &entry_variant);
  const bool variant_matches = entry_variant == variant || entry_variant == kAnyVariant || variant == kAnyVariant;
  return (mask & flags) != 0 && variant_matches;
}

}  // namespace qz::recog
