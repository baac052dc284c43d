// Word lexicons and the word list: lookups and cursor steps compared with
// the word set they were built from, enumeration of the entries below a
// node, the followers of a word, and lexicon bytes cut short or damaged.
#include "signing/recog/word_lexicon.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/data_image_validator.h"
#include "signing/recog/tests/support/guarded_image.h"
#include "signing/recog/tests/support/image_exerciser.h"
#include "signing/recog/word_list.h"
#include "testing/mutator.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog {
namespace {

using recog_image::AlignedImage;
using recog_image::ChunkBlockBuilder;
using recog_image::DataImageBuilder;
using recog_image::ExpectedLexiconFlags;
using recog_image::ModelBuilder;
using recog_image::WordLexiconBuilder;
using testing::GuardedImage;

// Rounds the length up to a multiple of four and fills with zeros: 5 bytes become 8, while 8 stay
// 8.
std::vector<uint8_t> PaddedTo4(std::vector<uint8_t> bytes) {
  bytes.resize((bytes.size() + 3) / 4 * 4, 0);
  return bytes;
}

// The view refers to the bytes of `image`, so the image must outlive it.
WordLexicon View(const AlignedImage& image) {
  return {image.data(), static_cast<uint32_t>(image.size())};
}

// Flags of each prefix of `codes` (1 .. 19 codes) stepped through a cursor.
std::vector<int32_t> StepFlags(const WordLexicon& lexicon, const std::u16string& codes) {
  // One cursor serves all prefixes, so a step depends on the steps before it and they must run in
  // rising order of n.
  std::vector<int32_t> flags;
  LexCursor cursor;
  // LexStep refuses more than 19 codes, so longer strings are stepped only that far.
  for (size_t n = 1; n <= codes.size() && n <= 19; ++n) {
    flags.push_back(LexStep(lexicon, codes.data(), static_cast<int32_t>(n), &cursor));
  }
  return flags;
}

// The expected counterpart of StepFlags: it works out the flags of each prefix from the word set
// alone, with no cursor and therefore no carried state.
std::vector<int32_t> ExpectedStepFlags(const std::set<std::u16string>& words, const std::u16string& codes) {
  std::vector<int32_t> flags;
  for (size_t n = 1; n <= codes.size() && n <= 19; ++n)
    flags.push_back(ExpectedLexiconFlags(words, codes.substr(0, n)));
  return flags;
}

// For callers that want just the flags. The two null arguments are the outputs for the node and
// the bucket.
int32_t Lookup(const WordLexicon& lexicon, const std::u16string& codes) {
  return LexLookup(lexicon, codes.c_str(), nullptr, nullptr);
}

// Every entry of the list, group by group.
std::vector<std::u16string> ListEntries(const char16_t* list, const WordListGroups& groups) {
  std::vector<std::u16string> entries;
  // Group g holds entries of g + 2 codes, so the 18 groups cover lengths 2 to 19.
  for (int g = 0; g < 18; ++g) {
    for (int k = 0; k < groups.counts[g]; ++k) {
      // An entry takes its g + 2 codes and a closing newline, hence a stride of g + 3. In group 1
      // the entries have three codes and start four units apart.
      const char16_t* at = list + groups.starts[g] + k * (g + 3);
      EXPECT_EQ(at[g + 2], u'\n') << "group " << g << " entry " << k;
      entries.emplace_back(at, at + g + 2);
    }
  }
  return entries;
}

std::u16string Repeat(char16_t code, size_t n) {
  return std::u16string(n, code);
}

// Codes from two buckets and "$", words of 1 to 20 codes, some sharing long
// prefixes so that suffix lists hold several suffixes.
std::set<std::u16string> RandomWords(uint32_t seed) {
  std::mt19937 rng(seed);
  // The bucket is the high byte of a code: the first four codes are in 0x4E, the letters and the
  // dollar sign in 0.
  const std::u16string alphabet = u"\u4E00\u4E01\u4E02\u4E8C\u0041\u0042$";
  auto code = [&] { return alphabet[rng() % alphabet.size()]; };
  std::set<std::u16string> words;
  // With 14 codes in the stem and up to 5 more, these words end on either side of the 15-code
  // point after which the lexicon stores whole suffixes.
  const std::u16string stem = Repeat(u'\u4E00', 14);
  for (int i = 0; i < 40; ++i) {
    std::u16string word;
    const size_t length = 1 + rng() % 6;
    for (size_t k = 0; k < length; ++k) word += code();
    // The set drops repeats, so there may be fewer words than draws.
    words.insert(word);
  }
  for (int i = 0; i < 12; ++i) {
    std::u16string word = stem;
    const size_t extra = rng() % 6;
    for (size_t k = 0; k < extra; ++k) word += code();
    words.insert(word);
  }
  return words;
}

std::vector<std::u16string> Queries(const std::set<std::u16string>& words, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::u16string> queries;
  for (const std::u16string& word : words) {
    queries.push_back(word);
    queries.push_back(word + u'\u4E01');
    // A 19-code word grows to 21 codes here. Lookup receives all of them, while StepFlags stops at
    // 19.
    queries.push_back(word + u'$' + u'A');
    // U+4E8D is not in the alphabet of RandomWords, so this is a near miss in the last code. Words
    // of one code are skipped because no prefix would be left.
    if (word.size() > 1) queries.push_back(word.substr(0, word.size() - 1) + u'\u4E8D');
  }
  for (int i = 0; i < 40; ++i) {
    std::u16string query;
    const size_t length = 1 + rng() % 19;
    // The first 14 codes choose between U+4E00 and U+4E01, so some queries follow the stem for a
    // while before leaving it; the codes after that are all A.
    for (size_t k = 0; k < length; ++k) query += static_cast<char16_t>(k < 14 ? 0x4E00 + rng() % 2 : 0x41);
    queries.push_back(query);
  }
  return queries;
}

// Shows the meaning of the flags: 2 says the codes are a word, 1 says a longer word starts with
// them, 3 says both and 0 neither. The last cursor step must agree with the direct lookup.
TEST(WordLexiconTest, OneTwoCodeEntry) {
  struct Case {
    const char* name;
    std::vector<std::u16string> words;
    std::u16string query;
    int32_t flags;
  };
  const Case cases[] = {
      {"the entry", {u"xy"}, u"xy", 2},
      {"its first code, not a word", {u"xy"}, u"x", 1},
      {"its first code, also a word", {u"xy", u"x"}, u"x", 3},
      {"one code more", {u"xy"}, u"xyz", 0},
      {"other second code", {u"xy"}, u"xz", 0},
      {"other first code", {u"xy"}, u"w", 0},
  };
  for (const Case& c : cases) {
    WordLexiconBuilder builder;
    for (const auto& w : c.words) builder.Add(w);
    AlignedImage image(builder.Build());
    EXPECT_EQ(Lookup(View(image), c.query), c.flags) << c.name;
    EXPECT_EQ(StepFlags(View(image), c.query).back(), c.flags) << c.name;
  }
}

TEST(WordLexiconTest, LookupGivesTheNodeOfTheLastCodeAndTheBucket) {
  AlignedImage image(WordLexiconBuilder().Add(u"\u4E00\u4E8C\u4E01").Add(u"\u4E00\u4E8C").Add(u"AB").Build());
  uint32_t node = 0;
  int32_t bucket = -1;
  // The two codes are a word and also begin the three-code word, so both flags are set.
  EXPECT_EQ(LexLookup(View(image), u"\u4E00\u4E8C", &node, &bucket), 3);
  // The bucket is the high byte of the first code, not of the last one.
  EXPECT_EQ(bucket, 0x4E);
  ASSERT_NE(node, 0u);
  // A node is a byte offset from the start of the lexicon, with its code stored little-endian one
  // byte in. Offset 0 stands for no node.
  EXPECT_EQ(base::LoadLe16(image.data() + node + 1), 0x4E8C);
  // Continuing from that node (level 1) with one more code.
  uint32_t next = 0;
  // Levels count from 0, so the node of the second code is at level 1 and the call resumes with
  // the third code.
  EXPECT_EQ(LexContinue(View(image), u"\u4E00\u4E8C\u4E01", 3, node, 1, bucket, &next), 2);
  EXPECT_EQ(base::LoadLe16(image.data() + next + 1), 0x4E01);
  EXPECT_EQ(LexContinue(View(image), u"\u4E00\u4E8C\u4E02", 3, node, 1, bucket, &next), 0);
}

TEST(WordLexiconTest, LongEntriesMatchOnlyAsWholeSuffixes) {
  const std::u16string sixteen = Repeat(u'a', 15) + u'b';
  const std::u16string seventeen = Repeat(u'a', 15) + u"cd";
  AlignedImage image(WordLexiconBuilder().Add(sixteen).Add(seventeen).Add(Repeat(u'a', 15) + u"bbbb").Build());
  EXPECT_EQ(Lookup(View(image), sixteen), 2);
  EXPECT_EQ(Lookup(View(image), seventeen), 2);
  EXPECT_EQ(Lookup(View(image), seventeen.substr(0, 16)), 0) << "a 16-code prefix of a 17-code entry";
  // Fifteen codes are still an ordinary prefix and report that longer words exist; from the
  // sixteenth code on, a part of a suffix reports nothing.
  EXPECT_EQ(Lookup(View(image), Repeat(u'a', 15)), 1);
  // The third entry can be left out of the expected set: it adds only prefixes that the other two
  // already have, and it parts from this query at code 16.
  EXPECT_EQ(StepFlags(View(image), seventeen), ExpectedStepFlags({sixteen, seventeen}, seventeen));
  // The step to 18 codes gives 0, as the next line shows, yet the step to 19 finds the word. A
  // miss inside the suffix therefore must not lose the cursor.
  EXPECT_EQ(StepFlags(View(image), Repeat(u'a', 15) + u"bbbb").back(), 2);
  EXPECT_EQ(StepFlags(View(image), Repeat(u'a', 15) + u"bbb").back(), 0);
}

TEST(WordLexiconTest, LookupsAndStepsAgreeWithTheWordSet) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    WordLexiconBuilder builder;
    for (const auto& word : RandomWords(seed)) builder.Add(word);
    // Even seeds build the lexicon with extensions and odd seeds without, and the answers must fit
    // the word set in both forms.
    if (seed % 2 == 0) builder.WithExtensions();
    AlignedImage image(builder.Build());
    for (const std::u16string& query : Queries(builder.words(), seed)) {
      EXPECT_EQ(Lookup(View(image), query), ExpectedLexiconFlags(builder.words(), query)) << "seed " << seed;
      EXPECT_EQ(StepFlags(View(image), query), ExpectedStepFlags(builder.words(), query)) << "seed " << seed;
    }
  }
}

TEST(WordLexiconTest, StepArgumentsOutOfRangeLeaveTheCursor) {
  AlignedImage image(WordLexiconBuilder().Add(u"xy").Build());
  const std::u16string twenty = Repeat(u'x', 20);
  // Recognisable values, so that any write to the cursor by a refused step shows up.
  LexCursor cursor{123, 4, 5, 6};
  EXPECT_EQ(LexStep(View(image), twenty.data(), 0, &cursor), 0);
  EXPECT_EQ(LexStep(View(image), twenty.data(), 20, &cursor), 0);
  EXPECT_EQ(LexStep(WordLexicon{}, twenty.data(), 1, &cursor), 0);
  EXPECT_EQ(cursor.node, 123u);
  EXPECT_EQ(cursor.depth, 4);
  EXPECT_EQ(cursor.bucket, 5);
  // A cursor that lost its way stays lost.
  LexCursor lost;
  EXPECT_EQ(LexStep(View(image), u"xz", 1, &lost), 1);
  // The miss sets the node to 0, and the step after it then has nothing to continue from.
  EXPECT_EQ(LexStep(View(image), u"xz", 2, &lost), 0);
  EXPECT_EQ(lost.node, 0u);
  EXPECT_EQ(LexStep(View(image), u"xzy", 3, &lost), 0);
}

TEST(WordLexiconTest, EnumerateListsEveryShortEntryBelowANode) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    WordLexiconBuilder builder;
    for (const auto& word : RandomWords(seed)) builder.Add(word);
    if (seed % 2 == 1) builder.WithExtensions();
    AlignedImage image(builder.Build());
    for (char16_t first : {u'\u4E00', u'A', u'$'}) {
      uint32_t node = 0;
      int32_t bucket = 0;
      const char16_t start[] = {first, 0};
      // A random set may have no word starting with this code, and then there is no node to
      // enumerate from.
      if (LexLookup(View(image), start, &node, &bucket) == 0) continue;
      char16_t list[1024] = {};
      char16_t suffix[kEnumerateSuffixUnits];
      // Groups and list start empty for each call, because enumeration adds to what they already
      // hold.
      WordListGroups groups{};
      int32_t added = 0;
      // The prefix ends with the code of the starting node. It is copied in front of each listed
      // entry, so the extra P must appear in all of them.
      const char16_t prefix[] = {u'P', first, 0};
      ASSERT_EQ(LexEnumerate(View(image), node, prefix, 0, suffix, list, 1024, &added, &groups, 0, bucket), 0);
      std::multiset<std::u16string> expected;
      for (const auto& word : builder.words()) {
        // Words of one code are the node itself and not below it. With the P in front an entry
        // must stay below 18 codes, so a 16-code word is listed and a 17-code word is not.
        if (word[0] == first && word.size() >= 2 && word.size() + 1 < 18) expected.insert(u"P" + word);
      }
      const std::vector<std::u16string> listed = ListEntries(list, groups);
      // Multisets ignore the order of the entries but still catch one that is listed twice.
      EXPECT_EQ(std::multiset<std::u16string>(listed.begin(), listed.end()), expected) << "seed " << seed;
      EXPECT_EQ(added, static_cast<int32_t>(expected.size()));
    }
  }
}

TEST(WordLexiconTest, EnumerateRefusesArgumentsOutOfRange) {
  AlignedImage image(WordLexiconBuilder().Add(u"xy").Build());
  uint32_t node = 0;
  ASSERT_EQ(LexLookup(View(image), u"x", &node, nullptr), 1);
  char16_t list[1024];
  char16_t suffix[kEnumerateSuffixUnits];
  WordListGroups groups{};
  int32_t added = 0;
  struct Case {
    const char* name;
    uint32_t node;
    int32_t start_depth, depth, size, bucket;
  };
  // Each row spoils a single argument or pair of depths and leaves the others valid, so the
  // refusal, status 1, can be traced to it.
  const Case cases[] = {{"no node", 0, 0, 0, 1024, 0},
                        {"start depth 16", node, 16, 16, 1024, 0},
                        {"depth below start", node, 2, 1, 1024, 0},
                        {"list of 1023", node, 0, 0, 1023, 0},
                        {"bucket 256", node, 0, 0, 1024, 256},
                        {"depth -1", node, -1, -1, 1024, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(LexEnumerate(View(image), c.node, u"x", c.start_depth, suffix, list, c.size, &added, &groups, c.depth,
                           c.bucket),
              1)
        << c.name;
  }
  EXPECT_EQ(LexEnumerate(WordLexicon{}, node, u"x", 0, suffix, list, 1024, &added, &groups, 0, 0), 1);
  EXPECT_EQ(LexEnumerate(View(image), node, nullptr, 0, suffix, list, 1024, &added, &groups, 0, 0), 1);
  EXPECT_EQ(LexEnumerate(View(image), node, u"x", 0, suffix, list, 1024, nullptr, &groups, 0, 0), 1);
  // None of the refused calls may have counted an entry.
  EXPECT_EQ(added, 0);
}

TEST(WordLexiconTest, FollowersAreTheFirstOfTheShortestEntries) {
  AlignedImage image(
      WordLexiconBuilder().Add(u"ab").Add(u"ab$de").Add(u"ab$g").Add(u"ab$f").Add(u"ab$xyz").Add(u"ac$q").Build());
  LexCursor cursor;
  EXPECT_EQ(LexStep(View(image), u"ab$", 1, &cursor), 1);
  EXPECT_EQ(LexStep(View(image), u"ab$", 2, &cursor), 3);
  EXPECT_EQ(LexStep(View(image), u"ab$", 3, &cursor), 1);
  const char16_t* followers = nullptr;
  // Both f and g are one code long. The result is f although g was added first, so followers come
  // in code order and not in the order of insertion.
  ASSERT_EQ(LexFollowers(View(image), cursor, u"ab$", &followers), 1);
  EXPECT_EQ(followers[0], u'f');
}

TEST(WordLexiconTest, FollowersGiveNothingWhenTheListOverflowsOrNothingFollows) {
  WordLexiconBuilder builder;
  for (char16_t a = u'a'; a < u'a' + 12; ++a) {
    // This gives 144 words of four codes. With the newline each takes 5 units, 720 in all, which
    // is more than the 512 available.
    for (char16_t b = u'a'; b < u'a' + 12; ++b) builder.Add(std::u16string(u"w$") + a + b);
  }
  builder.Add(u"v$q").Add(u"zz");
  AlignedImage image(builder.Build());
  const char16_t* followers = nullptr;
  LexCursor many;
  // The result is not needed, but the step is: the next one continues from the cursor it leaves.
  LexStep(View(image), u"w$", 1, &many);
  ASSERT_EQ(LexStep(View(image), u"w$", 2, &many), 1);
  EXPECT_EQ(LexFollowers(View(image), many, u"w$", &followers), 0) << "144 entries of 5 units overflow 512";

  LexCursor one;
  LexStep(View(image), u"v$", 1, &one);
  ASSERT_EQ(LexStep(View(image), u"v$", 2, &one), 1);
  // Comes after the overflow on purpose: the failed call must not spoil the next one.
  ASSERT_EQ(LexFollowers(View(image), one, u"v$", &followers), 1);
  EXPECT_EQ(followers[0], u'q');

  // A word with nothing below it has no followers, whatever the shared list
  // held before.
  LexCursor leaf;
  LexStep(View(image), u"zz", 1, &leaf);
  ASSERT_EQ(LexStep(View(image), u"zz", 2, &leaf), 2);
  EXPECT_EQ(LexFollowers(View(image), leaf, u"zz", &followers), 0);
}

TEST(WordListTest, RefusesBadArguments) {
  char16_t list[1024] = {};
  WordListGroups groups{};
  struct Case {
    const char* name;
    char16_t* list;
    int32_t size;
    std::u16string entry;
  };
  const Case cases[] = {{"one code", list, 1024, u"a"},
                        {"twenty codes", list, 1024, Repeat(u'a', 20)},
                        {"no list", nullptr, 1024, u"ab"},
                        {"list of 1023 units", list, 1023, u"ab"}};
  // Status 1 means refused. Valid entries have 2 to 19 codes and the list must have 1024 units.
  for (const Case& c : cases) EXPECT_EQ(WordListAdd(c.list, c.size, &groups, c.entry.c_str()), 1) << c.name;
  EXPECT_EQ(WordListAdd(list, 1024, &groups, nullptr), 1);
  // The longest and, on the next line, the shortest entry are accepted, which fixes both ends of
  // the length range.
  EXPECT_EQ(WordListAdd(list, 1024, &groups, Repeat(u'a', 19).c_str()), 0);
  EXPECT_EQ(WordListAdd(list, 1024, &groups, u"ab"), 0);
}

TEST(WordListTest, KeepsGroupsInLengthOrderAndLosesNothing) {
  std::vector<char16_t> list(1024, 0);
  WordListGroups groups{};
  std::mt19937 rng(7);
  std::vector<std::u16string> stored;
  // The loop has no limit of its own; it ends when the list reports that it is full with status 8.
  for (int i = 0;; ++i) {
    std::u16string entry;
    const size_t length = 2 + rng() % 18;
    // The letters shift with i, so entries of equal length differ and a swapped or overwritten one
    // is noticed.
    for (size_t k = 0; k < length; ++k) entry += static_cast<char16_t>(u'a' + (i + k) % 26);
    // Copies are taken before each call, since it is not known in advance which one will be
    // refused.
    const std::vector<char16_t> before = list;
    const WordListGroups groups_before = groups;
    const int32_t status = WordListAdd(list.data(), 1024, &groups, entry.c_str());
    if (status == 8) {
      EXPECT_EQ(list, before) << "a refused entry changes nothing";
      EXPECT_EQ(std::u16string(groups.starts, groups.starts + 20),
                std::u16string(groups_before.starts, groups_before.starts + 20));
      break;
    }
    ASSERT_EQ(status, 0);
    stored.push_back(entry);
  }
  ASSERT_GT(stored.size(), 10u);
  // Each group holds its entries in the order they came, and the groups lie
  // in the first half in ascending length order.
  std::map<size_t, std::vector<std::u16string>> by_length;
  // The map orders the lengths, and within a length the entries stay in order of arrival, which is
  // the layout the list must have.
  for (const auto& e : stored) by_length[e.size()].push_back(e);
  std::vector<std::u16string> expected;
  for (const auto& [length, entries] : by_length) expected.insert(expected.end(), entries.begin(), entries.end());
  EXPECT_EQ(ListEntries(list.data(), groups), expected);
  for (int g = 0; g < 17; ++g) {
    // A group may be followed by a gap but must not run into the next one. Its end is its start
    // plus count times the stride g + 3.
    EXPECT_LE(groups.starts[g] + groups.counts[g] * (g + 3), groups.starts[g + 1]) << "group " << g;
  }
  EXPECT_LT(groups.starts[19], 512 + 20) << "no move starts from beyond half the list";
  // An entry of length L belongs to group L - 2, so if the shortest has two codes this is group 0.
  EXPECT_EQ(groups.starts[by_length.begin()->first - 2], 0) << "the shortest group starts the buffer";
}

TEST(WordLexiconTest, ShortOrOutOfRangeTablesAreNoLexicon) {
  const std::vector<uint8_t> bytes = WordLexiconBuilder().Add(u"xy").Build();
  AlignedImage whole(bytes);
  ASSERT_EQ(Lookup(View(whole), u"xy"), 2);
  // Cut inside the level table.
  EXPECT_FALSE(HasLevelTable({whole.data(), 16403}));
  // The table ends at byte 20 + 4 * 4096 = 16404, so one byte less already makes the lookup answer
  // 0 for a word that is present.
  EXPECT_EQ(Lookup({whole.data(), 16403}, u"xy"), 0);
  LexCursor cursor;
  EXPECT_EQ(LexStep({whole.data(), 16403}, u"xy", 1, &cursor), 0);
  // Every region of bucket 'x' moved past the end.
  std::vector<uint8_t> far = bytes;
  // Entry level * 256 + bucket holds the offset of a region. The letter x has high byte 0, so its
  // entries are those at level * 256.
  for (int level = 0; level < 16; ++level) base::StoreLe32(far.data() + 20 + 4 * (level * 256), 0x7FFFFFF0);
  base::StoreLe32(far.data() + 20 + 4 * 1, 0x7FFFFFF0);
  AlignedImage moved(far);
  EXPECT_EQ(Lookup(View(moved), u"xy"), 0);
}

// A lexicon whose bytes end at a guard page, cut or damaged: no read leaves
// the bytes, and a cut lexicon answers either what the whole one does or 0.
TEST(WordLexiconTest, CutOrDamagedLexiconsStayInsideTheirBytes) {
  WordLexiconBuilder builder;
  for (const auto& word : RandomWords(11)) builder.Add(word);
  builder.WithExtensions();
  const std::vector<uint8_t> bytes = PaddedTo4(builder.Build());
  AlignedImage whole(bytes);
  const std::vector<std::u16string> queries = Queries(builder.words(), 11);
  // `compare` is set for cut lexicons, whose nonzero answers must match the whole one. Damaged
  // bytes may spell different words, so for them only the value ranges are checked.
  auto exercise = [&](const WordLexicon& lexicon, bool compare) {
    for (const std::u16string& query : queries) {
      const int32_t flags = Lookup(lexicon, query);
      if (compare && flags != 0) {
        EXPECT_EQ(flags, Lookup(View(whole), query));
      }
      const std::vector<int32_t> steps = StepFlags(lexicon, query);
      for (int32_t f : steps) EXPECT_TRUE(f >= 0 && f <= 3);
      LexCursor cursor;
      // Brings the cursor as deep as the query allows, so that LexFollowers starts from many
      // different nodes or from a lost cursor.
      for (int32_t n = 1; n <= static_cast<int32_t>(query.size()) && n <= 19; ++n) {
        LexStep(lexicon, query.data(), n, &cursor);
      }
      const char16_t* followers = nullptr;
      const int32_t length = LexFollowers(lexicon, cursor, query.c_str(), &followers);
      EXPECT_TRUE(length >= 0 && length < 18);
    }
  };
  // Starts with the table alone and no nodes. The step is a multiple of four, so sizes stay
  // aligned: 16404 % 7 is 3, and the next size is 16420.
  for (size_t size = 16404; size < bytes.size(); size += 4 * (1 + size % 7)) {
    GuardedImage cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)));
    exercise({cut.data(), static_cast<uint32_t>(size)}, true);
  }
  qz::testing::Mutator mutator(5);
  std::mt19937 rng(5);
  // Only the node bytes are mutated. The table is kept readable, so that lookups reach the damaged
  // nodes instead of stopping at the table.
  std::vector<uint8_t> nodes(bytes.begin() + 16404, bytes.end());
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + 16404);
    const std::vector<uint8_t> tail = mutator.Mutate(nodes);
    damaged.insert(damaged.end(), tail.begin(), tail.end());
    // In every fourth round one table entry also gets a random offset below 1 MiB, which may point
    // into the table, into the nodes or past the end.
    if (round % 4 == 0) base::StoreLe32(damaged.data() + 20 + 4 * (rng() % 4096), rng() % (1u << 20));
    // Mutation can change the length, so the bytes are padded again before they are placed against
    // the guard page.
    GuardedImage image(PaddedTo4(damaged));
    exercise({image.data(), static_cast<uint32_t>(image.size())}, false);
  }
}

// Places one lexicon in the mse chunk of the SLM section and the other in the WORD section, next
// to a minimal model, and returns the validator's verdict on the whole image.
bool ImageAccepted(const std::vector<uint8_t>& system, const std::vector<uint8_t>& user) {
  const std::vector<uint8_t> bytes = DataImageBuilder()
                                         .AddSection("CHS", ModelBuilder::Minimal().Build())
                                         .AddSection("SLM", ChunkBlockBuilder().AddChunk("mse", 0, system).Build())
                                         .AddSection("WORD", user)
                                         .Build();
  AlignedImage image(bytes);
  return ValidateDataImage(image.data(), static_cast<uint32_t>(image.size()));
}

TEST(WordLexiconValidatorTest, RefusesRegionsOutsideTheLexiconOrOutOfOrder) {
  const std::vector<uint8_t> good = PaddedTo4(WordLexiconBuilder().Add(u"xy").Add(u"\u4E00\u4E01").Build());
  // The unchanged pair must pass first, so that the refusals below can be put down to the one
  // changed entry.
  ASSERT_TRUE(ImageAccepted(good, good));
  EXPECT_TRUE(ImageAccepted({1, 2, 3, 4}, {1, 2, 3, 4})) << "too short for a table: no lexicon";
  struct Case {
    const char* name;
    // Index into the level table, level * 256 + bucket: 3 * 256 + 7 = 775 is bucket 7 of level 3,
    // and 4095 is the last bucket of level 15.
    uint32_t entry;
    uint32_t value;
  };
  // Region offsets count from byte 20, so this value is the end of the lexicon. The table takes
  // the first 16384 of these bytes, which is why offset 16 falls inside it.
  const uint32_t nodes = static_cast<uint32_t>(good.size() - 20);
  const Case cases[] = {
      {"level-3 region past the end", 3 * 256 + 7, nodes + 4},
      {"level-0 region inside the level table", 0x4E, 16},
      {"level-0 regions out of order", 'x', nodes},
      {"last region past the end", 4095, 0xFFFFFFF0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    // Entry 775 is written at byte 20 + 4 * 775 = 3120.
    base::StoreLe32(bad.data() + 20 + 4 * c.entry, c.value);
    // The same damage is tried in both places, since the system and the WORD lexicon must each be
    // checked.
    EXPECT_FALSE(ImageAccepted(bad, good)) << "system lexicon: " << c.name;
    EXPECT_FALSE(ImageAccepted(good, bad)) << "WORD lexicon: " << c.name;
  }
}

// Both lexicons of an attached image, the WORD section ending at an
// inaccessible page, are walked inside the image.
TEST(WordLexiconValidatorTest, AttachedLexiconsAreReadInsideTheImage) {
  const std::vector<uint8_t> system =
      PaddedTo4(WordLexiconBuilder().Add(u"\u4E00\u4E8C").Add(u"\u4E00\u4E8C$\u4E09").WithExtensions().Build());
  // WORD has to be the last section, so that a read past the end of its lexicon runs towards the
  // guard page and not into another section.
  const std::vector<uint8_t> bytes = DataImageBuilder()
                                         .AddSection("CHS", ModelBuilder::Minimal().Build())
                                         .AddSection("SLM", ChunkBlockBuilder().AddChunk("mse", 0, system).Build())
                                         .AddSection("WORD", WordLexiconBuilder().Add(u"AB").Add(u"AB$C").Build())
                                         .Build();
  GuardedImage image(PaddedTo4(bytes));
  EXPECT_EQ(testing::ExerciseImage(image.data(), image.size()), 1);
}

}  // namespace
}  // namespace qz::recog
