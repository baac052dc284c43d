/*
 * Applies the model's post-processing tables to a candidate list and folds the resulting codes to
 * the case and width of the range. Validation checks bounds and divisors once, and the functions
 * that read the tables rely on it. The list functions rewrite the caller's arrays in place and,
 * where entries can drop out, return the new count, which replaces the old one for the next step.
 */
#include "signing/recog/post_processing.h"

#include "base/byte_io.h"
#include "signing/recog/support.h"
#include "signing/recog/template_classifier.h"

namespace qz::recog {
namespace {

using namespace post_field;

constexpr uint32_t kMarkTraditional = 1u << 30;
constexpr uint32_t kMarkSimplified = 1u << 29;
// A quarter of the range leaves room to add a 32-bit value to a saturated result, or subtract one,
// without overflow.
constexpr int64_t kSaturated = INT64_MAX / 4;

// Comparators for sorted little-endian image columns at any alignment; the
// key is stored little-endian too.
int CompareLeU16(const void* a, const void* b) {
  return static_cast<int>(base::LoadLe16(static_cast<const uint8_t*>(a))) -
         static_cast<int>(base::LoadLe16(static_cast<const uint8_t*>(b)));
}
int CompareLeU32(const void* a, const void* b) {
  // Two 32-bit keys can differ by more than an `int` holds, so they are compared, not subtracted
  // as the 16-bit keys are.
  uint32_t x = base::LoadLe32(static_cast<const uint8_t*>(a));
  uint32_t y = base::LoadLe32(static_cast<const uint8_t*>(b));
  return x > y ? 1 : (x == y ? 0 : -1);
}

// Lowest index of `code` among `count` sorted uint16 keys, or -1.
int32_t FindU16(const uint8_t* keys, int32_t count, uint32_t code) {
  // A wider code would be cut to 16 bits below and could match a wrong key.
  if (code > 0xFFFF || count <= 0) return -1;
  uint8_t key[2];
  base::StoreLe16(key, static_cast<uint16_t>(code));
  return RecogBinarySearch(key, keys, count, 2, CompareLeU16);
}

bool TableFits(const CharacterModel& model, uint32_t field, uint64_t bytes, uint64_t size) {
  return kModelHeaderSize + uint64_t{model.U32(field)} + bytes <= size;
}

bool DistanceClassesValid(const CharacterModel& model, uint64_t size) {
  if (!TableFits(model, kDistanceClassTable, 8, size)) return false;
  const uint8_t* table = model.Table(kDistanceClassTable);
  uint64_t classes = base::LoadLe32(table);
  uint64_t coded = base::LoadLe32(table + 4);
  // Each class takes 16 bytes, each coded character a 4-byte code and a 1-byte value: 3 classes
  // and 10 codes need 8 + 48 + 50 = 106 bytes. At least one class must exist, because the average
  // is limited to the last class.
  if (classes == 0 || !TableFits(model, kDistanceClassTable, 8 + 16 * classes + 5 * coded, size)) return false;
  for (uint64_t a = 0; a < classes; ++a) {
    const uint8_t* record = table + 8 + 16 * a;
    // `NormalizeDistances` divides by both numbers, by the second when it moves the origin.
    if (base::LoadLeI32(record + 4) == 0 || base::LoadLeI32(record + 12) == 0) return false;
  }
  return true;
}

// a x b / d, truncating; a product beyond 2^61 in magnitude answers 2^61
// with the result's sign, which lies outside every range the callers clamp
// or compare against.
int64_t MulDiv(int64_t a, int64_t b, int64_t d) {
  int64_t magnitude_a = a < 0 ? -a : a;
  int64_t magnitude_b = b < 0 ? -b : b;
  if (magnitude_b != 0 && magnitude_a > kSaturated / magnitude_b) {
    bool negative = ((a < 0) != (b < 0)) != (d < 0);
    return negative ? -kSaturated : kSaturated;
  }
  return a * b / d;
}

bool Contains(const uint32_t* candidates, int32_t count, uint32_t code) {
  for (int32_t i = 0; i < count; ++i) {
    if (CandidateIndex(candidates[i]) == code) return true;
  }
  return false;
}

uint32_t FullWidth(uint32_t code) {
  struct Pair {
    uint32_t from, to;
  };
  static constexpr Pair kSigns[] = {{0x00A2, 0xFFE0}, {0x00A3, 0xFFE1}, {0x00AC, 0xFFE2}, {0x00AF, 0xFFE3},
                                    {0x00A6, 0xFFE4}, {0x00A5, 0xFFE5}, {0x20A9, 0xFFE6}};
  // The printable ASCII run moves by a fixed distance, 0x41 to 0xFF21; the space is outside it and
  // has its own target.
  if (code >= 0x21 && code <= 0x7E) return code + 0xFEE0;
  if (code == 0x20) return 0x3000;
  for (const Pair& sign : kSigns) {
    if (sign.from == code) return sign.to;
  }
  return code;
}

}  // namespace

bool ValidatePostProcessingTables(const CharacterModel& model, uint64_t size) {
  if (!TableFits(model, kShapeClassTable, kShapeClassTableBytes, size)) return false;
  int64_t substitutions = model.I16(kSubstitutionCount);
  if (substitutions < 0) return false;
  if (substitutions > 0 && (!TableFits(model, kSubstitutionKeys, 2 * substitutions, size) ||
                            !TableFits(model, kSubstitutionValues, 2 * substitutions, size))) {
    return false;
  }
  // Offset 0 means no table. `ExpandVariants` and `NormalizeDistances` do not test for that, so
  // the caller must check the field first.
  if (model.U32(kVariantMap) != 0) {
    if (!TableFits(model, kVariantMap, 4, size)) return false;
    uint64_t entries = base::LoadLe32(model.Table(kVariantMap));
    if (!TableFits(model, kVariantMap, 4 + 4 * entries, size)) return false;
  }
  return model.U32(kDistanceClassTable) == 0 || DistanceClassesValid(model, size);
}

uint16_t ShapeClassCode(const CharacterModel& model, int32_t shape_class, int32_t j) {
  // Class 3 is row 0. Class 5 with `j` = 9 reads bytes 58 and 59, the last of the 60.
  const uint8_t* row = model.Table(kShapeClassTable) + 20 * (shape_class - 3);
  return static_cast<uint16_t>(base::LoadLe16(row + 2 * j) ^ kShapeClassMask);
}

uint32_t SubstituteCode(const CharacterModel& model, uint32_t code) {
  int32_t at = FindU16(model.Table(kSubstitutionKeys), model.I16(kSubstitutionCount), code);
  return at < 0 ? code : base::LoadLe16(model.Table(kSubstitutionValues) + 2 * at);
}

int32_t ExpandVariants(const CharacterModel& model, uint32_t* candidates, const uint32_t* marks, int32_t count) {
  const uint8_t* map = model.Table(kVariantMap);
  const int64_t entries = base::LoadLe32(map);
  const uint8_t* keys = map + 4;
  const uint8_t* values = keys + 2 * entries;
  const int32_t searchable = static_cast<int32_t>(entries > INT32_MAX ? INT32_MAX : entries);
  // One candidate can yield several, so the results are built apart from the list still being
  // read. The caller's array needs room for all 32.
  uint32_t results[kMaxRecognizerCandidates];
  int32_t n = 0;
  for (int32_t i = 0; i < count && n < kMaxRecognizerCandidates; ++i) {
    const uint32_t code = CandidateIndex(candidates[i]);
    const uint32_t distance = CandidateDistance(candidates[i]);
    auto append_new = [&](uint32_t produced) {
      if (n < kMaxRecognizerCandidates && !Contains(results, n, produced))
        results[n++] = MakeCandidate(produced, distance);
    };
    if ((marks[i] & kMarkTraditional) != 0) {
      int32_t at = FindU16(keys, searchable, code);
      // Equal keys lie side by side, so the walk from the lowest one finds each value of the code.
      for (int64_t j = at; at >= 0 && j < entries && base::LoadLe16(keys + 2 * j) == code; ++j) {
        append_new(base::LoadLe16(values + 2 * j));
      }
    } else if ((marks[i] & kMarkSimplified) != 0) {
      // Only the keys are sorted, so a search by value has to walk the whole map.
      for (int64_t j = 0; j < entries; ++j) {
        if (base::LoadLe16(values + 2 * j) == code) append_new(base::LoadLe16(keys + 2 * j));
      }
    } else {
      results[n++] = candidates[i];
    }
  }
  for (int32_t i = 0; i < n; ++i) candidates[i] = results[i];
  return n;
}

int32_t DedupeCodes(uint32_t* candidates, int32_t count) {
  if (count <= 0) return 0;
  // The first candidate stays even when its code would fail the test below, so a non-empty list
  // never becomes empty.
  int32_t kept = 1;
  for (int32_t i = 1; i < count; ++i) {
    uint32_t code = CandidateIndex(candidates[i]);
    if (code <= 0x20 || code == 0x3005 || Contains(candidates, kept, code)) continue;
    candidates[kept++] = candidates[i];
  }
  return kept;
}

void NormalizeDistances(const CharacterModel& model, uint32_t* candidates, int32_t count) {
  if (count <= 0) return;
  const uint8_t* table = model.Table(kDistanceClassTable);
  const int64_t classes = base::LoadLe32(table);
  const int64_t coded = base::LoadLe32(table + 4);
  const uint8_t* codes = table + 8 + 16 * classes;
  const uint8_t* values = codes + 4 * coded;
  const int32_t number = RecogMin(count, 4);
  int64_t sum = 0;
  for (int32_t i = 0; i < number; ++i) {
    uint8_t key[4];
    base::StoreLe32(key, CandidateIndex(candidates[i]));
    int32_t at =
        RecogBinarySearch(key, codes, static_cast<int32_t>(coded > INT32_MAX ? INT32_MAX : coded), 4, CompareLeU32);
    // A code missing from the table counts as 0, which the clamp raises to 2.
    sum += RecogClamp(at < 0 ? 0 : values[at], 70, 2);
  }
  // With four codes 1 is added, so a sum of 11 gives 3 and 10 gives 2; with fewer codes the
  // average is cut down.
  int64_t v = (sum + number / 4) / number;
  if (v >= classes) v = classes - 1;
  const uint8_t* record = table + 8 + 16 * v;
  int64_t c = base::LoadLeI32(record);
  const int64_t d = base::LoadLeI32(record + 4);
  const int64_t e = base::LoadLeI32(record + 8);
  const int64_t f = base::LoadLeI32(record + 12);
  const int64_t top = CandidateDistance(candidates[0]);
  // In classes below 13 the best candidate is kept from mapping below 29000. With c 1000, d 200, e
  // 30000, f 400 and a best distance of 400 the result would be 28800; c moves to 900, the best
  // lands on 29000, and the slope stays.
  if (v < 13 && e + MulDiv(top - c, f, d) < 29000) c = top - MulDiv(29000 - e, d, f);
  for (int32_t i = 0; i < count; ++i) {
    int64_t distance = e + MulDiv(CandidateDistance(candidates[i]) - c, f, d);
    distance = distance < 0 ? 0 : (distance > 65535 ? 65535 : distance);
    candidates[i] = MakeCandidate(CandidateIndex(candidates[i]), static_cast<uint32_t>(distance));
  }
}

int32_t FoldCaseAndWidth(const CharacterModel& model, uint32_t range_flags, uint32_t variant_selector, uint8_t* codes,
                         uint8_t* distances, int32_t n) {
  const bool upper = model.FirstEntryMatches('C', range_flags, variant_selector);
  const bool lower = !upper && model.FirstEntryMatches('c', range_flags, variant_selector);
  const bool full_width = model.FirstEntryMatches(0xFF26, range_flags, variant_selector);
  for (int32_t i = 0; i < n; ++i) {
    uint32_t code = base::LoadLe32(codes + 4 * i);
    if (upper && code >= 'a' && code <= 'z') code -= 32;
    if (lower && code >= 'A' && code <= 'Z') code += 32;
    // Width comes after case, because the case tests know only ASCII letters: for upper case and
    // full width, 0x61 becomes 0x41 and then 0xFF21.
    if (full_width) code = FullWidth(code);
    base::StoreLe32(codes + 4 * i, code);
  }
  // Folding can make two codes equal, as with a and A; the earlier slot stays and keeps its
  // distance.
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t code = base::LoadLe32(codes + 4 * i);
    bool repeated = false;
    for (int32_t k = 0; k < kept && !repeated; ++k) repeated = base::LoadLe32(codes + 4 * k) == code;
    if (repeated) continue;
    base::StoreLe32(codes + 4 * kept, code);
    base::StoreLe32(distances + 4 * kept, base::LoadLe32(distances + 4 * i));
    ++kept;
  }
  for (int32_t i = kept; i < n; ++i) {
    base::StoreLe32(codes + 4 * i, 0);
    base::StoreLe32(distances + 4 * i, 0);
  }
  return kept;
}

}  // namespace qz::recog
