/*
 * Finds words directly in the trie bytes: whole words, words that grow code by code, and the
 * entries below a node. Nodes hold no child pointers; the number of nodes with children ahead of a
 * node in its region tells how many groups to skip in the next level's region, and the walks
 * repeat this count and skip on their way down. The exported functions check their arguments, then
 * hand a Trie to LookupFrom, ContinueFrom or Enumeration. LexStep keeps its position in the
 * caller's cursor, while LexFollowers collects entries in module storage that its next call
 * reuses.
 */
#include "signing/recog/word_lexicon.h"

#include "base/byte_io.h"
#include "signing/recog/word_list.h"

namespace qz::recog {
namespace {

using namespace lexicon;

constexpr int32_t kMaxLookupCodes = 64;
constexpr int32_t kLastTrieLevel = 14;
// With its terminator an entry of this length fills AddEntry's buffer of 18 units.
constexpr int32_t kMaxEntryCodes = 17;
constexpr int32_t kFollowerListUnits = 1024;

// How a walk steps over an extension unit behind a node: by the node's bit
// 4 (level-0 scan, group skipping), by bit 0 of the unit behind the node
// (group and suffix walks), or by the node's own bit 0 (suffix comparison).
enum class Step { kNodeFlag, kFollowingUnit, kOwnMark };

// Bounds-checked reads of one lexicon. Positions are offsets from the
// lexicon start; nodes lie behind the level table and wholly inside it.
class Trie {
 public:
  explicit Trie(const WordLexicon& lexicon) : data_(lexicon.data), size_(lexicon.size) {}

  // Must hold before RegionStart is called, which reads the level table without a check of its
  // own.
  bool usable() const { return data_ != nullptr && size_ >= kNodesStart; }
  bool IsNode(uint64_t at) const { return at >= kNodesStart && at + kNodeBytes <= size_; }
  uint8_t Flag(uint64_t at) const { return data_[at]; }
  char16_t Code(uint64_t at) const { return static_cast<char16_t>(base::LoadLe16(data_ + at + 1)); }
  bool HasChildren(uint64_t at) const { return (Flag(at) & kHasChildren) != 0; }

  // The table runs level by level: level 1, bucket 2 is entry 258, at byte 20 + 1032. The 64-bit
  // sum cannot wrap on a large stored offset, so IsNode sees the true position.
  uint64_t RegionStart(int32_t level, int32_t bucket) const {
    return kHeaderBytes + uint64_t{base::LoadLe32(data_ + kHeaderBytes + 4 * (level * kBuckets + bucket))};
  }
  // Level 0 of a bucket ends where the next entry of the table begins.
  uint64_t Level0End(int32_t bucket) const {
    // Bucket 255 is the last of its level, so the next table entry is level 1, bucket 0.
    uint64_t end = bucket + 1 < static_cast<int32_t>(kBuckets) ? RegionStart(0, bucket + 1) : RegionStart(1, 0);
    return end < size_ ? end : size_;
  }

  // The result may lie past the end, so callers test it with IsNode before reading.
  uint64_t Next(uint64_t at, Step step) const {
    uint64_t next = at + kNodeBytes;
    switch (step) {
      case Step::kNodeFlag:
        if ((Flag(at) & kExtensionFollows) != 0) next += kNodeBytes;
        break;
      case Step::kFollowingUnit:
        if (next < size_ && (data_[next] & kExtensionMark) != 0) next += kNodeBytes;
        break;
      case Step::kOwnMark:
        if ((Flag(at) & kExtensionMark) != 0) next += kNodeBytes;
        break;
    }
    return next;
  }

  // Past `k` groups (ended by bit 5) or suffix lists (ended by bit 7).
  uint64_t SkipGroups(uint64_t start, int32_t k, bool by_lists) const {
    // A suffix list holds several suffixes that may each end with bit 5, so only bit 7 can end the
    // list.
    const uint8_t end_bit = by_lists ? kHasChildren : kLastInGroup;
    uint64_t at = start;
    while (k > 0 && IsNode(at)) {
      const bool ends = (Flag(at) & end_bit) != 0;
      at = Next(at, Step::kNodeFlag);
      if (ends) --k;
    }
    // When the nodes run out early, size_ is returned; IsNode refuses it, so the following search
    // finds nothing.
    return k > 0 ? size_ : at;
  }

  // The node with `code` in the one group from `start`, or 0.
  uint64_t FindInGroup(uint64_t start, char16_t code) const {
    // 0 can stand for "none" because nodes start at byte 16404.
    for (uint64_t at = start; IsNode(at); at = Next(at, Step::kFollowingUnit)) {
      if (Code(at) == code) return at;
      if ((Flag(at) & kLastInGroup) != 0) break;
    }
    return 0;
  }

  // Units with bit 7 in [from, to), in 3-byte steps.
  int32_t CountParents(uint64_t from, uint64_t to) const {
    // The unit at `to` is left out: a node with two parents ahead of it owns the third group of
    // the next level.
    int32_t count = 0;
    for (uint64_t at = from; at < to && at < size_; at += kNodeBytes) {
      if ((data_[at] & kHasChildren) != 0) ++count;
    }
    return count;
  }

  // The first-code node of `code` in its bucket and the nodes with children
  // before it, or 0.
  uint64_t ScanLevel0(char16_t code, int32_t* parents) const {
    const int32_t bucket = code >> 8;
    const uint64_t end = Level0End(bucket);
    *parents = 0;
    for (uint64_t at = RegionStart(0, bucket); at < end && IsNode(at); at = Next(at, Step::kNodeFlag)) {
      // Codes ascend, so the first one not below `code` settles the search, and only smaller codes
      // reach the count below.
      if (Code(at) >= code) return Code(at) == code ? at : 0;
      if (HasChildren(at)) ++*parents;
    }
    return 0;
  }

  // The last node of the suffix in the list from `start` that holds exactly
  // the `m` codes, or 0. The list ends with the node that has bit 7.
  uint64_t MatchSuffix(uint64_t start, const char16_t* codes, int32_t m, Step step) const {
    int32_t position = 0;
    bool matching = true;
    for (uint64_t at = start; IsNode(at); at = Next(at, step)) {
      const uint8_t flag = Flag(at);
      // The position test comes first, so a stored suffix longer than `m` never causes a read past
      // `codes`.
      if (position >= m || Code(at) != codes[position]) matching = false;
      // Bit 5 ends one suffix; bit 7 ends the last one and the list with it. Lengths must agree:
      // for the single code x, a stored xy fails at y, where position is already 1.
      if ((flag & (kLastInGroup | kHasChildren)) != 0) {
        if (matching && position == m - 1) return at;
        if ((flag & kHasChildren) != 0) break;
        position = 0;
        matching = true;
      } else {
        ++position;
      }
    }
    return 0;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

int32_t LookupFlags(uint8_t flag) {
  if ((flag & kHasChildren) == 0) return kEntry;
  return (flag & kNotAWord) != 0 ? kPrefix : kPrefix | kEntry;
}

// Unlike LookupFlags, this respects kNotAWord on a node without children: flag 0x40 gives 0 here
// and kEntry there. With children both agree: 0xC0 gives kPrefix, 0x80 gives kPrefix and kEntry.
int32_t ContinueFlags(uint8_t flag) {
  if ((flag & kHasChildren) == 0) return (flag & kNotAWord) != 0 ? 0 : kEntry;
  return (flag & kNotAWord) != 0 ? kPrefix : kPrefix | kEntry;
}

// Where a walk ended: the node of the last code and the deepest node of
// levels 0 to 14 that it passed.
struct WalkEnd {
  uint64_t last = 0;
  uint64_t trie_node = 0;
};

// Needs n >= 1. `parents` belongs to the current `node` and says how many groups lie before its
// children on the next level. On failure `last` stays 0, but `trie_node` keeps the deepest node
// reached.
int32_t LookupFrom(const Trie& trie, const char16_t* codes, int32_t n, WalkEnd* end) {
  int32_t parents = 0;
  uint64_t node = trie.ScanLevel0(codes[0], &parents);
  if (node == 0) return 0;
  end->trie_node = node;
  const int32_t bucket = codes[0] >> 8;
  for (int32_t i = 1; i < n && i <= kLastTrieLevel; ++i) {
    if (!trie.HasChildren(node)) return 0;
    const uint64_t region = trie.RegionStart(i, bucket);
    node = trie.FindInGroup(trie.SkipGroups(region, parents, false), codes[i]);
    if (node == 0) return 0;
    // Counts from the start of the region, not of the group, because parents in earlier groups own
    // earlier child groups too.
    parents = trie.CountParents(region, node);
    end->trie_node = node;
  }
  if (n <= kLastTrieLevel + 1) {
    end->last = node;
    return LookupFlags(trie.Flag(node));
  }
  if (!trie.HasChildren(node)) return 0;
  const uint64_t list = trie.SkipGroups(trie.RegionStart(kSuffixLevel, bucket), parents, true);
  end->last = trie.MatchSuffix(list, codes + kSuffixLevel, n - kSuffixLevel, Step::kOwnMark);
  return end->last != 0 ? kEntry : 0;
}

// The caller carries no parent count, so it is recounted from the region of `node` on each level.
// Codes up to `depth` are not compared again, and n = depth + 1 just answers the flags of `node`.
int32_t ContinueFrom(const Trie& trie, const char16_t* codes, int32_t n, uint64_t node, int32_t depth, int32_t bucket,
                     WalkEnd* end) {
  if (!trie.IsNode(node) || depth < 0 || depth > static_cast<int32_t>(kSuffixLevel) || bucket < 0 ||
      bucket >= static_cast<int32_t>(kBuckets) || n <= depth) {
    return 0;
  }
  while (depth < static_cast<int32_t>(kSuffixLevel)) {
    end->trie_node = node;
    if (depth + 1 == n) {
      end->last = node;
      return ContinueFlags(trie.Flag(node));
    }
    if (!trie.HasChildren(node)) return 0;
    const int32_t parents = trie.CountParents(trie.RegionStart(depth, bucket), node);
    ++depth;
    if (depth < static_cast<int32_t>(kSuffixLevel)) {
      node = trie.FindInGroup(trie.SkipGroups(trie.RegionStart(depth, bucket), parents, false), codes[depth]);
      if (node == 0) return 0;
    } else {
      // From here `node` is the start of a suffix list, no longer a matched code.
      node = trie.SkipGroups(trie.RegionStart(kSuffixLevel, bucket), parents, true);
    }
  }
  end->last = trie.MatchSuffix(node, codes + kSuffixLevel, n - kSuffixLevel, Step::kFollowingUnit);
  return end->last != 0 ? kEntry : 0;
}

// A result equal to `limit` may mean that the text goes on.
int32_t BoundedLength(const char16_t* codes, int32_t limit) {
  int32_t n = 0;
  while (n < limit && codes[n] != 0) ++n;
  return n;
}

// Adds prefix + the `k` codes to the list; counts a stored entry.
int32_t AddEntry(const char16_t* prefix, int32_t prefix_length, const char16_t* codes, int32_t k, char16_t* list,
                 int32_t list_size, WordListGroups* groups, int32_t* added) {
  // The caller must keep prefix_length + k at 17 or less, or the terminator would fall outside.
  char16_t entry[kMaxEntryCodes + 1];
  for (int32_t i = 0; i < prefix_length; ++i) entry[i] = prefix[i];
  for (int32_t i = 0; i < k; ++i) entry[prefix_length + i] = codes[i];
  entry[prefix_length + k] = 0;
  const int32_t status = WordListAdd(list, list_size, groups, entry);
  if (status == kDone) ++*added;
  return status;
}

// The arguments that stay the same through one recursive walk. `suffix` holds the path down from
// the start node; index 0 is that node's own code, which `prefix` must already contain, so entries
// take their codes from index 1 on.
struct Enumeration {
  const Trie& trie;
  const char16_t* prefix;
  int32_t prefix_length;
  int32_t start_depth;
  char16_t* suffix;
  char16_t* list;
  int32_t list_size;
  int32_t* added;
  WordListGroups* groups;
  int32_t bucket;

  // Adds the entry of the suffix codes after index 0 up to `last` when it
  // is a word and short enough.
  int32_t AddIfWord(uint8_t flag, int32_t last) const {
    // An overlong word is skipped without stopping the walk: after a prefix of 3 codes, 14 more
    // are added and 15 are passed over. `last` is 0 at the start node, which adds nothing itself.
    if ((flag & kNotAWord) != 0 || last < 1 || prefix_length + last >= kMaxEntryCodes + 1) return kDone;
    return AddEntry(prefix, prefix_length, suffix + 1, last, list, list_size, groups, added);
  }

  int32_t Walk(uint64_t node, int32_t depth) const {
    // Tested before a node adds anything. With 1024 units, an end mark of 512 is set back to 511,
    // and kListFull then unwinds the whole recursion.
    if (groups->starts[kWordListGroupCount - 1] >= list_size / 2) {
      groups->starts[kWordListGroupCount - 1] = static_cast<uint16_t>(list_size / 2 - 1);
      return kListFull;
    }
    if (!trie.IsNode(node)) return kDone;
    if (depth == static_cast<int32_t>(kSuffixLevel)) return WalkSuffixes(node);
    const int32_t index = depth - start_depth;
    suffix[index] = trie.Code(node);
    suffix[index + 1] = 0;
    const uint8_t flag = trie.Flag(node);
    if (int32_t status = AddIfWord(flag, index); status != kDone) return status;
    if ((flag & kHasChildren) == 0) return kDone;
    const int32_t parents = trie.CountParents(trie.RegionStart(depth, bucket), node);
    const int32_t next = depth + 1;
    // Level 15 has lists instead of sibling groups, so a single call covers all suffixes of this
    // node.
    if (next == static_cast<int32_t>(kSuffixLevel)) {
      return Walk(trie.SkipGroups(trie.RegionStart(next, bucket), parents, true), next);
    }
    for (uint64_t at = trie.SkipGroups(trie.RegionStart(next, bucket), parents, false); trie.IsNode(at);
         at = trie.Next(at, Step::kFollowingUnit)) {
      if (int32_t status = Walk(at, next); status != kDone) return status;
      if ((trie.Flag(at) & kLastInGroup) != 0) break;
    }
    return kDone;
  }

  int32_t WalkSuffixes(uint64_t node) const {
    // Suffix codes go behind the path: from start depth 12 the path fills indexes 0 to 2, and each
    // suffix starts again at 3.
    const int32_t base = static_cast<int32_t>(kSuffixLevel) - start_depth;
    int32_t position = 0;
    for (uint64_t at = node; trie.IsNode(at); at = trie.Next(at, Step::kFollowingUnit)) {
      const uint8_t flag = trie.Flag(at);
      const int32_t index = base + position;
      // Keeps a unit for the terminator. Codes beyond the scratch are not stored, which loses no
      // entry, since AddIfWord refuses such lengths before reading them.
      if (index < kEnumerateSuffixUnits - 1) {
        suffix[index] = trie.Code(at);
        suffix[index + 1] = 0;
      }
      if ((flag & (kLastInGroup | kHasChildren)) == 0) {
        ++position;
        continue;
      }
      if (int32_t status = AddIfWord(flag, index); status != kDone) return status;
      if ((flag & kHasChildren) != 0) break;
      position = 0;
    }
    return kDone;
  }
};

// LexFollowers hands out pointers into this list, so a result must be used or copied before the
// next call.
char16_t g_follower_list[kFollowerListUnits];
WordListGroups g_follower_groups;

}  // namespace

bool HasLevelTable(const WordLexicon& lexicon) {
  return Trie(lexicon).usable();
}

int32_t LexLookup(const WordLexicon& lexicon, const char16_t* codes, uint32_t* node, int32_t* bucket) {
  if (node != nullptr) *node = 0;
  const Trie trie(lexicon);
  if (!trie.usable() || codes == nullptr || codes[0] == 0) return 0;
  if (bucket != nullptr) *bucket = codes[0] >> 8;
  // The limit is one above the maximum, so that 65 tells an overlong word from one of exactly 64
  // codes.
  const int32_t n = BoundedLength(codes, kMaxLookupCodes + 1);
  if (n > kMaxLookupCodes) return 0;
  WalkEnd end;
  const int32_t result = LookupFrom(trie, codes, n, &end);
  if (node != nullptr) *node = static_cast<uint32_t>(end.last);
  return result;
}

int32_t LexContinue(const WordLexicon& lexicon, const char16_t* codes, int32_t n, uint32_t node, int32_t depth,
                    int32_t bucket, uint32_t* found) {
  if (found != nullptr) *found = 0;
  const Trie trie(lexicon);
  if (!trie.usable() || codes == nullptr || n < 1 || n > kMaxLookupCodes) return 0;
  WalkEnd end;
  const int32_t result = ContinueFrom(trie, codes, n, node, depth, bucket, &end);
  if (found != nullptr) *found = static_cast<uint32_t>(end.last);
  return result;
}

// At depth 0, which is also the depth after a one-code step, the codes are looked up from the
// root. A failed step of 2 to 15 codes leaves node 0 at a greater depth, so later steps fail too
// until the cursor is reset.
int32_t LexStep(const WordLexicon& lexicon, const char16_t* codes, int32_t n, LexCursor* cursor) {
  const Trie trie(lexicon);
  if (!trie.usable() || codes == nullptr || cursor == nullptr || n < 1 || n > kMaxStepCodes) return 0;
  WalkEnd end;
  int32_t result = 0;
  if (cursor->depth == 0) {
    char16_t copy[kMaxStepCodes + 1];
    for (int32_t i = 0; i < n; ++i) copy[i] = codes[i];
    copy[n] = 0;
    const int32_t length = BoundedLength(copy, n);
    cursor->bucket = copy[0] >> 8;
    if (length > 0) result = LookupFrom(trie, copy, length, &end);
  } else {
    result = ContinueFrom(trie, codes, n, cursor->node, cursor->depth, cursor->bucket, &end);
  }
  // A suffix that fails at 16 codes may still match at 17, so the level-14 node is kept even when
  // this step finds no entry.
  cursor->node = static_cast<uint32_t>(n <= kLastTrieLevel + 1 ? end.last : end.trie_node);
  cursor->depth = n - 1 < kLastTrieLevel ? n - 1 : kLastTrieLevel;
  return cursor->node != 0 ? result : 0;
}

int32_t LexEnumerate(const WordLexicon& lexicon, uint32_t node, const char16_t* prefix, int32_t start_depth,
                     char16_t* suffix, char16_t* list, int32_t list_size, int32_t* added, WordListGroups* groups,
                     int32_t depth, int32_t bucket) {
  const Trie trie(lexicon);
  const int32_t top = static_cast<int32_t>(kSuffixLevel);
  if (!trie.usable() || node == 0 || prefix == nullptr || added == nullptr || suffix == nullptr || list == nullptr ||
      groups == nullptr || start_depth < 0 || start_depth > top || depth < 0 || depth > top || depth < start_depth ||
      list_size < kMinWordListUnits || bucket < 0 || bucket >= static_cast<int32_t>(kBuckets)) {
    return kBadArgument;
  }
  // The initialisers are positional and must follow the order of the fields. A prefix of 18 or
  // more codes counts as 18, for which AddIfWord refuses every entry.
  const Enumeration walk{
      trie,   prefix, BoundedLength(prefix, kMaxEntryCodes + 1), start_depth, suffix, list, list_size, added,
      groups, bucket};
  return walk.Walk(node, depth);
}

int32_t LexFollowers(const WordLexicon& lexicon, const LexCursor& cursor, const char16_t* prefix,
                     const char16_t** followers) {
  if (followers == nullptr || prefix == nullptr) return 0;
  *followers = nullptr;
  g_follower_groups = WordListGroups{};
  char16_t suffix[kEnumerateSuffixUnits];
  int32_t added = 0;
  const int32_t status = LexEnumerate(lexicon, cursor.node, prefix, cursor.depth, suffix, g_follower_list,
                                      kFollowerListUnits, &added, &g_follower_groups, cursor.depth, cursor.bucket);
  // Any other status discards the result, even if some entries were already stored.
  if (status != kDone || added == 0) return 0;
  const int32_t prefix_length = BoundedLength(prefix, kMaxEntryCodes + 1);
  int32_t length = 0;
  // The entry at unit 0 begins with the prefix: for "ab$" and a stored "ab$cd" with its line feed,
  // the follower starts at unit 3 and has length 2.
  while (prefix_length + length < kFollowerListUnits && g_follower_list[prefix_length + length] != 0 &&
         g_follower_list[prefix_length + length] != u'\n') {
    ++length;
  }
  *followers = g_follower_list + prefix_length;
  return length;
}

}  // namespace qz::recog
