/*
 * Reads a word list line by line into UTF-16 entries, marking person names by their tag.
 */
#include "tools/recogdata/word_lists.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/utf.h"

namespace qz::recogdata {

std::vector<DictionaryEntry> ReadWordList(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<DictionaryEntry> entries;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word, tag;
    double frequency = 0;
    // Lines without a word and a positive number are skipped. The tag may be absent; it then stays
    // empty and the entry is no name.
    if (!(fields >> word >> frequency) || frequency <= 0) continue;
    fields >> tag;
    entries.push_back({base::Utf8ToUtf16(word), frequency, tag == "nr"});
  }
  if (entries.empty()) throw std::runtime_error("no entries in " + path.string());
  return entries;
}

}  // namespace qz::recogdata
