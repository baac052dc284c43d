// The "mls" character trigram model of the "SLM" block, estimated from the
// word list: character n-grams inside words weighted by word frequency,
// mixed with a name component from the person-name entries (a signature is
// a name, and the model has no start-of-line context, so the unigrams and
// the surname-to-given-name transitions of names weigh as much as all other
// words together). Costs are -12 ln p in bytes; n-grams below a count
// threshold are left to back-off.
#ifndef QZ_TOOLS_RECOGDATA_LANGUAGE_MODEL_H_
#define QZ_TOOLS_RECOGDATA_LANGUAGE_MODEL_H_

#include <cstdint>
#include <vector>

#include "tools/recogdata/word_lists.h"

namespace qz::recogdata {

struct LanguageModelOptions {
  double name_share = 0.5;      // share of the name component in each order
  double min_bigram = 3e-7;     // relative mass below which an n-gram is dropped
  double min_trigram = 1e-6;
  double discount = 0.6;        // absolute discount, in units of the smallest kept count
};

// The chunk data of "mls" for language 1.
std::vector<uint8_t> BuildNgramChunk(const std::vector<DictionaryEntry>& words, const LanguageModelOptions& options);

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_LANGUAGE_MODEL_H_
