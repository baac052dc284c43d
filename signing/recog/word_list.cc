#include "signing/recog/word_list.h"

namespace qz::recog {
namespace {

constexpr int32_t kRoomStep = 20;
constexpr int32_t kLastGroup = kWordListGroupCount - 1;
constexpr uint16_t kLineFeed = 0x000A;

int32_t GroupEnd(const WordListGroups& groups, int32_t g) {
  return groups.starts[g] + groups.counts[g] * (g + 3);
}

// Moves the groups above `g` up by 20 units, from group g + 1 to the first
// group with more than 20 free units behind it (at most group 19). False
// when that group already reaches half the list.
bool MakeRoom(char16_t* list, int32_t size, WordListGroups* groups, int32_t g) {
  int32_t h = g + 1;
  while (h < kLastGroup && groups->starts[h + 1] - GroupEnd(*groups, h) <= kRoomStep) ++h;
  const int32_t end = GroupEnd(*groups, h);
  const int32_t from = groups->starts[g + 1];
  if (end >= size / 2 || from + kRoomStep > size) return false;
  for (int32_t i = end - 1; i >= from; --i) list[i + kRoomStep] = list[i];
  for (int32_t i = 0; i < kRoomStep; ++i) list[from + i] = 0;
  for (int32_t k = g + 1; k <= h; ++k) groups->starts[k] = static_cast<uint16_t>(groups->starts[k] + kRoomStep);
  return true;
}

}  // namespace

int32_t WordListAdd(char16_t* list, int32_t size, WordListGroups* groups, const char16_t* entry) {
  if (list == nullptr || groups == nullptr || entry == nullptr || size < kMinWordListUnits) return lexicon::kBadArgument;
  int32_t n = 0;
  while (n <= lexicon::kMaxStepCodes && entry[n] != 0) ++n;
  if (n < 2 || n > lexicon::kMaxStepCodes) return lexicon::kBadArgument;
  const int32_t g = n - 2;
  const int32_t unit = n + 1;
  int32_t index = groups->starts[g] + unit * groups->counts[g];
  if (index + unit >= groups->starts[g + 1]) {
    if (!MakeRoom(list, size, groups, g)) return lexicon::kNoRoom;
    index = groups->starts[g] + unit * groups->counts[g];
  }
  if (index + unit > size) return lexicon::kNoRoom;
  for (int32_t i = 0; i < n; ++i) list[index + i] = entry[i];
  list[index + n] = kLineFeed;
  ++groups->counts[g];
  return lexicon::kDone;
}

}  // namespace qz::recog
