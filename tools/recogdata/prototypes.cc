/*
 * Builds a labelled set of reference vectors per class and then refines them. KMeansPrototypes
 * places them using each class's own samples only; TrainGlvq takes the result and shifts it in
 * place, sample by sample, using rival classes too. The second step relies on the first one's
 * layout, with all vectors of a class in adjacent rows and classes ascending. Ties and visiting
 * order are fixed, so nothing here draws on random numbers.
 */
#include "tools/recogdata/prototypes.h"

#include <algorithm>
#include <numeric>

namespace qz::recogdata {
namespace {

constexpr int kKMeansRounds = 8;
constexpr Eigen::Index kChunk = 1024;

std::vector<std::vector<int32_t>> MembersOfClasses(const std::vector<int32_t>& labels, int32_t classes) {
  std::vector<std::vector<int32_t>> members(classes);
  for (int32_t i = 0; i < static_cast<int32_t>(labels.size()); ++i) members[labels[i]].push_back(i);
  return members;
}

// For each sample, the `k` classes whose means are nearest (its own class
// among them or not).
std::vector<std::vector<int32_t>> NearestClasses(const Eigen::MatrixXf& samples, const Eigen::MatrixXf& means, int k) {
  std::vector<std::vector<int32_t>> nearest(samples.rows());
  const Eigen::VectorXf norms = means.rowwise().squaredNorm();
  for (Eigen::Index first = 0; first < samples.rows(); first += kChunk) {
    const Eigen::Index count = std::min(kChunk, samples.rows() - first);
    // Classes down the columns, so each sample's distances are contiguous.
    Eigen::MatrixXf d = (-2 * means * samples.middleRows(first, count).transpose()).colwise() + norms;
#pragma omp parallel for num_threads(4) schedule(static)
    for (Eigen::Index i = 0; i < count; ++i) {
      std::vector<int32_t> order(means.rows());
      std::iota(order.begin(), order.end(), 0);
      const float* column = d.col(i).data();
      // Equal distances are ordered by class number, which makes the list unique. `k` must not
      // exceed the number of classes, or the middle iterator would pass the end.
      std::partial_sort(order.begin(), order.begin() + k, order.end(), [&](int32_t a, int32_t b) {
        return column[a] < column[b] || (column[a] == column[b] && a < b);
      });
      nearest[first + i].assign(order.begin(), order.begin() + k);
    }
  }
  return nearest;
}

}  // namespace

Prototypes KMeansPrototypes(const Eigen::MatrixXf& samples, const std::vector<int32_t>& labels, int32_t classes,
                            int per_class) {
  const auto members = MembersOfClasses(labels, classes);
  std::vector<Eigen::MatrixXf> per(classes);
#pragma omp parallel for num_threads(4) schedule(dynamic, 16)
  for (int32_t c = 0; c < classes; ++c) {
    const auto& m = members[c];
    if (m.empty()) continue;
    // A class with 3 samples gets at most 3 prototypes, even when 8 are asked for.
    const int k = std::min<int>(per_class, static_cast<int>(m.size()));
    Eigen::MatrixXf centres(k, samples.cols());
    // Start from the class mean, then the samples farthest from the chosen
    // centres (farthest-first), which is deterministic.
    Eigen::RowVectorXf mean = Eigen::RowVectorXf::Zero(samples.cols());
    for (int32_t i : m) mean += samples.row(i);
    mean /= static_cast<float>(m.size());
    centres.row(0) = mean;
    for (int j = 1; j < k; ++j) {
      // Starting below zero guarantees a pick even when every sample coincides with a chosen
      // centre; on ties the earliest sample stays.
      float best = -1;
      int32_t pick = m[0];
      for (int32_t i : m) {
        float dmin = std::numeric_limits<float>::max();
        for (int q = 0; q < j; ++q) dmin = std::min(dmin, (samples.row(i) - centres.row(q)).squaredNorm());
        if (dmin > best) {
          best = dmin;
          pick = i;
        }
      }
      centres.row(j) = samples.row(pick);
    }
    std::vector<int> assign(m.size(), 0);
    // With a single centre the mean is already the answer, so the rounds are skipped.
    for (int round = 0; round < kKMeansRounds && k > 1; ++round) {
      for (size_t s = 0; s < m.size(); ++s) {
        float best = std::numeric_limits<float>::max();
        for (int q = 0; q < k; ++q) {
          const float d = (samples.row(m[s]) - centres.row(q)).squaredNorm();
          if (d < best) {
            best = d;
            assign[s] = q;
          }
        }
      }
      Eigen::MatrixXf sums = Eigen::MatrixXf::Zero(k, samples.cols());
      std::vector<int> counts(k, 0);
      for (size_t s = 0; s < m.size(); ++s) {
        sums.row(assign[s]) += samples.row(m[s]);
        ++counts[assign[s]];
      }
      for (int q = 0; q < k; ++q) {
        // A centre that attracted no samples stays where it was, which avoids a division by zero.
        if (counts[q] > 0) centres.row(q) = sums.row(q) / static_cast<float>(counts[q]);
      }
    }
    per[c] = centres;
  }
  Prototypes p;
  Eigen::Index total = 0;
  for (const auto& c : per) total += c.rows();
  p.vectors.resize(total, samples.cols());
  Eigen::Index at = 0;
  for (int32_t c = 0; c < classes; ++c) {
    p.vectors.middleRows(at, per[c].rows()) = per[c];
    at += per[c].rows();
    p.classes.insert(p.classes.end(), per[c].rows(), c);
  }
  return p;
}

// Zero epochs leave the prototypes as they are. The rival lists come from the class means once,
// before training, and stay fixed while the prototypes move.
void TrainGlvq(Prototypes* prototypes, const Eigen::MatrixXf& samples, const std::vector<int32_t>& labels,
               int32_t classes, int epochs, double rate, int rivals) {
  Eigen::MatrixXf means = Eigen::MatrixXf::Zero(classes, samples.cols());
  Eigen::VectorXf counts = Eigen::VectorXf::Zero(classes);
  for (Eigen::Index i = 0; i < samples.rows(); ++i) {
    means.row(labels[i]) += samples.row(i);
    counts(labels[i]) += 1;
  }
  for (int32_t c = 0; c < classes; ++c) means.row(c) /= std::max(1.0f, counts(c));
  const auto nearest = NearestClasses(samples, means, rivals);
  std::vector<int32_t> first(classes + 1, 0);
  // Counts are stored one place up, so the running sum gives row ranges: classes 0, 0, 2 become 0,
  // 2, 2, 3, and class 1 has the empty range 2 to 2.
  for (int32_t c : prototypes->classes) ++first[c + 1];
  std::partial_sum(first.begin(), first.end(), first.begin());

  // Row-major copies: the loop below walks whole rows.
  using Rows = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  Rows w = prototypes->vectors;
  const Rows x_rows = samples;
  // A fixed visiting order that mixes the classes.
  std::vector<int32_t> order(samples.rows());
  std::iota(order.begin(), order.end(), 0);
  for (size_t i = 0; i < order.size(); ++i) std::swap(order[i], order[(i * 2654435761u) % order.size()]);
  for (int epoch = 0; epoch < epochs; ++epoch) {
    // The rate falls linearly but never reaches zero: from 0.02 over 6 epochs it is 0.01 at epoch
    // 3 and about 0.0033 at the last.
    const float alpha = static_cast<float>(rate * (1.0 - static_cast<double>(epoch) / epochs));
    for (int32_t i : order) {
      const int32_t label = labels[i];
      float d1 = std::numeric_limits<float>::max(), d2 = d1;
      int32_t j1 = -1, j2 = -1;
      auto scan = [&](int32_t c) {
        for (int32_t j = first[c]; j < first[c + 1]; ++j) {
          const float d = (x_rows.row(i) - w.row(j)).squaredNorm();
          if (c == label && d < d1) {
            d1 = d;
            j1 = j;
          } else if (c != label && d < d2) {
            d2 = d;
            j2 = j;
          }
        }
      };
      // The own class is scanned separately because it may be absent from the nearest list; the
      // loop then skips it to avoid a second scan.
      scan(label);
      for (int32_t c : nearest[i]) {
        if (c != label) scan(c);
      }
      // Without both a correct prototype and a rival there is no border to adjust.
      if (j1 < 0 || j2 < 0) continue;
      // Ranges from -1 to 1 and is negative when the sample is classified correctly. Distances 1
      // and 3 give -0.5, which is skipped; 2 and 3 give -0.2, which trains.
      const float mu = (d1 - d2) / (d1 + d2);
      if (mu < -0.35f) continue;  // far inside its own class: nothing to learn
      // The GLVQ gradient with the distances' scale taken out, so that the
      // rate is a fraction of the way to the sample.
      const float s = 1.0f / (1.0f + std::exp(-8.0f * mu));
      // The slope peaks at the border, where s is 0.5 and g is twice alpha, and fades on both
      // sides, so badly misplaced samples pull little.
      const float g = 8.0f * s * (1 - s) * alpha;
      const Eigen::RowVectorXf x = x_rows.row(i);
      // Both updates take effect before the next sample is read, so the result depends on the
      // visiting order and the loop cannot simply be run in parallel.
      w.row(j1) += g * (2 * d2 / (d1 + d2)) * (x - w.row(j1));
      w.row(j2) -= g * (2 * d1 / (d1 + d2)) * (x - w.row(j2));
    }
  }
  prototypes->vectors = w;
}

}  // namespace qz::recogdata
