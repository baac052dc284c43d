/*
 * Finds the character templates closest to one character's features. TransformFeatures projects
 * the raw features in place into a query of one byte per dimension. SearchTemplates then builds a
 * candidate list behind that query in the same buffer, so the transform has to run first.
 * Candidates come from the best clusters, from directly listed groups or from both, and are scored
 * on the first dimensions, then alternately pruned and scored on further ones. Byte and nibble
 * models finish with exact squared distances, while product-quantised models use their accumulated
 * table distances. ClassifyTemplates copies the winners out of the buffer.
 */
#include "signing/recog/template_classifier.h"

#include "base/byte_io.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

using namespace model_field;

// Largest distance that fits the upper 16 bits of a candidate; the lower 16 hold the template or
// cluster index.
constexpr uint32_t kMaxDistance = 65535;
constexpr int32_t kDirectTemplateCap = 1024;
// Size of the mark array that DedupeCandidates keeps on the stack. Marking needs a count below
// this, so 127 entries is the longest list that gets marks.
constexpr int32_t kMarkedListLimit = 128;
constexpr int32_t kScriptPairs = 64;
// Mark bits lie above the 16-bit index, so a mark and the index it belongs to share one word.
constexpr uint32_t kMarkTraditional = 1u << 30;
constexpr uint32_t kMarkSimplified = 1u << 29;
constexpr int kCentroidBytes = 16;
// Up to this many entries SortCandidates inserts directly. Both of its paths order by the whole
// 32-bit value, so the limit affects speed and not the result.
constexpr int32_t kInsertionSortLimit = 64;

enum class Metric { kByte, kNibble, kProductQuantised };

// Codes are stored as one 16-bit little-endian value per template, so template 5 has its code at
// byte 10 of the table.
uint16_t TemplateCode(const CharacterModel& model, TemplateCandidate c) {
  return base::LoadLe16(model.Table(kTemplateCodes) + 2 * CandidateIndex(c));
}

uint32_t Saturate(uint32_t v) {
  return v > kMaxDistance ? kMaxDistance : v;
}

// Adds in 32 bits and caps before shifting back, so a large distance cannot wrap round to a small
// one. Distance 65000 plus 1000 becomes 65535, and the index in the low half stays as it was.
TemplateCandidate AddDistance(TemplateCandidate c, uint32_t add) {
  uint32_t sum = (c >> 16) + add;
  return (sum < kMaxDistance ? sum : kMaxDistance) << 16 | (c & 0xFFFF);
}

int32_t Magnitude(int32_t v) {
  return v < 0 ? -v : v;
}

// Describes one of the model's group tables: where its columns start, where its group count is,
// whether its groups carry cluster columns, and which mask rule MaskPasses applies. Lists A and B
// are direct, C and D clustered; B and D require all mask bits.
struct GroupList {
  uint32_t first_field;
  uint32_t count_field;
  bool clustered;
  bool all_bits;
};
constexpr GroupList kListA = {kGroupListA, kGroupCountA, false, false};
constexpr GroupList kListB = {kGroupListB, kGroupCountB, false, true};
constexpr GroupList kListC = {kGroupListC, kGroupCountC, true, false};
constexpr GroupList kListD = {kGroupListD, kGroupCountD, true, true};
constexpr GroupList kAllLists[4] = {kListA, kListB, kListC, kListD};

// One row of a group table. The cluster members stay zero for groups from a direct list.
struct Group {
  uint32_t mask, variant, first_cluster, cluster_count, first_template, template_count;
};

// Tables are stored by column: consecutive 4-byte fields each locate an array of 32-bit values
// indexed by group. The template columns come third and fourth in a direct list but fifth and
// sixth in a clustered one, because the cluster columns precede them.
Group ReadGroup(const CharacterModel& model, const GroupList& list, int32_t g) {
  auto column = [&](int c) { return base::LoadLe32(model.Table(list.first_field + 4 * c) + 4 * g); };
  Group group{column(0), column(1), 0, 0, 0, 0};
  if (list.clustered) {
    group.first_cluster = column(2);
    group.cluster_count = column(3);
    group.first_template = column(4);
    group.template_count = column(5);
  } else {
    group.first_template = column(2);
    group.template_count = column(3);
  }
  return group;
}

// With group mask 6 and range 2, an any-bit list passes because one bit is shared, while an
// all-bits list fails because bit 4 is missing. An empty group mask fails under both rules; the
// all-bits rule needs the explicit zero test for that.
bool MaskPasses(const GroupList& list, uint32_t group_mask, uint32_t range) {
  if (list.all_bits) return group_mask != 0 && (group_mask & range) == group_mask;
  return (group_mask & range) != 0;
}

// Visits groups in table order. Callers append candidates in that order, and pruning leaves ties
// according to position, so changing the order can change which equal candidates survive.
template <typename Visit>
void ForEachAllowedGroup(const CharacterModel& model, const GroupList& list, uint32_t range, uint32_t selector,
                         Visit visit) {
  int32_t count = model.I16(list.count_field);
  for (int32_t g = 0; g < count; ++g) {
    Group group = ReadGroup(model, list, g);
    if (MaskPasses(list, group.mask, range) && VariantMatches(selector, group.variant)) visit(group);
  }
}

// The per-search state: the model's shape and the places in the buffer.
class Search {
 public:
  // Expects `buffer` to hold the output of TransformFeatures: n query bytes followed by n / 2
  // packed nibble bytes. It stores pointers into the buffer and a reference to the model, so both
  // must outlive the search.
  Search(const CharacterModel& model, uint8_t* buffer) : model_(model), query_(buffer) {
    uint8_t flags = model.U8(kTransformFlags);
    int metric = flags & 0x0C;
    // Bits 2 and 3 of the flags choose the metric: 4 is nibble, 8 is product-quantised, and both 0
    // and 12 fall back to byte.
    metric_ = metric == 4 ? Metric::kNibble : metric == 8 ? Metric::kProductQuantised : Metric::kByte;
    n_ = model.I16(kProjectedDimensions);
    columns_ = model.U32(kColumnCount);
    // With a non-zero count, templates reach their data column through a 16-bit map; otherwise the
    // template index is the column.
    mapped_ = model.I32(kMappedTemplateCount) != 0;
    nibbles_ = buffer + n_;
    data_ = model.Table(kTemplateData);
    map_ = model.Table(kColumnMap);
    if (metric_ == Metric::kProductQuantised) subvectors_ = base::LoadLe32(model.Table(kMetricTable));
    if (model.U8(kStoredSquares) == 2) stored_squares_ = model.Table(kSquareTable);
  }

  // Bytes reserved between the nibbles and the candidate list. They move the list's start and so
  // its capacity, which decides when candidates are pruned; a different size can therefore change
  // results.
  int32_t ScratchBytes() const {
    return metric_ == Metric::kNibble ? 256 : metric_ == Metric::kProductQuantised ? 1536 : 512;
  }
  // The list starts on a multiple of 4 after query, nibbles and reserve. With 64 dimensions and
  // the byte metric that is 64 + 32 + 512 = 608.
  int32_t CandidateOffset() const { return RecogRoundUp4(n_ + n_ / 2 + ScratchBytes()); }
  Metric metric() const { return metric_; }
  uint8_t Query(int32_t i) const { return query_[i]; }

  uint16_t CodeOf(TemplateCandidate c) const { return TemplateCode(model_, c); }

  // Adds the distance over units [from, to) to every candidate. The terms
  // are never negative, so summing each candidate's terms and saturating
  // once gives what saturating after every unit gives.
  void AddStage(TemplateCandidate* list, int32_t count, int32_t from, int32_t to) {
    if (count <= 0 || from >= to) return;
    // This metric needs a fresh lookup table for every unit, so it walks the whole list unit by
    // unit instead of working in chunks.
    if (metric_ == Metric::kProductQuantised) {
      AddSubvectorStage(list, count, from, to);
      return;
    }
    for (int32_t base = 0; base < count; base += kChunk) {
      TemplateCandidate* chunk = list + base;
      int32_t length = RecogMin(kChunk, count - base);
      uint32_t columns[kChunk];
      uint32_t sums[kChunk];
      ReadColumns(chunk, length, columns, sums);
      if (metric_ == Metric::kByte) {
        AddByteUnits(columns, sums, length, from, to);
      } else {
        // A unit here is a pair of dimensions packed in one byte. Template byte 0x73 against query
        // byte 0x5A adds |7 - 5| + |3 - 10| = 9.
        for (int32_t u = from; u < to; ++u) {
          const uint8_t* row = Row(u);
          int32_t high = nibbles_[u] >> 4;
          int32_t low = nibbles_[u] & 15;
          for (int32_t i = 0; i < length; ++i) {
            int32_t x = row[columns[i]];
            sums[i] += static_cast<uint32_t>(Magnitude((x >> 4) - high) + Magnitude((x & 15) - low));
          }
        }
      }
      for (int32_t i = 0; i < length; ++i) chunk[i] = AddDistance(chunk[i], sums[i]);
    }
  }

  // Stage 1 of entries that all have distance 0: runs of consecutive
  // templates (as the groups append them) read consecutive row bytes, and
  // the sum cannot saturate, so the byte metric sums whole blocks of a run
  // in 16 bits.
  void AddFirstStage(TemplateCandidate* list, int32_t count, int32_t to) {
    // 65535 / 255 is 257, and 257 terms of 255 make exactly 65535, the most a distance can hold.
    // Longer stages, mapped columns, which need not be consecutive, and other metrics take the
    // general path.
    if (metric_ != Metric::kByte || mapped_ || to > static_cast<int32_t>(kMaxDistance / 255)) {
      AddStage(list, count, 0, to);
      return;
    }
    int32_t start = 0;
    while (start < count) {
      // Finds the longest run of consecutive indices from `start`. Indices 40 to 139 followed by
      // 500 give a run of 100, handled as one block of 64 and 36 single entries, and then a run of
      // 1.
      uint32_t first = CandidateIndex(list[start]);
      int32_t end = start + 1;
      while (end < count && CandidateIndex(list[end]) == first + static_cast<uint32_t>(end - start)) ++end;
      int32_t done = start;
      for (; end - done >= kRunBlock; done += kRunBlock) {
        AddRunBlock(list + done, first + static_cast<uint32_t>(done - start), to);
      }
      for (; done < end; ++done) {
        uint32_t column = first + static_cast<uint32_t>(done - start);
        uint32_t sum = 0;
        for (int32_t u = 0; u < to; ++u) sum += static_cast<uint32_t>(Magnitude(Row(u)[column] - query_[u]));
        list[done] += sum << 16;
      }
      start = end;
    }
  }

  // Replaces the distances of `list` by the exact squared distance over all
  // dimensions, saturated (once, as in `AddStage`). Works a chunk of
  // entries at a time, unit by unit (four byte rows per pass), so that each
  // template row is read once per chunk.
  void SetExactDistances(TemplateCandidate* list, int32_t count) const {
    const uint8_t* values = model_.Table(kMetricValues);
    for (int32_t base = 0; base < count; base += kChunk) {
      TemplateCandidate* chunk = list + base;
      int32_t length = RecogMin(kChunk, count - base);
      uint32_t columns[kChunk];
      uint32_t sums[kChunk];
      ReadColumns(chunk, length, columns, sums);
      if (metric_ == Metric::kNibble) {
        for (int32_t u = 0; u < n_ / 2; ++u) {
          const uint8_t* row = Row(u);
          // Each unit has 32 reconstruction values: 16 for the code in the high nibble, then 16
          // for the low one. The unpacked query bytes are compared with these values, so the query
          // loses no precision to its own nibble codes.
          const uint8_t* high = values + 32 * u;
          const uint8_t* low = high + 16;
          int32_t first = query_[2 * u];
          int32_t second = query_[2 * u + 1];
          for (int32_t i = 0; i < length; ++i) {
            uint8_t byte = row[columns[i]];
            sums[i] += Square(first - high[byte >> 4]) + Square(second - low[byte & 15]);
          }
        }
      } else if (stored_squares_ != nullptr) {
        for (int32_t u = 0; u < n_; ++u) {
          const uint8_t* row = Row(u);
          // The table holds squares for differences from -256 up, with zero at entry 256. Moving
          // the start by the query byte lets the template byte index it directly: query 10 and
          // template 7 read entry 253, the square of -3.
          const uint8_t* squares = stored_squares_ + 2 * (256 - query_[u]);
          for (int32_t i = 0; i < length; ++i) sums[i] += base::LoadLe16(squares + 2 * row[columns[i]]);
        }
      } else {
        int32_t u = 0;
        for (; u + 4 <= n_; u += 4) {
          const uint8_t* r0 = Row(u);
          const uint8_t* r1 = r0 + columns_;
          const uint8_t* r2 = r1 + columns_;
          const uint8_t* r3 = r2 + columns_;
          int32_t q0 = query_[u], q1 = query_[u + 1], q2 = query_[u + 2], q3 = query_[u + 3];
          for (int32_t i = 0; i < length; ++i) {
            uint32_t c = columns[i];
            int32_t d0 = r0[c] - q0, d1 = r1[c] - q1, d2 = r2[c] - q2, d3 = r3[c] - q3;
            sums[i] += static_cast<uint32_t>(d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3);
          }
        }
        for (; u < n_; ++u) {
          const uint8_t* row = Row(u);
          int32_t q = query_[u];
          for (int32_t i = 0; i < length; ++i) {
            int32_t d = row[columns[i]] - q;
            sums[i] += static_cast<uint32_t>(d * d);
          }
        }
      }
      // Entries are rewritten in place, so the list must be sorted again before its order means
      // anything.
      for (int32_t i = 0; i < length; ++i) chunk[i] = MakeCandidate(CandidateIndex(chunk[i]), Saturate(sums[i]));
    }
  }

 private:
  // Bounds the column and sum arrays on the stack, so longer lists are processed in pieces of this
  // size.
  static constexpr int32_t kChunk = 256;
  static constexpr int32_t kRunBlock = 64;

  // Data is stored as one row per unit with one byte per column. The product is taken in 64 bits
  // because unit times column count may exceed 32.
  const uint8_t* Row(int32_t u) const { return data_ + static_cast<uint64_t>(u) * columns_; }

  // The column of each entry, and a cleared sum for it.
  void ReadColumns(const TemplateCandidate* chunk, int32_t length, uint32_t* columns, uint32_t* sums) const {
    for (int32_t i = 0; i < length; ++i) {
      uint32_t index = CandidateIndex(chunk[i]);
      columns[i] = mapped_ ? base::LoadLe16(map_ + 2 * index) : index;
      sums[i] = 0;
    }
  }

  // Adds |template byte - query byte| over units [from, to) to the sums of
  // the given columns, four rows per pass over the columns.
  void AddByteUnits(const uint32_t* columns, uint32_t* sums, int32_t length, int32_t from, int32_t to) const {
    int32_t u = from;
    for (; u + 4 <= to; u += 4) {
      const uint8_t* r0 = Row(u);
      const uint8_t* r1 = r0 + columns_;
      const uint8_t* r2 = r1 + columns_;
      const uint8_t* r3 = r2 + columns_;
      int32_t q0 = query_[u], q1 = query_[u + 1], q2 = query_[u + 2], q3 = query_[u + 3];
      for (int32_t i = 0; i < length; ++i) {
        uint32_t c = columns[i];
        sums[i] += static_cast<uint32_t>(Magnitude(r0[c] - q0) + Magnitude(r1[c] - q1) + Magnitude(r2[c] - q2) +
                                         Magnitude(r3[c] - q3));
      }
    }
    for (; u < to; ++u) {
      const uint8_t* row = Row(u);
      int32_t q = query_[u];
      for (int32_t i = 0; i < length; ++i) sums[i] += static_cast<uint32_t>(Magnitude(row[columns[i]] - q));
    }
  }

  // Stage 1 of `kRunBlock` consecutive templates from column `first`: sums
  // at most 257 terms of at most 255, so 16 bits hold them.
  void AddRunBlock(TemplateCandidate* block, uint32_t first, int32_t to) const {
    uint16_t sums[kRunBlock] = {};
    for (int32_t u = 0; u < to; ++u) {
      const uint8_t* row = Row(u) + first;
      int32_t q = query_[u];
      for (int32_t i = 0; i < kRunBlock; ++i) sums[i] = static_cast<uint16_t>(sums[i] + Magnitude(row[i] - q));
    }
    for (int32_t i = 0; i < kRunBlock; ++i) block[i] += uint32_t{sums[i]} << 16;
  }

  // The product-quantised stage, one distance table per subvector.
  void AddSubvectorStage(TemplateCandidate* list, int32_t count, int32_t from, int32_t to) {
    // The member table holds one subvector's distances at a time, so the whole list is finished
    // for a unit before the next unit overwrites it.
    for (int32_t u = from; u < to; ++u) {
      const uint8_t* row = Row(u);
      BuildSubvectorTable(u);
      for (int32_t i = 0; i < count; ++i) {
        uint32_t index = CandidateIndex(list[i]);
        uint32_t column = mapped_ ? base::LoadLe16(map_ + 2 * index) : index;
        list[i] = AddDistance(list[i], unit_table_[row[column]]);
      }
    }
  }

  // Differences of two bytes run from -255 to 255 and so read entries 1 to 511 of the stored
  // table.
  uint32_t Square(int32_t d) const {
    if (stored_squares_ != nullptr) return base::LoadLe16(stored_squares_ + 2 * (256 + d));
    return static_cast<uint32_t>(d * d);
  }

  // Fills `unit_table_` with the squared distance from the query's part for subvector `u` to each
  // of its codewords, so that scoring a template takes one lookup per unit.
  void BuildSubvectorTable(int32_t u) {
    const uint8_t* table = model_.Table(kMetricTable);
    // The table starts with a 4-byte subvector count, followed by one dimension byte per subvector
    // and then one 16-bit codeword count per subvector.
    const uint8_t* dims = table + 4;
    const uint8_t* words = dims + subvectors_;
    const uint8_t* codebook = model_.Table(kMetricValues);
    int32_t query_offset = 0;
    // Subvectors differ in size, so their offsets are found by summing the earlier ones. If
    // subvectors 0 and 1 each have 4 dimensions and 256 codewords, subvector 2 starts at query
    // byte 8 and codebook byte 2048.
    for (int32_t s = 0; s < u; ++s) {
      query_offset += dims[s];
      codebook += dims[s] * base::LoadLeI16(words + 2 * s);
    }
    int32_t d = dims[u];
    int32_t count = base::LoadLeI16(words + 2 * u);
    // Codes beyond the codeword count keep the largest distance, so a template that uses one ranks
    // last.
    for (int32_t c = 0; c < 256; ++c) unit_table_[c] = kMaxDistance;
    for (int32_t c = 0; c < count; ++c) {
      uint32_t sum = 0;
      for (int32_t j = 0; j < d; ++j) {
        // Codewords are stored by dimension: all values of the first dimension come first, which
        // is why `j` is scaled by `count`.
        sum = Saturate(sum + Square(query_[query_offset + j] - codebook[j * count + c]));
      }
      unit_table_[c] = static_cast<uint16_t>(sum);
    }
  }

  const CharacterModel& model_;
  const uint8_t* query_;
  const uint8_t* nibbles_;
  Metric metric_;
  int32_t n_;
  uint32_t columns_;
  bool mapped_;
  uint32_t subvectors_ = 0;
  const uint8_t* stored_squares_ = nullptr;
  const uint8_t* data_;
  const uint8_t* map_;
  uint16_t unit_table_[256];
};

// Picks the pruning level from how many templates the allowed groups hold. A clustered search
// counts lists C and D, any other counts A and B. The first of three ascending tests whose
// threshold exceeds the count wins, and level 3 takes the rest. A count equal to a threshold moves
// on to the next level.
int Level(const CharacterModel& model, uint32_t range, uint32_t selector, bool clustered) {
  int64_t templates = 0;
  auto add = [&](const Group& g) { templates += g.template_count; };
  if (clustered) {
    ForEachAllowedGroup(model, kListC, range, selector, add);
    ForEachAllowedGroup(model, kListD, range, selector, add);
  } else {
    ForEachAllowedGroup(model, kListA, range, selector, add);
    ForEachAllowedGroup(model, kListB, range, selector, add);
  }
  for (int level = 0; level < 3; ++level) {
    if (templates < model.I16(kLevelThresholds + 2 * (level + 1))) return level;
  }
  return 3;
}

// Drops control characters, the space and U+3005, the ideographic iteration mark.
bool IsDroppedCode(uint16_t code) {
  return code <= 0x20 || code == 0x3005;
}

// Inserts the sorted block that follows `collected` entries into them by
// distance, a block entry before collected entries of equal distance, then
// drops later entries with dropped codes. Returns the merged count.
int32_t MergeCandidates(const Search& search, TemplateCandidate* list, int32_t collected, int32_t block) {
  // Both parts are sorted, so the insertion point only moves forward. Collected distances 10, 30
  // and block distances 10, 20 give 10 (block), 10, 20, 30.
  int32_t position = 0;
  for (int32_t j = 0; j < block; ++j) {
    int32_t end = collected + j;
    TemplateCandidate entry = list[end];
    while (position < end && CandidateDistance(list[position]) < CandidateDistance(entry)) ++position;
    // Opens a gap by shifting entries one place over the slot of `entry`, which has already been
    // copied out. The ranges overlap, so the copy must handle that.
    RecogMove(list + position + 1, list + position, 4 * (end - position));
    list[position++] = entry;
  }
  int32_t merged = collected + block;
  int32_t kept = merged > 0 ? 1 : 0;
  // Starts at 1: the nearest entry stays whatever its code is.
  for (int32_t i = 1; i < merged; ++i) {
    if (!IsDroppedCode(search.CodeOf(list[i]))) list[kept++] = list[i];
  }
  return kept;
}

// The best clusters of the allowed clustered groups, expanded into their
// templates with the stage-1 distance; the best of those are kept. Returns
// the count left at the start of `list`.
int32_t CoarseSearch(const CharacterModel& model, Search& search, TemplateCandidate* list, int32_t capacity,
                     uint32_t range, uint32_t selector, int level, int32_t stage1_end) {
  // At most half the list, so that after a prune there is room for further clusters.
  int32_t keep = RecogClamp(model.I16(kClusterKeep + 2 * level), capacity / 2, 0);
  const uint8_t* centroids = model.Table(kClusterCentroids);
  int32_t count = 0;
  auto add_clusters = [&](const Group& g) {
    for (uint32_t c = g.first_cluster; c < g.first_cluster + g.cluster_count; ++c) {
      // The array is full, so the best `keep` clusters stay and the scan continues behind them.
      // This holds the number of clusters independent of the list's capacity.
      if (count == capacity) {
        SelectSmallest(list, keep, count);
        count = keep;
      }
      uint32_t distance = 0;
      // Compares the centroid with the first 16 query bytes. The sum is at most 16 * 255 = 4080,
      // well within 16 bits.
      for (int b = 0; b < kCentroidBytes; ++b) {
        distance += static_cast<uint32_t>(Magnitude(centroids[kCentroidBytes * c + b] - search.Query(b)));
      }
      list[count++] = MakeCandidate(c, distance);
    }
  };
  ForEachAllowedGroup(model, kListC, range, selector, add_clusters);
  ForEachAllowedGroup(model, kListD, range, selector, add_clusters);
  if (count > keep) {
    SelectSmallest(list, keep, count);
    count = keep;
  }
  int64_t direct = 0;
  auto add_direct = [&](const Group& g) { direct += g.template_count; };
  ForEachAllowedGroup(model, kListA, range, selector, add_direct);
  ForEachAllowedGroup(model, kListB, range, selector, add_direct);
  // Room to leave for the direct groups that AddDirectGroups appends later. The count is 64-bit
  // because it sums 32-bit values over many groups.
  int32_t reserved = static_cast<int32_t>(direct < kDirectTemplateCap ? direct : kDirectTemplateCap);
  reserved = RecogMin(reserved, capacity / 2);

  // Sorting puts the nearest clusters first, so when space runs out it is the farther ones that go
  // unexpanded.
  SortCandidates(list, count);
  int32_t clusters = count;
  // The clusters are parked at the end of the array while their templates fill it from the front.
  TemplateCandidate* kept = list + capacity - clusters;
  RecogMove(kept, list, 4 * clusters);
  const uint8_t* first_templates = model.Table(kClusterFirstTemplate);
  const uint8_t* template_counts = model.Table(kClusterTemplateCount);
  int32_t total = 0;
  for (int32_t k = 0; k < clusters; ++k) {
    uint32_t cluster = CandidateIndex(kept[k]);
    uint32_t first = base::LoadLe32(first_templates + 4 * cluster);
    int32_t templates = template_counts[cluster];
    // Stops before the templates can reach the parked clusters. Expansion ends at the first
    // cluster that does not fit, even if a later, smaller one would.
    if (total + templates >= capacity - clusters) break;
    for (int32_t t = 0; t < templates; ++t) list[total++] = MakeCandidate(first + t, 0);
  }
  search.AddFirstStage(list, total, stage1_end);
  // With capacity 2000, 50 clusters and 3000 direct templates, `reserved` is min(1024, 1000) =
  // 1000, so at most 1000 expanded templates stay.
  int32_t survivors = capacity - RecogMax(clusters, reserved);
  if (total > survivors) {
    SelectSmallest(list, survivors, total);
    total = survivors;
  }
  return total;
}

// Appends every template of the allowed direct groups, computing stage-1
// distances in batches and keeping the best half whenever the array fills.
int32_t AddDirectGroups(const CharacterModel& model, Search& search, TemplateCandidate* list, int32_t count,
                        int32_t capacity, uint32_t range, uint32_t selector, int32_t stage1_end) {
  // Entries before `batch_start` already have their stage-1 distance; those from it on still have
  // 0. Scoring an entry twice would double its distance, and pruning an unscored one would favour
  // it.
  int32_t batch_start = count;
  auto append = [&](const Group& g) {
    uint32_t t = g.first_template;
    uint32_t end = g.first_template + g.template_count;
    while (t < end) {
      // The pending batch is scored before pruning so that all entries compare on the same units.
      // `batch_start` then moves past the survivors.
      if (count == capacity) {
        search.AddFirstStage(list + batch_start, count - batch_start, stage1_end);
        SelectSmallest(list, capacity / 2, count);
        count = capacity / 2;
        batch_start = count;
      }
      int32_t room = capacity - count;
      // Takes what fits. For templates 100 to 1099 with room for 600, it appends 600, prunes, then
      // goes on from 700.
      int32_t run = end - t < static_cast<uint32_t>(room) ? static_cast<int32_t>(end - t) : room;
      for (int32_t k = 0; k < run; ++k) list[count + k] = MakeCandidate(t + static_cast<uint32_t>(k), 0);
      count += run;
      t += static_cast<uint32_t>(run);
    }
  };
  ForEachAllowedGroup(model, kListA, range, selector, append);
  ForEachAllowedGroup(model, kListB, range, selector, append);
  // Scores the last batch, which did not fill the array.
  search.AddFirstStage(list + batch_start, count - batch_start, stage1_end);
  return count;
}

// Exact re-ranking in blocks of `block_size` until `wanted` codes are
// collected at the front of the list. Returns the collected count.
int32_t Rerank(const CharacterModel& model, Search& search, TemplateCandidate* list, int32_t count, int32_t block_size,
               int32_t wanted) {
  int32_t collected = 0;
  // Each round takes at least one entry from the unscored rest, given a positive `block_size`, so
  // the loop ends even when duplicates keep `collected` below `wanted`.
  while (collected < wanted && collected < count) {
    int32_t remaining = count - collected;
    int32_t block = RecogMin(block_size, remaining);
    TemplateCandidate* start = list + collected;
    // Chooses the next block by stage distance from entries not yet rescored; the collected front
    // is left out because it holds exact distances.
    if (remaining > block) SelectSmallest(start, block, remaining);
    search.SetExactDistances(start, block);
    SortCandidates(start, block);
    int32_t unique = DedupeCandidates(start, block, model, true);
    int32_t merged = MergeCandidates(search, list, collected, unique);
    // The first pass removed repeats within the block; this one removes repeats between the block
    // and earlier rounds, keeping the nearer entry unless it is marked.
    merged = DedupeCandidates(list, merged, model, true);
    int32_t rest = count - collected - block;
    // Closes the gap left by removed entries so that the unscored rest directly follows the
    // collected ones, as the next round expects.
    RecogMove(list + merged, list + collected + block, 4 * rest);
    count = merged + rest;
    collected = merged;
  }
  return RecogMin(collected, wanted);
}

// The first part of one partition pass of `SelectSmallest`, done a block
// at a time without a branch per entry. The pass swaps, in order, the
// entries the left scan stops at (distance not below the pivot) with those
// the right scan stops at (not above it). While the unscanned middle holds
// a whole block for either side, those stops can be collected from blocks
// of untouched entries and paired: the swaps and their order are the
// scan's own. Leaves `*i` and `*j` where the scan stands after the last
// swap made, for the scan to finish.
void SwapStopsInBlocks(TemplateCandidate* list, uint32_t pivot, int32_t* i, int32_t* j) {
  constexpr int32_t kBlock = 32;
  uint8_t left[kBlock];
  uint8_t right[kBlock];
  int32_t left_count = 0, left_next = 0, right_count = 0, right_next = 0;
  int32_t left_base = 0, right_base = 0;
  int32_t unscanned_lo = *i;
  int32_t unscanned_hi = *j;
  int32_t scan_i = *i;
  int32_t scan_j = *j;
  for (;;) {
    if (left_next == left_count) {
      // A block is taken only when it lies wholly in the unscanned middle, so left and right
      // blocks cannot overlap.
      if (unscanned_hi - unscanned_lo + 1 < kBlock) break;
      left_base = unscanned_lo;
      unscanned_lo += kBlock;
      left_count = 0;
      left_next = 0;
      for (int32_t t = 0; t < kBlock; ++t) {
        // Writes each offset but advances the count only for a stop, so a non-stop is overwritten
        // by the next offset. If only entries 2 and 5 are stops, `left` begins 2, 5 and the count
        // is 2.
        left[left_count] = static_cast<uint8_t>(t);
        left_count += CandidateDistance(list[left_base + t]) >= pivot ? 1 : 0;
      }
    }
    if (right_next == right_count) {
      if (unscanned_hi - unscanned_lo + 1 < kBlock) break;
      right_base = unscanned_hi;
      unscanned_hi -= kBlock;
      right_count = 0;
      right_next = 0;
      for (int32_t t = 0; t < kBlock; ++t) {
        right[right_count] = static_cast<uint8_t>(t);
        right_count += CandidateDistance(list[right_base - t]) <= pivot ? 1 : 0;
      }
    }
    // Pairs as many stops as both sides have. Unpaired ones on the longer side wait for the other
    // side's next block; if the loop ends first, their entries are still in place and the caller's
    // scan meets them again.
    int32_t pairs = RecogMin(left_count - left_next, right_count - right_next);
    for (int32_t p = 0; p < pairs; ++p) {
      int32_t a = left_base + left[left_next++];
      int32_t b = right_base - right[right_next++];
      TemplateCandidate t = list[a];
      list[a] = list[b];
      list[b] = t;
      scan_i = a + 1;
      scan_j = b - 1;
    }
  }
  *i = scan_i;
  *j = scan_j;
}

}  // namespace

// A group matches on the exact variant, on the wildcard, or when it holds just the selector's high
// byte. Selector 0x0104 accepts groups 0x0104 and 0x0100 but not 0x0105. The rule is one-way:
// selector 0x0100 does not accept group 0x0104.
bool VariantMatches(uint32_t selector, uint32_t group_variant) {
  return group_variant == selector || group_variant == kAnyVariant || group_variant == (selector & 0xFF00u) ||
         selector == kAnyVariant;
}

// Orders by the whole value, so by distance and then by index. Entries that compare equal are
// identical, which makes the result independent of the unstable sort used for long lists.
void SortCandidates(TemplateCandidate* list, int32_t count) {
  if (count > kInsertionSortLimit) {
    RecogSort(list, count, sizeof(TemplateCandidate), RecogCompareU32);
    return;
  }
  for (int32_t i = 1; i < count; ++i) {
    TemplateCandidate entry = list[i];
    int32_t j = i;
    for (; j > 0 && list[j - 1] > entry; --j) list[j] = list[j - 1];
    list[j] = entry;
  }
}

// Partitions until the `k` entries of smallest distance stand first, in no particular order. A `k`
// of 0 or less, or one not below `count`, leaves the list alone, so callers set the new count
// themselves.
void SelectSmallest(TemplateCandidate* list, int32_t k, int32_t count) {
  if (k <= 0 || k >= count) return;
  int32_t lo = 0;
  int32_t hi = count - 1;
  while (lo < hi) {
    // The pivot is a distance present in the range, so both scans stop without a bounds test;
    // after a swap, the exchanged entries act as stops.
    uint32_t pivot = CandidateDistance(list[k]);
    int32_t i = lo;
    int32_t j = hi;
    SwapStopsInBlocks(list, pivot, &i, &j);
    while (i <= j) {
      while (CandidateDistance(list[i]) < pivot) ++i;
      while (pivot < CandidateDistance(list[j])) --j;
      if (i <= j) {
        TemplateCandidate t = list[i];
        list[i] = list[j];
        list[j] = t;
        ++i;
        --j;
      }
    }
    // Continues in the part that holds position `k`. If `k` lies between `j` and `i`, both bounds
    // move, they cross, and the loop ends.
    if (j < k) lo = i;
    if (k < i) hi = j;
  }
}

// Sets `marks[i]` to the template index, plus a bit if a group containing that template also
// covers one of two reference characters. DedupeCandidates uses the bit to keep marked entries
// from being merged.
void MarkScriptGroups(const TemplateCandidate* list, uint32_t* marks, int32_t count, const CharacterModel& model) {
  uint32_t masks[2][kScriptPairs];
  uint32_t variants[2][kScriptPairs];
  int32_t pairs[2] = {model.CodesOfCharacter(kTraditionalHan, masks[0], variants[0], kScriptPairs),
                      model.CodesOfCharacter(kSimplifiedHan, masks[1], variants[1], kScriptPairs)};
  for (int32_t i = 0; i < count; ++i) {
    uint32_t index = CandidateIndex(list[i]);
    marks[i] = index;
    // Stops once a mark is set, so the traditional test, which runs first, wins when both would
    // apply.
    for (int script = 0; script < 2 && marks[i] == index; ++script) {
      if (pairs[script] == 0) continue;
      for (const GroupList& group_list : kAllLists) {
        int32_t groups = model.I16(group_list.count_field);
        for (int32_t g = 0; g < groups; ++g) {
          Group group = ReadGroup(model, group_list, g);
          // Testing the lower bound first keeps the unsigned subtraction from wrapping for
          // templates before the group.
          if (index < group.first_template || index - group.first_template >= group.template_count) continue;
          for (int32_t p = 0; p < pairs[script]; ++p) {
            bool variant = group.variant == variants[script][p] || group.variant == kAnyVariant ||
                           variants[script][p] == kAnyVariant;
            if (variant && MaskPasses(group_list, group.mask, masks[script][p])) {
              marks[i] = index | (script == 0 ? kMarkTraditional : kMarkSimplified);
            }
          }
        }
      }
    }
  }
}

// Keeps the first entry of each code in list order, so a sorted list keeps the nearest one. The
// first entry stays even if its code is a dropped one. Marked entries are exempt from the
// duplicate test on either side, so codes A, B, marked A, B become A, B, A.
int32_t DedupeCandidates(TemplateCandidate* list, int32_t count, const CharacterModel& model, bool with_marks) {
  if (count <= 0) return 0;
  uint32_t marks[kMarkedListLimit] = {};
  bool marked = with_marks && count < kMarkedListLimit;
  if (marked) MarkScriptGroups(list, marks, count, model);
  auto is_marked = [&](int32_t i) { return marked && (marks[i] & (kMarkTraditional | kMarkSimplified)) != 0; };
  int32_t kept = 1;
  for (int32_t i = 1; i < count; ++i) {
    uint16_t code = TemplateCode(model, list[i]);
    if (IsDroppedCode(code)) continue;
    bool duplicate = false;
    for (int32_t k = 0; k < kept && !duplicate; ++k) {
      duplicate = TemplateCode(model, list[k]) == code && !is_marked(i) && !is_marked(k);
    }
    if (duplicate) continue;
    // Marks are compacted together with the list so that later comparisons read the mark of the
    // right entry.
    if (marked) marks[kept] = marks[i];
    list[kept++] = list[i];
  }
  return kept;
}

bool TransformFeatures(uint8_t* buffer, int32_t size, const CharacterModel& model) {
  int32_t raw = model.RawFeatureLength();
  int32_t n = model.I16(kProjectedDimensions);
  // The 32-bit accumulators sit behind the raw features, on a multiple of 4, because the features
  // are read while the sums grow.
  int32_t accumulators_at = RecogRoundUp4(raw);
  // Sizes are summed in 64 bits so that large dimensions cannot overflow the test. On failure the
  // buffer has not been changed.
  if (buffer == nullptr || raw < 0 || n < 1 || (reinterpret_cast<uintptr_t>(buffer) & 3) != 0 ||
      int64_t{accumulators_at} + 4 * int64_t{n} > size || n + n / 2 > size) {
    return false;
  }
  auto* sums = reinterpret_cast<uint32_t*>(buffer + accumulators_at);
  uint8_t flags = model.U8(kTransformFlags);
  bool wide = (flags & 0x30) != 0;
  // Chooses the weight layout: below 64, weights are grouped by raw feature, otherwise by output
  // dimension.
  bool input_major = flags < 64;
  bool coded = !wide && input_major && (model.U8(kWeightCodes) & 3) == 1;
  const uint8_t* weights = model.Table(kProjectionWeights);
  auto weight = [&](int64_t i) -> int32_t {
    return wide ? base::LoadLeI16(weights + 2 * i) : static_cast<int8_t>(weights[i]);
  };
  for (int32_t i = 0; i < n; ++i) sums[i] = 0;
  if (input_major) {
    const uint8_t* codes = model.Table(kWeightTable);
    for (int32_t r = 0; r < raw; ++r) {
      uint8_t byte = buffer[r];
      // A zero input adds nothing. The skip is also required by the coded form, whose tables start
      // at input 1.
      if (byte == 0) continue;
      const uint8_t* row = weights + static_cast<int64_t>(r) * n * (wide ? 2 : 1);
      if (coded) {
        // Precomputed products, 256 entries of 16 bits for each input value from 1. Input 3 with
        // weight code 5 reads byte 2 * 2 * 256 + 10 = 1034.
        const uint8_t* entries = codes + 2 * (byte - 1) * 256;
        for (int32_t i = 0; i < n; ++i) sums[i] += static_cast<uint32_t>(base::LoadLeI16(entries + 2 * row[i]));
      } else if (wide) {
        // Here the input is signed, while the narrow branch below takes it as unsigned: byte 200
        // counts as -56 here and as 200 there.
        int32_t input = static_cast<int8_t>(byte);
        for (int32_t i = 0; i < n; ++i) sums[i] += static_cast<uint32_t>(input * base::LoadLeI16(row + 2 * i));
      } else {
        for (int32_t i = 0; i < n; ++i) sums[i] += static_cast<uint32_t>(byte * static_cast<int8_t>(row[i]));
      }
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t r = 0; r < raw; ++r) {
        sums[i] += static_cast<uint32_t>(static_cast<int8_t>(buffer[r]) * weight(int64_t{i} * raw + r));
      }
    }
  }
  int32_t multiplier = model.I16(kProjectionMultiplier);
  int shift = model.U8(kProjectionShift) & 31;
  // Writes results over the raw features, which are no longer needed. Accumulator `i` starts at or
  // beyond byte 4 * i and is read before byte `i` is written, so no unread sum is overwritten.
  for (int32_t i = 0; i < n; ++i) {
    uint32_t sum = sums[i];
    if (multiplier != 1) sum *= static_cast<uint32_t>(multiplier);
    // Scales down and centres on 128 before clamping to a byte. With multiplier 1 and shift 6, a
    // sum of 6400 gives 100 + 128 = 228, and 12800 gives 328, stored as 255.
    int32_t value = (static_cast<int32_t>(sum) >> shift) + 128;
    buffer[i] = static_cast<uint8_t>(RecogClamp(value, 255, 0));
  }
  if ((flags & 0x0C) == 4) {
    const uint8_t* quantisers = model.Table(kMetricTable);
    for (int32_t p = 0; p < n / 2; ++p) {
      const uint8_t* table = quantisers + 256 * p;
      // One table byte holds the codes for both dimensions of a pair: the even one uses the high
      // nibble, the odd one the low. Entries 0x7A and 0xC3 pack to 0x73.
      buffer[n + p] = static_cast<uint8_t>((table[buffer[2 * p]] & 0xF0) | (table[buffer[2 * p + 1]] & 0x0F));
    }
  }
  return true;
}

// Returns at most `wanted` entries, nearest first. `*result` points into `buffer`, so it is valid
// until the buffer is reused; it stays null when the buffer is null, misaligned or too small.
int32_t SearchTemplates(const CharacterModel& model, uint8_t* buffer, int32_t size, uint32_t range_flags,
                        uint32_t variant_selector, int32_t wanted, const TemplateCandidate** result) {
  *result = nullptr;
  if (buffer == nullptr || (reinterpret_cast<uintptr_t>(buffer) & 3) != 0) return 0;
  Search search(model, buffer);
  int32_t offset = search.CandidateOffset();
  // Guarantees room for at least four candidates, so halving the capacity still leaves space for
  // progress.
  if (size < offset + 16) return 0;
  int32_t capacity = (size - offset) / 4;
  auto* list = reinterpret_cast<TemplateCandidate*>(buffer + offset);
  *result = list;
  bool clustered = (range_flags & model.U32(kClusterRange)) != 0;
  int level = Level(model, range_flags, variant_selector, clustered);
  // Each schedule row is four 16-bit values: three keep counts and the re-ranking block size.
  // Level 2 reads the row at byte 24.
  const uint8_t* schedule = model.section() + kPruneSchedule + 8 * (level + 1);
  int32_t keeps[3] = {base::LoadLeI16(schedule), base::LoadLeI16(schedule + 2), base::LoadLeI16(schedule + 4)};
  int32_t block_size = RecogMax(base::LoadLeI16(schedule + 6), 1);
  int32_t bounds[4];
  for (int i = 0; i < 4; ++i) bounds[i] = model.I16(kStageBoundaries + 2 * i);

  int32_t count = 0;
  if (clustered) {
    count = CoarseSearch(model, search, list, capacity, range_flags, variant_selector, level, bounds[0]);
  }
  count = AddDirectGroups(model, search, list, count, capacity, range_flags, variant_selector, bounds[0]);
  // Pruning comes before each stage, so later dimensions are computed for fewer candidates. A keep
  // count of zero or less empties the list.
  for (int stage = 0; stage < 3; ++stage) {
    if (count > keeps[stage]) {
      SelectSmallest(list, RecogMax(keeps[stage], 0), count);
      count = RecogMax(keeps[stage], 0);
    }
    search.AddStage(list, count, bounds[stage], bounds[stage + 1]);
  }
  if (search.metric() == Metric::kProductQuantised) {
    // Keeps twice the wanted number so that removing duplicates can still leave enough.
    if (count > 2 * wanted) {
      SelectSmallest(list, 2 * wanted, count);
      count = 2 * wanted;
    }
    SortCandidates(list, count);
    count = DedupeCandidates(list, count, model, true);
    return RecogMin(count, wanted);
  }
  return Rerank(model, search, list, count, block_size, wanted);
}

// `list` needs room for `kClassifierWanted` entries. Copying lets the caller reuse the work area,
// which must hold a transformed query on entry.
int32_t ClassifyTemplates(const CharacterModel& model, const CharParams& params, TemplateCandidate* list) {
  const TemplateCandidate* found = nullptr;
  int32_t count = SearchTemplates(model, params.work_area, params.work_size, params.range_flags,
                                  params.variant_selector, kClassifierWanted, &found);
  for (int32_t i = 0; i < count; ++i) list[i] = found[i];
  return count;
}

}  // namespace qz::recog
