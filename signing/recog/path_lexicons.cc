/*
 * Moves the lexicon cursors of a search path along with each extension and turns what they answer
 * into cost changes. A completed system word boosts its followers in the span lists kept in the
 * shared state block, while the WORD lexicons change the child's language cost through pair
 * scores. The parent is only read. The boost also relies on module-wide saved offsets, which have
 * to be cleared before `k` stands for other lists.
 */
#include "signing/recog/path_lexicons.h"

#include "signing/recog/span_classification.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

constexpr int32_t kFollowerLists = kMaxSpanSegments;

// The offset between the first two costs of each current span list, kept
// from the first boost of the list at this position. Module storage: one
// recognition at a time in the process.
int32_t g_follower_offset[kFollowerLists];
// The flag tells whether the offset counts, since 0 is a valid offset too.
bool g_follower_offset_saved[kFollowerLists];

struct KeptCursor {
  uint32_t lexicon;
  LexCursor cursor;
};

bool IsFollower(uint16_t code, const char16_t* followers, int32_t n) {
  if (code == 0) return false;
  for (int32_t i = 0; i < n; ++i) {
    if (followers[i] == code) return true;
  }
  return false;
}

// The cursors of a path's WORD-cursor list, head first.
int32_t ListCursors(const LinePath& path, const uint8_t* state, KeptCursor* out) {
  if (path.word_cursors.cursor.node == 0) return 0;
  int32_t n = 0;
  out[n++] = {path.word_cursors.lexicon, path.word_cursors.cursor};
  for (uint32_t node = path.word_cursors.next; node != 0 && n < kMaxWordLexicons;) {
    const CursorNode value = LoadCursorNode(state, node);
    out[n++] = {value.lexicon, value.cursor};
    node = value.next;
  }
  return n;
}

// The child's list: the first cursor in the path, the others in nodes of
// the pool as long as it lasts.
void StoreCursors(LinePath* child, const KeptCursor* kept, int32_t n, uint8_t* state) {
  child->word_cursors = CursorNode{0, LexCursor{}, 0};
  if (n == 0) return;
  child->word_cursors.lexicon = kept[0].lexicon;
  child->word_cursors.cursor = kept[0].cursor;
  uint32_t tail = 0;
  for (int32_t i = 1; i < n; ++i) {
    const uint32_t node = TakeCursorNode(state);
    // When the pool runs out the list ends here, and the path no longer follows the lexicons left
    // over.
    if (node == 0) return;
    StoreCursorNode(state, node, CursorNode{kept[i].lexicon, kept[i].cursor, 0});
    if (tail == 0) {
      child->word_cursors.next = node;
    } else {
      CursorNode previous = LoadCursorNode(state, tail);
      previous.next = node;
      StoreCursorNode(state, tail, previous);
    }
    tail = node;
  }
}

}  // namespace

int32_t PairScore(const NgramModel& model, const char16_t* text, char16_t a, char16_t b, int32_t language) {
  uint16_t classes[2] = {0, 0};
  MapCodeToClass(a, static_cast<uint32_t>(language), &classes[0]);
  MapCodeToClass(b, static_cast<uint32_t>(language), &classes[1]);
  return NgramScore(model, text, classes, 2, language);
}

void LexiconStep(const LinePath& parent, LinePath* child, int32_t first, int32_t position, const WordLexicon& system,
                 uint8_t* state) {
  // The window opens behind the parent's last character, as on an empty path, so the child takes
  // it over unchanged and the first lookup waits for the next extension.
  if (parent.window_start >= parent.length) {
    child->window_start = parent.window_start;
    child->window_segment = parent.window_segment;
    child->system_cursor = LexCursor{};
    return;
  }
  LexCursor cursor = parent.system_cursor;
  const int32_t m = child->length - parent.window_start;
  const char16_t* codes = child->text + parent.window_start;
  const int32_t found = LexStep(system, codes, m, &cursor);
  // Only a bare prefix keeps the window open. A complete word that also begins longer ones goes on
  // below and restarts it.
  if (found == lexicon::kPrefix) {
    child->system_cursor = cursor;
    return;
  }
  if ((found & lexicon::kEntry) != 0) {
    char16_t prefix[lexicon::kMaxStepCodes + 2] = {};
    for (int32_t i = 0; i < m; ++i) prefix[i] = codes[i];
    prefix[m] = lexicon::kFollowerLink;
    LexCursor link = cursor;
    if (LexStep(system, prefix, m + 1, &link) == lexicon::kPrefix) {
      const char16_t* followers = nullptr;
      const int32_t n = LexFollowers(system, link, prefix, &followers);
      if (n > 0) {
        FollowerBoost(position - parent.window_segment, followers, n, (parent.last_cost + child->last_cost) / m, m,
                      parent.rank, child->rank, state);
      }
    }
  }
  // The restart is on the last character, not behind it, so that character can begin the next
  // word: a child of length 5 gets window start 4.
  child->window_start = static_cast<uint8_t>(child->length - 1);
  child->window_segment = static_cast<int16_t>(first);
  child->system_cursor = LexCursor{};
}

void WordLexiconStep(const LinePath& parent, LinePath* child, const PathLexicons& lexicons, const NgramModel& model,
                     int32_t language, const WordAdjustments& adjust, uint8_t* state) {
  child->word_result = 0;
  child->word_cursors = CursorNode{0, LexCursor{}, 0};
  if (parent.word_start >= parent.length) {
    child->word_start = parent.word_start;
    return;
  }
  const int32_t start = parent.word_start;
  const int32_t length = child->length;
  const int32_t m = length - start;
  const char16_t* codes = child->text + start;
  KeptCursor listed[kMaxWordLexicons];
  int32_t n = ListCursors(parent, state, listed);
  if (n == 0) {
    for (int32_t w = 0; w < lexicons.word_count; ++w) listed[n++] = {static_cast<uint32_t>(w), LexCursor{}};
  }
  KeptCursor kept[kMaxWordLexicons];
  int32_t kept_count = 0;
  int32_t found = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (listed[i].lexicon >= static_cast<uint32_t>(lexicons.word_count)) continue;
    LexCursor cursor = listed[i].cursor;
    const int32_t r = LexStep(lexicons.words[listed[i].lexicon], codes, m, &cursor);
    found |= r;
    if (r == lexicon::kPrefix || r == (lexicon::kPrefix | lexicon::kEntry))
      kept[kept_count++] = {listed[i].lexicon, cursor};
  }

  int64_t cost = child->language_cost;
  if (found != 0) {
    StoreCursors(child, kept, kept_count, state);
    const int32_t last_pair = PairScore(model, child->text, child->text[length - 2], child->text[length - 1], language);
    // While a lexicon still matches, the newest pair's cost above the threshold is taken off; the
    // mismatch branch below puts it back.
    if (last_pair > adjust.threshold) cost -= last_pair - adjust.threshold;
    if ((found & lexicon::kEntry) != 0) {
      for (int32_t p = start; p + 1 < length; ++p) {
        const int32_t f = PairScore(model, child->text, child->text[p], child->text[p + 1], language);
        // With threshold 100, floor 40 and bonus 20, a pair of 130 had 30 taken off earlier; that
        // returns and 70 comes off, which leaves 60, the cap. A pair of 70 just loses the bonus
        // and leaves 50.
        if (f - adjust.bonus > adjust.threshold - adjust.floor) {
          if (f > adjust.threshold) cost += f - adjust.threshold;
          cost += (adjust.threshold - adjust.floor) - f;
        } else {
          cost -= adjust.bonus;
        }
      }
    }
    child->word_result = static_cast<uint8_t>(found);
    // A word no lexicon can continue closes here, and the next word starts with the character
    // after it. With a longer match still possible the start stays.
    child->word_start = found == lexicon::kEntry ? static_cast<uint8_t>(length) : parent.word_start;
  } else {
    // The parent held only a prefix, so the relief its pairs got is charged again. The newest pair
    // got none in this step, hence the end at `parent.length`.
    if (parent.word_result == lexicon::kPrefix) {
      for (int32_t p = start; p + 1 < parent.length; ++p) {
        const int32_t f = PairScore(model, child->text, child->text[p], child->text[p + 1], language);
        if (f > adjust.threshold) cost += f - adjust.threshold;
      }
    }
    child->word_start = static_cast<uint8_t>(length - 1);
  }
  child->language_cost = SaturateI16(cost);
}

void FollowerBoost(int32_t k, const char16_t* followers, int32_t n, int32_t a, int32_t m, int32_t r1, int32_t r2,
                   uint8_t* state) {
  if (k < 0 || k >= kFollowerLists || followers == nullptr || n <= 0) return;
  SpanList list = CurrentSpanList(state, k);
  const int32_t s = r1 + r2;
  int64_t mean = a;
  const int64_t first = list.cost(0), second = list.cost(1);
  if (IsFollower(list.code(0), followers, n)) {
    // The tests run in turn on the reduced value: for 4 characters a mean of 2600 becomes 2100,
    // 1100 and then 1000.
    if (m > 1 && mean > 500) mean -= 500;
    if (m > 2 && mean > 1000) mean -= 1000;
    if (m > 3 && mean > 1000) mean = 1000;
    int64_t lowered = first;
    if (s < 5) {
      mean += 200 * s - 1000;
      lowered += 200 * s - 1000;
    }
    // First boost of this list. With costs 1200 and 1500, a reduced mean of 1300 and a rank sum of
    // 1, mean and first cost drop by 800 to 500 and 400; 400 wins, the offset 300 is saved, and
    // the costs become 400 and 700.
    if (!g_follower_offset_saved[k]) {
      const int64_t t = RecogMax(static_cast<int32_t>(mean < lowered ? mean : lowered), 0);
      if (t < first) {
        g_follower_offset[k] = static_cast<int32_t>(second - first);
        g_follower_offset_saved[k] = true;
        list.SetCost(0, t);
        list.SetCost(1, t + g_follower_offset[k]);
      }
    } else if (mean < first) {
      list.SetCost(0, mean);
      list.SetCost(1, mean + g_follower_offset[k]);
    }
    return;
  }
  if (IsFollower(list.code(1), followers, n)) {
    const int64_t offset = g_follower_offset_saved[k] ? g_follower_offset[k] : second - first;
    list.SetCost(0, first < mean ? first : mean);
    list.SetCost(1, second < mean + offset ? second : mean + offset);
    return;
  }
  // The price grows by 100 per slot: mean 900 and rank sum 2 give 1200 at entry 2 and 1300 at
  // entry 3.
  int64_t x = s < 5 ? mean + 100 * s : mean + 500;
  int32_t j = 2;
  for (; j < kSpanListEntries; ++j) {
    x += 100;
    if (list.code(j) == 0) break;
    if (IsFollower(list.code(j), followers, n)) {
      if (x < list.cost(j)) list.SetCost(j, x);
      return;
    }
  }
  // No entry holds a follower. The first follower replaces the last filled entry when it is
  // cheaper, else it takes the free slot behind that entry; with no free slot the list stays as it
  // is.
  int32_t last = j - 1;
  while (last >= 0 && list.code(last) == 0) --last;
  if (last >= 0 && x < list.cost(last)) {
    list.Set(last, followers[0], x);
  } else if (last + 1 < kSpanListEntries) {
    list.Set(last + 1, followers[0], x);
  }
}

void ClearFollowerOffsets() {
  // Without this, list `k` of a new position would look already boosted and take over the offset
  // of an earlier list.
  for (int32_t k = 0; k < kFollowerLists; ++k) {
    g_follower_offset[k] = 0;
    g_follower_offset_saved[k] = false;
  }
}

}  // namespace qz::recog
