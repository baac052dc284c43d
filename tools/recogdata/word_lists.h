// The word list the language model is estimated from: the dictionary of the
// jieba segmenter ("word frequency part-of-speech" per line, UTF-8), whose
// "nr" entries are person names.
#ifndef QZ_TOOLS_RECOGDATA_WORD_LISTS_H_
#define QZ_TOOLS_RECOGDATA_WORD_LISTS_H_

#include <filesystem>
#include <string>
#include <vector>

namespace qz::recogdata {

struct DictionaryEntry {
  std::u16string word;
  double frequency = 0;
  bool person_name = false;
};

// Throws std::runtime_error when the file cannot be read or holds no entry.
std::vector<DictionaryEntry> ReadWordList(const std::filesystem::path& path);

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_WORD_LISTS_H_
