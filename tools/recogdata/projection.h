// The linear projection of the character model: raw feature bytes through a
// fixed transfer curve (a square root, which evens out the spread of the
// direction counts), then a regularised LDA projection to n dimensions whose
// within-class spread is one unit, with the constant part removed so that
// projected values centre on zero.
#ifndef QZ_TOOLS_RECOGDATA_PROJECTION_H_
#define QZ_TOOLS_RECOGDATA_PROJECTION_H_

#include <array>
#include <cstdint>

#include <Eigen/Dense>

#include "tools/recogdata/training_set.h"

namespace qz::recogdata {

struct Projection {
  int feature_type = 0;
  std::array<double, 256> transfer{};  // value of each raw byte
  Eigen::MatrixXd weights;             // raw bytes x n
  Eigen::VectorXd eigenvalues;         // between-class spread of each dimension
};

// The transfer curve of a feature type: the square root of a count; for the
// equalised planes of type 7 (0, then 129 .. 255) of the level above 128.
std::array<double, 256> TransferCurve(int feature_type);

// Fits the projection on `set` (labels 0 .. classes - 1). `regularisation`
// blends the within-class scatter with a multiple of the identity.
Projection FitProjection(const SampleSet& set, int32_t classes, int dimensions, double regularisation);

// Projected samples (samples x n) in within-class units.
Eigen::MatrixXf ProjectSamples(const Projection& projection, const SampleSet& set);

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_PROJECTION_H_
