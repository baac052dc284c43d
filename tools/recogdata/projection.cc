/*
 * Fits and applies the linear map from raw feature bytes to a small, centred space. Fitting
 * gathers total and between-class scatter in one pass over the samples, whitens the within-class
 * part, keeps the directions where classes differ most, then removes the mean. Both fitting and
 * projecting send bytes through the same transfer table, stored in the Projection, and work in
 * chunks so that only a part of the samples is held as doubles.
 */
#include "tools/recogdata/projection.h"

#include <cmath>

namespace qz::recogdata {
namespace {

constexpr int32_t kChunk = 2048;

// Rows of transferred samples [first, first + count) as doubles.
Eigen::MatrixXd TransferredRows(const Projection& p, const SampleSet& set, int32_t first, int32_t count) {
  Eigen::MatrixXd rows(count, set.dimensions);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* v = set.vector(first + i);
    for (int32_t d = 0; d < set.dimensions; ++d) rows(i, d) = p.transfer[v[d]];
  }
  return rows;
}

}  // namespace

std::array<double, 256> TransferCurve(int feature_type) {
  std::array<double, 256> t{};
  for (int v = 1; v < 256; ++v) {
    // For type 7 a byte of 129 gives 1 and 255 gives the root of 127, about 11.27; zero stays
    // zero.
    const int level = feature_type == 7 && v > 128 ? v - 128 : v;
    t[v] = std::sqrt(static_cast<double>(level));
  }
  return t;
}

Projection FitProjection(const SampleSet& set, int32_t classes, int dimensions, double regularisation) {
  Projection p;
  p.feature_type = set.feature_type;
  p.transfer = TransferCurve(set.feature_type);
  const int32_t d = set.dimensions;
  Eigen::MatrixXd scatter = Eigen::MatrixXd::Zero(d, d);
  Eigen::MatrixXd class_sums = Eigen::MatrixXd::Zero(classes, d);
  Eigen::VectorXd class_counts = Eigen::VectorXd::Zero(classes);
  for (int32_t first = 0; first < set.size(); first += kChunk) {
    const int32_t count = std::min(kChunk, set.size() - first);
    Eigen::MatrixXd rows = TransferredRows(p, set, first, count);
    scatter.noalias() += rows.transpose() * rows;
    for (int32_t i = 0; i < count; ++i) {
      class_sums.row(set.labels[first + i]) += rows.row(i);
      class_counts(set.labels[first + i]) += 1;
    }
  }
  const double n = set.size();
  Eigen::VectorXd mean = class_sums.colwise().sum().transpose() / n;
  // The sums were gathered uncentred; subtracting the outer product of the mean here saves a
  // second pass.
  Eigen::MatrixXd total = scatter / n - mean * mean.transpose();
  Eigen::MatrixXd between = Eigen::MatrixXd::Zero(d, d);
  Eigen::MatrixXd centred_means(classes, d);
  for (int32_t c = 0; c < classes; ++c) {
    const double k = std::max(1.0, class_counts(c));
    centred_means.row(c) = class_sums.row(c) / k - mean.transpose();
    // The square root makes each outer product count by its class's share: 24 of 2400 samples give
    // 0.1, hence 0.01. An empty class gets weight zero.
    centred_means.row(c) *= std::sqrt(class_counts(c) / n);
  }
  between.selfadjointView<Eigen::Lower>().rankUpdate(centred_means.transpose());
  between = between.selfadjointView<Eigen::Lower>();
  // Total scatter is within plus between, so the within part follows by subtraction.
  Eigen::MatrixXd within = total - between;
  const double average = within.trace() / d;
  // Blending towards the average variance leaves the trace unchanged.
  within = (1 - regularisation) * within + regularisation * average * Eigen::MatrixXd::Identity(d, d);

  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> w(within);
  // The floor keeps near-zero eigenvalues from blowing up the inverse.
  Eigen::VectorXd scale = w.eigenvalues().cwiseMax(1e-9 * average).cwiseSqrt().cwiseInverse();
  Eigen::MatrixXd whiten = w.eigenvectors() * scale.asDiagonal();
  Eigen::MatrixXd b = whiten.transpose() * between * whiten;
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> e(b);
  // Largest eigenvalues last in Eigen's order.
  p.weights = whiten * e.eigenvectors().rightCols(dimensions).rowwise().reverse();
  p.eigenvalues = e.eigenvalues().tail(dimensions).reverse();

  // The engine's projection has no constant term. Remove each dimension's
  // mean with the direction u that has u . mean = 1 and the least total
  // spread, which adds the least noise.
  Eigen::MatrixXd total_reg = total + 1e-3 * average * Eigen::MatrixXd::Identity(d, d);
  Eigen::VectorXd u = total_reg.ldlt().solve(mean);
  u /= mean.dot(u);
  Eigen::RowVectorXd bias = mean.transpose() * p.weights;
  // Since mean · u is 1, the projected mean becomes bias - bias = 0.
  p.weights -= u * bias;
  return p;
}

Eigen::MatrixXf ProjectSamples(const Projection& projection, const SampleSet& set) {
  Eigen::MatrixXf out(set.size(), projection.weights.cols());
  for (int32_t first = 0; first < set.size(); first += kChunk) {
    const int32_t count = std::min(kChunk, set.size() - first);
    out.middleRows(first, count) = (TransferredRows(projection, set, first, count) * projection.weights).cast<float>();
  }
  return out;
}

}  // namespace qz::recogdata
