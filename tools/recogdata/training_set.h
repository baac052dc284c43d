// Feature vectors of synthetic samples, grouped by class: the samples the
// projection and the prototypes are fitted on, and the evaluation sets the
// generator's measurements use.
#ifndef QZ_TOOLS_RECOGDATA_TRAINING_SET_H_
#define QZ_TOOLS_RECOGDATA_TRAINING_SET_H_

#include <cstdint>
#include <vector>

#include "tools/recogdata/glyph.h"
#include "tools/recogdata/synthetic_writer.h"

namespace qz::recogdata {

struct SampleSet {
  int feature_type = 0;
  int32_t dimensions = 0;          // raw vector bytes
  std::vector<uint8_t> vectors;    // samples x dimensions
  std::vector<int32_t> labels;     // class index of each sample
  int32_t size() const { return static_cast<int32_t>(labels.size()); }
  const uint8_t* vector(int32_t i) const { return vectors.data() + static_cast<size_t>(i) * dimensions; }
};

// `per_glyph` samples of every glyph, labelled with the glyph's class
// (`classes[g]`; glyph index when empty), written by `family`; sample k of
// glyph g uses a generator seeded from (seed, g, k), so a set does not depend
// on the thread count. Uses up to `threads` threads.
SampleSet MakeSampleSet(const std::vector<Glyph>& glyphs, const std::vector<int32_t>& classes, int per_glyph,
                        WriterFamily family, uint64_t seed, int feature_type, int threads);

// The seed of sample `k` of glyph `g` in a set seeded with `seed`.
uint64_t SampleSeed(uint64_t seed, size_t g, int k);

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_TRAINING_SET_H_
