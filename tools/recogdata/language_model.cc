/*
 * Counts runs of one to three classes inside words, once over all accepted words and once over
 * person names, and mixes the two as relative masses. Rare bigrams and trigrams are then dropped,
 * the rest are discounted, and the mass this frees in each history becomes its back-off weight.
 * Bigrams have to be settled before trigrams, since a trigram is stored only under a kept bigram.
 * All probabilities end as one-byte costs in the n-gram chunk.
 */
#include "tools/recogdata/language_model.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "signing/recog/ngram_model.h"
#include "signing/recog/recog.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recogdata {
namespace {

constexpr uint16_t kTopClass = 20945;  // the last symbol class of language 1
constexpr double kCostScale = 12.0;
// Frequencies of the name entries come from a novel-heavy corpus; capping
// them keeps one hero from standing for all names.
constexpr double kNameFrequencyCap = 50;
constexpr double kUnseenProbability = 1e-9;
constexpr uint8_t kSymbolUnigram = 150;

using Counts = std::unordered_map<uint64_t, double>;

// A smaller probability costs more: 0.5 gives 8, 1e-9 gives 249, and zero or less gives the
// ceiling of 255.
uint8_t Cost(double p) {
  if (p <= 0) return 255;
  return static_cast<uint8_t>(std::clamp(std::lround(-kCostScale * std::log(p)), 0L, 255L));
}

struct OrderCounts {
  Counts order[3];
  double total[3] = {};
};

void CountWord(const std::vector<uint16_t>& c, double weight, OrderCounts* out) {
  for (size_t i = 0; i < c.size(); ++i) {
    for (size_t k = 0; k < 3 && i + k < c.size(); ++k) {
      uint64_t key = 0;
      // Packs the classes 16 bits each with the newest lowest, so classes 5 and 7 make 5 x 65536 +
      // 7 = 327687. Shifting a key right by 16 therefore yields its history.
      for (size_t j = 0; j <= k; ++j) key = key << 16 | c[i + j];
      out->order[k][key] += weight;
      out->total[k] += weight;
    }
  }
}

}  // namespace

std::vector<uint8_t> BuildNgramChunk(const std::vector<DictionaryEntry>& words, const LanguageModelOptions& o) {
  OrderCounts general, names;
  for (const DictionaryEntry& w : words) {
    std::vector<uint16_t> classes;
    bool ok = true;
    for (char16_t code : w.word) {
      uint16_t c = 0;
      // One code that does not map, or maps above kTopClass, rejects the whole word, so no n-gram
      // is counted across a gap.
      ok = ok && recog::MapCodeToClass(code, recog::kRecogSimplifiedChinese, &c) && c <= kTopClass;
      classes.push_back(c);
    }
    if (!ok || classes.empty()) continue;
    CountWord(classes, w.frequency, &general);
    // Names are counted here in addition to the general counts, and the cap applies only to this
    // second count.
    if (w.person_name && classes.size() >= 2 && classes.size() <= 4) {
      CountWord(classes, std::min(w.frequency, kNameFrequencyCap), &names);
    }
  }
  // Mixed masses of each order.
  Counts mixed[3];
  // Dividing by each component's own total makes name_share independent of how large the two
  // counts are. An empty component skips its loop, so its zero total is not used as a divisor.
  for (int k = 0; k < 3; ++k) {
    for (const auto& [key, v] : general.order[k]) mixed[k][key] += (1 - o.name_share) * v / general.total[k];
    for (const auto& [key, v] : names.order[k]) mixed[k][key] += o.name_share * v / names.total[k];
  }

  const uint32_t classes = kTopClass + 1;
  std::vector<uint8_t> unigram(classes, 255);
  for (uint32_t c = 1; c < classes; ++c) {
    auto it = mixed[0].find(c);
    // Class 0 keeps the 255 set above. Classes from 20903 up take the fixed cost whatever their
    // counts, and other classes without counts get the cost of kUnseenProbability, 249.
    unigram[c] = c >= 20903 ? kSymbolUnigram : Cost(it == mixed[0].end() ? kUnseenProbability : it->second);
  }

  // Kept n-grams, sorted by history then class. History mass of each history
  // (all its continuations, kept or not).
  const double thresholds[3] = {0, o.min_bigram, o.min_trigram};
  std::map<uint64_t, double> kept[3];
  std::unordered_map<uint64_t, double> history_mass[3];
  for (int k = 1; k < 3; ++k) {
    for (const auto& [key, v] : mixed[k]) {
      history_mass[k][key >> 16] += v;
      // kept[1] is complete before the pass for k = 2 starts, so a trigram can be tested here
      // against its first two classes.
      if (v >= thresholds[k] && (k == 1 || kept[1].count(key >> 16))) kept[k][key] = v;
    }
  }
  // Trigram histories that are not kept bigrams cannot be stored.
  for (auto it = kept[2].begin(); it != kept[2].end();) it = kept[1].count(it->first >> 16) ? std::next(it) : kept[2].erase(it);

  recog_image::NgramSpec desc;
  desc.order = 3;
  desc.top_class = kTopClass;
  desc.unigram_cost = unigram;
  std::unordered_map<uint64_t, double> kept_mass[3];
  std::unordered_map<uint64_t, uint32_t> kept_count[3];
  std::vector<uint8_t> costs[3];
  for (int k = 1; k < 3; ++k) {
    // With the default options the bigram discount is 0.6 x 3e-7 = 1.8e-7, below the smallest kept
    // mass, so v - discount stays positive.
    const double discount = o.discount * thresholds[k];
    for (const auto& [key, v] : kept[k]) {
      const uint64_t h = key >> 16;
      // The divisor includes the dropped continuations. With a history mass of 1e-6 and one kept
      // bigram of 8e-7, the probability is 6.2e-7 / 1e-6 = 0.62, cost 6; the remaining 0.38
      // becomes a back-off cost of 12.
      costs[k].push_back(Cost((v - discount) / history_mass[k][h]));
      kept_mass[k][h] += v - discount;
      ++kept_count[k][h];
    }
  }
  // The back-off weight of a history: the mass its kept continuations leave.
  auto backoff = [&](int k, uint64_t h) -> uint8_t {
    auto it = history_mass[k].find(h);
    // A history without kept continuations backs off at cost 0, which is a weight of 1.
    if (it == history_mass[k].end() || kept_count[k][h] == 0) return 0;
    return Cost(1.0 - kept_mass[k][h] / it->second);
  };
  desc.backoff.resize(classes);
  for (uint32_t c = 0; c < classes; ++c) desc.backoff[c] = backoff(1, c);
  size_t e = 0;
  for (const auto& [key, v] : kept[1]) {
    // The costs were pushed while walking the same sorted map, so e stays in step with it. The
    // whole bigram key serves as the history of its trigrams.
    desc.bigrams.push_back({static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key), costs[1][e++], backoff(2, key)});
  }
  e = 0;
  for (const auto& [key, v] : kept[2]) {
    desc.trigrams.push_back(
        {static_cast<uint16_t>(key >> 32), static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key), costs[2][e++]});
  }
  return recog_image::NgramChunk(desc);
}

}  // namespace qz::recogdata
