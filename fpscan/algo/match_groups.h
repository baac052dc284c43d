// Scores consistent matches by connected groups, so that one minutia pair
// cannot be counted many times. Runs in time close to linear in the number of
// matches, however the matches are connected.
#ifndef QZ_FPSCAN_ALGO_MATCH_GROUPS_H_
#define QZ_FPSCAN_ALGO_MATCH_GROUPS_H_

#include <cstdint>
#include <span>
#include <vector>

namespace qz::fpalgo {

inline constexpr int32_t kMaxGroupMembers = 255;

// A pair of records (one per template) that agree, with their similarity.
struct MatchEntry {
  int32_t weight;        // 1..12
  int32_t secondRecord;  // index into the second template's filed records
  int32_t firstRecord;   // index into the first template's filed records
};

// The staying matches of one side filed by record, each record's list in list
// order, with a "next unused position" forest over each list so that used
// matches are skipped in near-constant time. Its storage is reused.
class RecordLists {
 public:
  void Build(std::span<const MatchEntry> matches, std::span<const int32_t> staying, int32_t records, bool first_side);
  // The first unused match of `record` at or after list position `position`, or -1.
  int32_t NextUnused(int32_t record, int32_t position);
  void MarkUsed(int32_t match) { next_[slot_of_[match]] = slot_of_[match] + 1; }

 private:
  int32_t Find(int32_t slot);

  std::vector<int32_t> start_;
  std::vector<int32_t> entries_;
  std::vector<int32_t> slot_of_;
  std::vector<int32_t> next_;
  std::vector<int32_t> fill_;
};

// What the grouping works in; kept by the caller so that it allocates only
// when a match list is longer than any before.
struct GroupScratch {
  // Connected components of the matches (linked through shared records).
  std::vector<int32_t> parent;
  std::vector<int32_t> lastWithFirst, lastWithSecond;
  std::vector<int32_t> size, largest, firstCount, secondCount, firstSum, secondSum;
  std::vector<int32_t> recordsSeen;
  // The group-by-group sweeps.
  RecordLists byFirst;
  RecordLists bySecond;
  std::vector<uint8_t> used;
  std::vector<uint8_t> inGroupFirst, inGroupSecond;
  std::vector<int32_t> bestFirst, bestSecond;
  std::vector<int32_t> groupFirst, groupSecond;
  struct Candidate {
    int32_t position;
    int32_t record;
    bool firstSide;
  };
  std::vector<Candidate> heap;
};

// `staying` lists indices into `matches`, in list order. Groups form in that
// order: each match not yet used starts one, which grows by repeated sweeps
// over the unused matches in list order, taking any that shares its first or
// its second record with a member, until a sweep takes nothing or the group
// has 255 members. A group of fewer than 4 contributes its largest weight;
// a larger one, on the side (first records when equal) with fewer distinct
// records, the largest weight of each record. Returns the sum.
int64_t GroupedRawSum(std::span<const MatchEntry> matches, std::span<const int32_t> staying, int32_t first_record_count,
                      int32_t second_record_count, GroupScratch& scratch);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_MATCH_GROUPS_H_
