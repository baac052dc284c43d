// Fits the layout model of the line search on synthetic lines with known
// character boxes. The lines go through the engine's own line recogniser up
// to its segmentation; a collecting stage in the place of the search reads
// the segments, the span features and the pair features the search would
// read, labelled by whether a run of segments is exactly one written
// character (and two runs two consecutive characters). Logistic models of
// those labels become the linear models of the "msg" chunk.
#ifndef QZ_TOOLS_RECOGDATA_LAYOUT_FITTING_H_
#define QZ_TOOLS_RECOGDATA_LAYOUT_FITTING_H_

#include <array>
#include <cstdint>
#include <vector>

#include "testing/recog_image/recog_image.h"
#include "tools/recogdata/line_writer.h"

namespace qz::recogdata {

struct LabelledFeatures {
  std::array<int32_t, 8> values;
  int32_t span_length;  // segments (spans), 0 for pairs
  bool positive;
};

struct LayoutSamples {
  std::vector<LabelledFeatures> spans;
  std::vector<LabelledFeatures> pairs;
  int lines = 0;
  int segmented_as_written = 0;  // lines whose segments never straddle two characters
};

// `image` is a whole data image (4-aligned bytes) with its "CHS" and "SLM"
// sections.
LayoutSamples CollectLayoutSamples(const std::vector<WrittenLine>& lines, const std::vector<uint32_t>& image);

// An affine score 127 - k x logit of a logistic model fitted on `samples`
// (features 0 .. 7), written as linear-model terms. `scale` is k.
recog_image::LinearModel FitAffineCost(const std::vector<LabelledFeatures>& samples, double scale);

// The terms that pass entry 0 of a vector through unchanged.
recog_image::LinearModel PassThrough();

// The "msg" layout model: the final model passes the score of the span's
// length model through; the length models (1, 2, 3 or more segments) and the
// one class-pair model are the fitted costs; no punctuation, generic-pair or
// vertical-relation parts.
recog_image::LayoutModelSpec FitLayoutModel(const LayoutSamples& samples);

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_LAYOUT_FITTING_H_
