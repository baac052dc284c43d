// The "mls" chunk: the n-gram model's header and tables in the order the
// engine lays them out, successors split into bands of 65,000 entries.
#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>

#include "base/byte_io.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog_image {
namespace {

constexpr uint32_t kBand = 65000;
constexpr size_t kHeaderBytes = 156;

// Appends tables to one buffer, padding the 16-bit and byte tables with zeros so that the next one
// starts at a multiple of 4.
class Writer {
 public:
  // Pads by the number of values, not by the buffer length, and so relies on the table starting at
  // a multiple of 4. Three values take 8 bytes.
  void U16s(const std::vector<uint16_t>& values) {
    for (uint16_t v : values) Put16(v);
    if (values.size() % 2 != 0) Put16(0);
  }
  void U8s(const std::vector<uint8_t>& values) {
    bytes_.insert(bytes_.end(), values.begin(), values.end());
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  void U32s(const std::vector<uint32_t>& values) {
    for (uint32_t v : values) {
      uint8_t b[4];
      base::StoreLe32(b, v);
      bytes_.insert(bytes_.end(), b, b + 4);
    }
  }
  Bytes& bytes() { return bytes_; }

 private:
  void Put16(uint16_t v) {
    uint8_t b[2];
    base::StoreLe16(b, v);
    bytes_.insert(bytes_.end(), b, b + 2);
  }
  Bytes bytes_;
};

// The successor tables of one level: `first[h]` is the first entry of the
// next level whose history is h (non-decreasing). The low parts go to
// `succ`, and `breaks[r]` is the first history whose successors start in
// band r.
void SplitIntoBands(const std::vector<uint32_t>& first, std::vector<uint16_t>* succ, std::vector<uint32_t>* breaks) {
  succ->clear();
  breaks->clear();
  for (uint32_t h = 0; h < first.size(); ++h) {
    // A jump over a band fills each skipped slot with the same history. For first = {0, 64000,
    // 130500}, the breaks become {0, 2, 2} and the last low part is 130500 - 2 * 65000 = 500.
    const uint32_t band = first[h] / kBand;
    while (breaks->size() <= band) breaks->push_back(h);
    succ->push_back(static_cast<uint16_t>(first[h] - band * kBand));
  }
}

// For each history 0 .. histories - 1, the index of its first entry among
// `keys` (sorted by history).
std::vector<uint32_t> FirstEntries(const std::vector<uint32_t>& histories_of_entries, size_t histories) {
  // One forward pass suffices because both sides ascend. Entry histories {0, 0, 2} with 4
  // histories give {0, 2, 2, 3}: a history without entries gets the start of the next one, so its
  // range is empty, and one past the last entry gets the total count.
  std::vector<uint32_t> first(histories, 0);
  size_t e = 0;
  for (size_t h = 0; h < histories; ++h) {
    while (e < histories_of_entries.size() && histories_of_entries[e] < h) ++e;
    first[h] = static_cast<uint32_t>(e);
  }
  return first;
}

}  // namespace

// Sorts and checks the entries, numbers the histories, then writes the header and the tables. The
// header receives counts but no table offsets, so the order of the writes at the end is part of
// the format.
Bytes NgramChunk(const NgramSpec& desc) {
  if (desc.order < 1 || desc.order > 3) throw std::invalid_argument("n-gram order outside 1 .. 3");
  // Class 0 counts as well, so a top class of 5 gives tables of 6 entries.
  const size_t classes = size_t{desc.top_class} + 1;
  if (desc.unigram_cost.size() > classes || desc.backoff.size() > classes) {
    throw std::invalid_argument("class table longer than top class + 1");
  }
  // Entries of a higher order than the model's are dropped here, before the checks, and so cannot
  // cause an exception.
  std::vector<Bigram> bigrams = desc.order >= 2 ? desc.bigrams : std::vector<Bigram>{};
  std::vector<Trigram> trigrams = desc.order >= 3 ? desc.trigrams : std::vector<Trigram>{};
  auto bigram_key = [](const Bigram& b) { return std::make_tuple(b.first, b.second); };
  auto trigram_key = [](const Trigram& t) { return std::make_tuple(t.first, t.second, t.third); };
  std::sort(bigrams.begin(), bigrams.end(),
            [&](const Bigram& a, const Bigram& b) { return bigram_key(a) < bigram_key(b); });
  std::sort(trigrams.begin(), trigrams.end(),
            [&](const Trigram& a, const Trigram& b) { return trigram_key(a) < trigram_key(b); });
  // Maps a pair to its position in the sorted bigrams, which serves as the history number of the
  // trigrams that extend it.
  std::map<std::tuple<uint16_t, uint16_t>, uint32_t> bigram_index;
  for (size_t e = 0; e < bigrams.size(); ++e) {
    if (bigrams[e].first > desc.top_class || bigrams[e].second > desc.top_class) {
      throw std::invalid_argument("bigram class above the top class");
    }
    if (!bigram_index.emplace(bigram_key(bigrams[e]), static_cast<uint32_t>(e)).second) {
      throw std::invalid_argument("bigram listed twice");
    }
  }
  std::vector<uint32_t> trigram_histories;
  for (size_t e = 0; e < trigrams.size(); ++e) {
    // Bigrams and trigrams are sorted by the same leading classes, so the history numbers
    // collected here never decrease, as FirstEntries needs.
    const auto at = bigram_index.find({trigrams[e].first, trigrams[e].second});
    if (at == bigram_index.end()) throw std::invalid_argument("trigram without its bigram");
    if (trigrams[e].third > desc.top_class) throw std::invalid_argument("trigram class above the top class");
    if (e > 0 && trigram_key(trigrams[e]) == trigram_key(trigrams[e - 1])) {
      throw std::invalid_argument("trigram listed twice");
    }
    trigram_histories.push_back(at->second);
  }
  std::vector<uint32_t> bigram_histories;
  for (const Bigram& b : bigrams) bigram_histories.push_back(b.first);

  std::vector<uint16_t> succ1, succ2;
  std::vector<uint32_t> breaks1, breaks2;
  SplitIntoBands(FirstEntries(bigram_histories, classes), &succ1, &breaks1);
  if (desc.order == 3) SplitIntoBands(FirstEntries(trigram_histories, bigrams.size()), &succ2, &breaks2);
  // With no bigrams every first entry is 0, which would still leave one break; an order 1 model
  // stores none, though its successor table is written.
  if (desc.order == 1) breaks1.clear();
  if (breaks1.size() > 0xFFFF || breaks2.size() > 0xFFFF) throw std::invalid_argument("too many bands");

  Writer out;
  Bytes& bytes = out.bytes();
  // The header is reserved first so that the tables follow it. Its 156 bytes are a multiple of 4,
  // which the padding in U16s depends on, and bytes not set below stay zero.
  bytes.assign(kHeaderBytes, 0);
  base::StoreLe16(&bytes[0], static_cast<uint16_t>(desc.order));
  base::StoreLe16(&bytes[4], desc.top_class);
  base::StoreLe16(&bytes[6], static_cast<uint16_t>(breaks1.size()));
  base::StoreLe16(&bytes[8], static_cast<uint16_t>(breaks2.size()));
  base::StoreLe32(&bytes[16], static_cast<uint32_t>(bigrams.size()));
  base::StoreLe32(&bytes[20], static_cast<uint32_t>(trigrams.size()));

  std::vector<uint16_t> codes2, codes3;
  std::vector<uint8_t> cost2, cost3, backoff2;
  for (const Bigram& b : bigrams) {
    codes2.push_back(b.second);
    cost2.push_back(b.cost);
    backoff2.push_back(b.backoff);
  }
  for (const Trigram& t : trigrams) {
    codes3.push_back(t.third);
    cost3.push_back(t.cost);
  }
  std::vector<uint8_t> unigram = desc.unigram_cost;
  unigram.resize(classes, 255);
  std::vector<uint8_t> backoff1 = desc.backoff;
  backoff1.resize(classes, 0);

  // Codes of all levels come first, then costs, history weights, successors and breaks, with the
  // unigram costs near the end. Tables of levels above the order are left out entirely, not
  // written as empty placeholders.
  if (desc.order >= 2) out.U16s(codes2);
  if (desc.order >= 3) out.U16s(codes3);
  // One zero byte per class stands ahead of the bigram and trigram costs; the real unigram costs
  // are written further down.
  out.U8s(std::vector<uint8_t>(classes, 0));
  if (desc.order >= 2) out.U8s(cost2);
  if (desc.order >= 3) out.U8s(cost3);
  out.U8s(backoff1);
  if (desc.order == 3) out.U8s(backoff2);
  out.U16s(succ1);
  if (desc.order == 3) out.U16s(succ2);
  out.U32s(breaks1);
  if (desc.order >= 2) out.U32s(breaks2);
  out.U8s(unigram);
  out.U32s({0x9BDF8ACE});
  return bytes;
}

}  // namespace qz::recog_image
