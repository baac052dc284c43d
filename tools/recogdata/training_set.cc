/*
 * Writes, samples and measures glyphs on several threads, then gathers the feature vectors and
 * labels in index order. Each sample has its own seed and its own slot, so neither the thread
 * count nor the timing affects the set.
 */
#include "tools/recogdata/training_set.h"

#include <thread>

#include "signing/recog/direction_features.h"
#include "tools/recogdata/features.h"

namespace qz::recogdata {

// The shift keeps the bits of g and k apart as long as k stays below 2^20.
uint64_t SampleSeed(uint64_t seed, size_t g, int k) {
  Random mix(seed ^ (static_cast<uint64_t>(g) << 20) ^ static_cast<uint64_t>(k));
  return mix.Next();
}

SampleSet MakeSampleSet(const std::vector<Glyph>& glyphs, const std::vector<int32_t>& classes, int per_glyph,
                        WriterFamily family, uint64_t seed, int feature_type, int threads) {
  const int per_class = per_glyph;
  SampleSet set;
  set.feature_type = feature_type;
  set.dimensions = recog::FeatureSize(feature_type);
  const size_t total = glyphs.size() * static_cast<size_t>(per_class);
  std::vector<uint8_t> vectors(total * set.dimensions, 0);
  // One byte per sample, since threads writing neighbouring bits of a vector<bool> would race.
  std::vector<uint8_t> ok(total, 0);
  auto work = [&](int t) {
    // Thread t takes every `threads`-th sample, so `threads` must be at least 1. With 3 samples
    // per glyph, index 7 is glyph 2, sample 1.
    for (size_t i = static_cast<size_t>(t); i < total; i += static_cast<size_t>(threads)) {
      const size_t g = i / per_class;
      const int k = static_cast<int>(i % per_class);
      Random random(SampleSeed(seed, g, k));
      const double size = random.Uniform(48, 120);
      auto trace = ToStrokeTrace(WriteGlyph(glyphs[g], family, size, 20, 20, random));
      auto v = ExtractFeatures(trace, feature_type);
      // A sample without features is left out, so a class can end up with fewer than requested.
      if (!v) continue;
      std::copy(v->begin(), v->end(), vectors.begin() + static_cast<long>(i * set.dimensions));
      ok[i] = 1;
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
  for (auto& th : pool) th.join();
  for (size_t i = 0; i < total; ++i) {
    if (!ok[i]) continue;
    const size_t g = i / per_class;
    set.labels.push_back(classes.empty() ? static_cast<int32_t>(g) : classes[g]);
    set.vectors.insert(set.vectors.end(), vectors.begin() + static_cast<long>(i * set.dimensions),
                       vectors.begin() + static_cast<long>((i + 1) * set.dimensions));
  }
  return set;
}

}  // namespace qz::recogdata
