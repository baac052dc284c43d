/*
 * Turns character codes into the class numbers of an n-gram model of order 1 to 3 and scores a
 * short run of classes as a cost. `LoadNgramModel` has to succeed first: it checks the chunk and
 * writes the header fields and table offsets into the record, while the tables stay in the chunk,
 * so record and data must be kept together. `MapCodeToClass` supplies the classes, `NgramScore`
 * picks the ones that matter and adjusts the cost, and `NgramLookup` searches the tables, backing
 * off to shorter histories where an entry is absent.
 */
#include "signing/recog/ngram_model.h"

#include "base/byte_io.h"
#include "signing/recog/recog.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

using namespace ngram;

// An entry's position is its class, counted from `kFirstSymbolClass`, so reordering or inserting
// codes would shift the classes against the model's tables. The last three stand for all digits,
// small letters and capitals, which `MapChinese` folds onto them.
constexpr uint16_t kSymbolCodes[] = {0x3001, 0x3002, 0xFF5E, 0x2018, 0x2019, 0x201C, 0x201D, 0x300A, 0x300B,
                                     0xFF01, 0xFF03, 0xFFE5, 0xFF05, 0xFF06, 0xFF07, 0xFF08, 0xFF09, 0xFF0A,
                                     0xFF0B, 0xFF0C, 0xFF0D, 0xFF0E, 0xFF0F, 0xFF1A, 0xFF1B, 0xFF1C, 0xFF1D,
                                     0xFF1E, 0xFF1F, 0xFF20, 0xFF3B, 0xFF3C, 0xFF3D, 0xFF40, 0xFF5B, 0xFF5C,
                                     0xFF5D, 0x2026, 0x00D7, 0x00B7, 0xFF10, 0xFF41, 0xFF21};
static_assert(sizeof(kSymbolCodes) / sizeof(kSymbolCodes[0]) == 43);

// Must stay in ascending order, because `HasExcludedClass` finds classes here by binary search.
constexpr uint16_t kExcludedClasses[] = {20905, 20917, 20920, 20921, 20923, 20928, 20929, 20930,
                                         20933, 20934, 20935, 20936, 20938, 20940, 20941, 20942};

struct KoreanSymbolTable {
  uint16_t classes[256];
};

// Characters without a class keep 0, which `MapKorean` reports as not mapped. The listed symbols
// take consecutive classes from 11529 in list order, so '.' is 11529 and '$' 11558; 11559 is left
// for U+2026.
constexpr KoreanSymbolTable MakeKoreanSymbolClasses() {
  KoreanSymbolTable table{};
  for (int c = 'A'; c <= 'Z'; ++c) table.classes[c] = 11527;
  for (int c = 'a'; c <= 'z'; ++c) table.classes[c] = 11527;
  for (int c = '0'; c <= '9'; ++c) table.classes[c] = 11528;
  constexpr uint8_t kSymbols[] = {'.', ',', ')', '(', '\'', '"', '-', 0xB7, '[', ']', '%', ':', '`',  '=', '/',
                                  '?', '~', '@', '!', '>',  '&', '|', '+',  '*', '<', '#', '_', 0xD7, ';', '$'};
  uint16_t next = 11529;
  for (uint8_t c : kSymbols) table.classes[c] = next++;
  table.classes[0xA3] = 11560;
  table.classes[0xA5] = 11561;
  table.classes[0xA7] = 11562;
  table.classes[0xBF] = 11563;
  return table;
}

// Read-only, so contexts share it without a lock.
constexpr KoreanSymbolTable kKoreanSymbolClasses = MakeKoreanSymbolClasses();
static_assert(kKoreanSymbolClasses.classes[static_cast<uint8_t>('$')] == 11558);

uint64_t Padded(uint64_t bytes) {
  return (bytes + 3) & ~uint64_t{3};
}
// Rounds the count up to even so that the next table starts on a 4-byte boundary: 3 entries take 8
// bytes.
uint64_t EvenU16Bytes(uint64_t count) {
  return 2 * (count + (count & 1));
}

// Clamped to 1..3, so a zeroed record acts as an order 1 model.
uint32_t Order(const uint8_t* record) {
  uint32_t n = base::LoadLe16(record + kOrder);
  return n < 1 ? 1 : (n > 3 ? 3 : n);
}
uint32_t TopClass(const uint8_t* record) {
  return base::LoadLe16(record + kTopClass);
}
// `level` is 2 or 3; single classes have no entry count, as their tables are sized by the top
// class.
uint32_t EntryCount(const uint8_t* record, int32_t level) {
  return base::LoadLe32(record + kEntryCounts + 4 * (level - 2));
}
const uint8_t* TableAt(const NgramModel& model, Table table) {
  return model.data + base::LoadLe32(model.record + kTableOffsets + 4 * table);
}

bool MapChinese(uint32_t code, uint16_t* model_class) {
  // Printable ASCII moves to its full-width form first, so 'A' (0x41) becomes 0xFF21 and shares
  // the lookups below. Space and control codes have no class.
  if (code < 0x7F) {
    if (code <= 0x20) return false;
    code += 0xFEE0;
  }
  if (code >= 0x4E00 && code <= 0x9FA5) {
    *model_class = static_cast<uint16_t>(code - 0x4DFF);
    return true;
  }
  if (code >= 0xFF10 && code <= 0xFF19) code = 0xFF10;
  if (code >= 0xFF21 && code <= 0xFF3A) code = 0xFF21;
  if (code >= 0xFF41 && code <= 0xFF5A) code = 0xFF41;
  for (uint32_t i = 0; i < sizeof(kSymbolCodes) / sizeof(kSymbolCodes[0]); ++i) {
    if (kSymbolCodes[i] == code) {
      *model_class = static_cast<uint16_t>(kFirstSymbolClass + i);
      return true;
    }
  }
  return false;
}

bool MapJapanese(uint32_t code, uint16_t* model_class) {
  // The two ranges join without a gap: 0x30FF gives 192 and 0x4E00 gives 193.
  if (code >= 0x3040 && code <= 0x30FF) {
    *model_class = static_cast<uint16_t>(code - 0x303F);
    return true;
  }
  if (code >= 0x4E00 && code <= 0x9FA5) {
    *model_class = static_cast<uint16_t>(code - 0x4D3F);
    return true;
  }
  return false;
}

bool MapKorean(uint32_t code, uint16_t* model_class) {
  uint32_t c = 0;
  // Each range continues where the one before ends: 1..249, 250..343, then 344..11526, just below
  // the letter class 11527.
  if (code >= 0x1100 && code <= 0x11F8) {
    c = code - 0x10FF;
  } else if (code >= 0x3130 && code <= 0x318D) {
    c = code - 0x3036;
  } else if (code >= 0xAC00 && code <= 0xD7AE) {
    // Adding 0x5558 and keeping 16 bits subtracts 0xAAA8: 0xAC00 becomes 0x158, which is 344.
    c = (code + 0x5558) & 0xFFFF;
  } else if (code <= 0xFF) {
    c = kKoreanSymbolClasses.classes[code];
  } else if (code == 0x2026) {
    c = 11559;
  } else if (code == 0x20AC) {
    c = 11564;
  } else if (code == 0xFFE6) {
    c = 11565;
  }
  *model_class = static_cast<uint16_t>(c);
  return c != 0;
}

int32_t Capped(int32_t cost) {
  return cost > 255 ? 255 : cost;
}

int32_t KoreanSymbolPenalty(uint16_t c) {
  switch (c) {
    case 11529:
    case 11530:
    case 11533:
    case 11536:
    case 11541:
    case 11552:
    case 11557:
    case 12685:
      return 100;
    case 11531:
    case 11532:
    case 11534:
    case 11535:
    case 11537:
    case 11538:
    case 11540:
    case 11543:
    case 11545:
    case 11547:
    case 11550:
    case 11555:
    case 11559:
      return 80;
    default:
      return 0;
  }
}

}  // namespace

// Walks the tables in their stored order, adding up sizes. The sums are 64-bit so that large entry
// counts in the header can't wrap before the caller compares `needed` with the chunk size. Tables
// that the order doesn't use keep offset 0.
bool LayOutNgramTables(const uint8_t* header, uint64_t offsets[kTableCount], uint64_t* needed) {
  uint32_t n = base::LoadLe16(header + kOrder);
  if (n < 1 || n > 3) return false;
  // One more than the top class, because the per-class tables also hold a slot for class 0.
  uint64_t classes = uint64_t{base::LoadLe16(header + kTopClass)} + 1;
  uint64_t entries[4] = {0, 0, base::LoadLe32(header + kEntryCounts), base::LoadLe32(header + kEntryCounts + 4)};
  for (uint32_t t = 0; t < kTableCount; ++t) offsets[t] = 0;
  uint64_t at = kHeaderSize;
  for (uint32_t k = 2; k <= n; ++k) {
    offsets[k == 2 ? kCodes2 : kCodes3] = at;
    at += EvenU16Bytes(entries[k]);
  }
  offsets[kUnusedBytes] = at;
  at += Padded(classes);
  for (uint32_t k = 2; k <= n; ++k) {
    offsets[k == 2 ? kCost2 : kCost3] = at;
    at += Padded(entries[k]);
  }
  offsets[kBackoff1] = at;
  at += Padded(classes);
  if (n == 3) {
    offsets[kBackoff2] = at;
    at += Padded(entries[2]);
  }
  offsets[kSucc1] = at;
  at += EvenU16Bytes(classes);
  if (n == 3) {
    offsets[kSucc2] = at;
    at += EvenU16Bytes(entries[2]);
  }
  constexpr Table kBreaks[] = {kBreaks1, kBreaks2, kBreaks3};
  for (uint32_t j = 1; j <= n; ++j) {
    offsets[kBreaks[j - 1]] = at;
    at += 4 * uint64_t{base::LoadLe16(header + kBreakCounts + 2 * (j - 1))};
  }
  offsets[kUnigramCost] = at;
  at += Padded(classes);
  offsets[kEndMarker] = at;
  *needed = at;
  return true;
}

bool LoadNgramModel(uint8_t* record, const uint8_t* data, uint32_t size) {
  // Cleared before any check, so a failed load leaves order 1 and top class 0, with which
  // `NgramLookup` answers 255 before touching a table.
  RecogFill(record, 0, kHeaderSize);
  if (size < kHeaderSize) return false;
  uint64_t offsets[kTableCount];
  uint64_t needed = 0;
  if (!LayOutNgramTables(data, offsets, &needed) || needed > size) return false;
  RecogMove(record, data, kTableOffsets);
  for (uint32_t t = 0; t < kTableCount; ++t) {
    // The cast loses nothing, since no offset exceeds `needed`, which fits in the 32-bit `size`.
    base::StoreLe32(record + kTableOffsets + 4 * t, static_cast<uint32_t>(offsets[t]));
  }
  return true;
}

bool MapCodeToClass(uint32_t code, uint32_t language, uint16_t* model_class) {
  *model_class = 0;
  bool found = false;
  switch (language) {
    case kRecogSimplifiedChinese:
    case kRecogTraditionalChinese:
      found = MapChinese(code, model_class);
      break;
    case kRecogJapanese:
      found = MapJapanese(code, model_class);
      break;
    case kRecogKorean:
      found = MapKorean(code, model_class);
      break;
    default:
      break;
  }
  if (!found) *model_class = 0;
  return found;
}

bool HasExcludedClass(const uint16_t* classes, int32_t count) {
  constexpr int32_t kExcludedCount = sizeof(kExcludedClasses) / sizeof(kExcludedClasses[0]);
  for (int32_t i = 0; i < count; ++i) {
    if (RecogBinarySearch(&classes[i], kExcludedClasses, kExcludedCount, 2, RecogCompareU16) >= 0) return true;
  }
  return false;
}

// Finds where the successors of `history` begin in the next level's entries. The table stores u16
// values, and each break after the first marks the history from which another 65000 is added. With
// breaks 0, 300, 700 and history 450, the search ends at r = 1, so a stored 120 means 65120.
// Breaks must ascend.
uint32_t SuccessorIndex(const NgramModel& model, uint32_t history, int32_t level) {
  const uint8_t* succ = TableAt(model, level == 1 ? kSucc1 : kSucc2);
  const uint8_t* breaks = TableAt(model, level == 1 ? kBreaks1 : kBreaks2);
  int32_t count = base::LoadLe16(model.record + kBreakCounts + 2 * (level - 1));
  uint32_t r = 0;
  if (count > 0) {
    if (history >= base::LoadLe32(breaks + 4 * (count - 1))) {
      r = static_cast<uint32_t>(count - 1);
    } else {
      int32_t lo = 0;
      int32_t hi = count - 1;
      while (hi - lo > 1) {
        int32_t mid = (lo + hi) / 2;
        if (base::LoadLe32(breaks + 4 * mid) > history) {
          hi = mid;
        } else {
          lo = mid;
        }
      }
      r = static_cast<uint32_t>(lo);
    }
  }
  return base::LoadLe16(succ + 2 * history) + 65000 * r;
}

// Cost of `classes[h]` after the h classes before it. Clamping the history keeps the front of
// `classes`, so callers must already point at the window they want, as `NgramScore` does.
int32_t NgramLookup(int32_t history, const uint16_t* classes, const NgramModel& model) {
  const uint8_t* record = model.record;
  uint32_t top = TopClass(record);
  int32_t h = RecogMin(history, static_cast<int32_t>(Order(record)) - 1);
  if (h <= 0) {
    uint32_t c = classes[0];
    if (c == 0 || c > top) return 255;
    int32_t cost = TableAt(model, kUnigramCost)[c];
    if (c >= kFirstSymbolClass && c <= 20945) cost += 40;
    return Capped(cost);
  }
  uint32_t idx[3] = {classes[0], 0, 0};
  int32_t found = 0;
  if (idx[0] <= top) {
    for (int32_t i = 1; i <= h; ++i) {
      uint32_t entries = EntryCount(record, i + 1);
      // The last history has no following one to mark the end of its range, which then runs to the
      // end of the entries.
      bool last_history = i == 1 ? idx[0] == top : idx[1] + 1 == EntryCount(record, 2);
      uint32_t first = SuccessorIndex(model, idx[i - 1], i);
      uint32_t end = last_history ? entries : SuccessorIndex(model, idx[i - 1] + 1, i);
      // Keeps a hit inside the cost and backoff tables, which are indexed by the same position.
      if (end > entries) end = entries;
      const uint8_t* codes = TableAt(model, i == 1 ? kCodes2 : kCodes3);
      int64_t lo = first;
      // Signed, so an empty range starting at 0 gives -1 here and the loop is skipped.
      int64_t hi = int64_t{end} - 1;
      bool hit = false;
      while (lo <= hi) {
        int64_t mid = lo + (hi - lo) / 2;
        uint16_t code = base::LoadLe16(codes + 2 * mid);
        if (classes[i] < code) {
          hi = mid - 1;
        } else if (classes[i] > code) {
          lo = mid + 1;
        } else {
          idx[i] = static_cast<uint32_t>(mid);
          hit = true;
          break;
        }
      }
      if (!hit) break;
      found = i;
    }
  }
  if (found == h) return TableAt(model, h == 1 ? kCost2 : kCost3)[idx[h]];
  // Drops the oldest class and retries. The backoff cost is added only if the history itself was
  // found: with h = 2, a unigram cost of 90, 20 from `kBackoff1` and 30 from `kBackoff2` give 140.
  int32_t cost = NgramLookup(h - 1, classes + 1, model);
  if (idx[0] <= top && found == h - 1) {
    cost += h == 1 ? TableAt(model, kBackoff1)[idx[0]] : TableAt(model, kBackoff2)[idx[1]];
  }
  return Capped(cost);
}

int32_t NgramScore(const NgramModel& model, const char16_t* text, const uint16_t* classes, int32_t count,
                   int32_t language) {
  if (HasExcludedClass(classes, count)) return kExcludedCost;
  int32_t n = static_cast<int32_t>(Order(model.record));
  // Only the last n classes count when there are more; otherwise the first class starts the
  // history. `count` must be at least 1, since `classes[0]` is read either way.
  int32_t cost = count > n ? NgramLookup(n - 1, classes + count - n, model) : NgramLookup(count - 1, classes, model);
  // Replaces the model's cost, though the additions below still apply. `text[2]` is read whatever
  // `count` is, so `text` needs three readable units.
  if (text[2] == 0x3001 || text[2] == 0x3002 || text[2] == 0x30FB) cost = 1;
  if (count >= 2 && classes[1] == kFullStopClass && classes[0] != kDigitClass) cost = Capped(cost + 100);
  if (language == kRecogKorean) {
    // Looks at the first classes of the run, not the last n scored above. The sum may pass 255
    // here and is capped on return.
    for (int32_t i = 0; i < RecogMin(count, n); ++i) {
      if (classes[i] >= kFirstKoreanSymbolClass) cost += 11 + KoreanSymbolPenalty(classes[i]);
    }
  }
  return Capped(cost);
}

}  // namespace qz::recog
