// Test-side builder of word lexicons: a set of words written in the engine's
// trie layout (level table, sibling groups, suffix lists), optionally with
// extension units behind the nodes, so tests can look words up in small
// lexicons and compare with the word set itself.
#ifndef QZ_SIGNING_RECOG_TESTS_SUPPORT_WORD_LEXICON_BUILDER_H_
#define QZ_SIGNING_RECOG_TESTS_SUPPORT_WORD_LEXICON_BUILDER_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qz::recog::testing {

class WordLexiconBuilder {
 public:
  WordLexiconBuilder& Add(const std::u16string& word);
  // Writes extension units: behind every other node of levels 0 to 14 and
  // behind every node of the suffix lists (where a node's own extension mark
  // and the mark on the unit behind its predecessor must agree).
  WordLexiconBuilder& WithExtensions();
  std::vector<uint8_t> Build() const;

  const std::set<std::u16string>& words() const { return words_; }

 private:
  std::set<std::u16string> words_;
  bool extensions_ = false;
};

// The flags the lexicon must answer for `codes`, from the word set: bit 0
// when a longer word starts with them (up to 15 codes), bit 1 for a word.
int32_t ExpectedLexiconFlags(const std::set<std::u16string>& words, const std::u16string& codes);

}  // namespace qz::recog::testing

#endif  // QZ_SIGNING_RECOG_TESTS_SUPPORT_WORD_LEXICON_BUILDER_H_
