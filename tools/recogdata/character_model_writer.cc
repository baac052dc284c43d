/*
 * Builds the recogniser's model section from trained data. QuantiseProjection turns the
 * real-valued weights into byte codes and a table of addends, and EngineProject runs raw vectors
 * through the engine's own transform with them, giving the byte space in which templates are
 * expressed. WriteCharacterModel then clusters the finished templates by class mask and lays them
 * out so that groups and clusters are plain index ranges over one template list. The same
 * quantised projection must be used for both steps, or templates and live input would no longer be
 * comparable.
 */
#include "tools/recogdata/character_model_writer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>

#include "base/byte_io.h"
#include "signing/recog/character_model.h"
#include "signing/recog/gesture_classifier.h"
#include "signing/recog/post_processing.h"
#include "signing/recog/support.h"
#include "signing/recog/template_classifier.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recogdata {
namespace {

using recog_image::ClassifierSpec;
using recog_image::CodeEntry;
using recog_image::TemplateCluster;
using recog_image::TemplateGroup;

constexpr int kCodebook = 256;
constexpr int kCentroidBytes = 16;
constexpr uint32_t kMinimumWork = 36864;
// The class value every code carries in the distance table: 13 and above
// keeps the calibration linear (no floor under the top distance).
constexpr uint8_t kDistanceClass = 13;
// The switch entries name a variant of their own as well, so the fold tests
// fail on the variant too.
constexpr uint32_t kSwitchVariant = 0;

// A 256-level codebook of the weights by one-dimensional k-means, started at
// the quantiles.
std::vector<double> WeightCodebook(const Eigen::MatrixXd& w) {
  std::vector<double> values(w.data(), w.data() + w.size());
  std::sort(values.begin(), values.end());
  std::vector<double> levels(kCodebook);
  // Takes the middle of each of 256 equal slices of the sorted weights: with 5,121 values, level 0
  // starts at index 10 and level 255 at index 5110.
  for (int c = 0; c < kCodebook; ++c) levels[c] = values[(values.size() - 1) * (2 * c + 1) / (2 * kCodebook)];
  for (int round = 0; round < 20; ++round) {
    std::vector<double> sums(kCodebook, 0);
    std::vector<int64_t> counts(kCodebook, 0);
    // Weights and levels are both ascending, so the nearest level only moves forward and one pass
    // serves all weights. The <= in the loop also steps over equal levels, where a strict test
    // would get stuck.
    size_t level = 0;
    for (double v : values) {
      while (level + 1 < levels.size() && std::abs(levels[level + 1] - v) <= std::abs(levels[level] - v)) ++level;
      sums[level] += v;
      ++counts[level];
    }
    for (int c = 0; c < kCodebook; ++c) {
      // A level that drew no weights keeps its value, which avoids dividing by zero.
      if (counts[c] > 0) levels[c] = sums[c] / static_cast<double>(counts[c]);
    }
    // Levels that kept their value can fall out of order with the moved ones. The next round's
    // forward walk and the binary search in NearestLevel both need them ascending.
    std::sort(levels.begin(), levels.end());
  }
  return levels;
}

// Finds the first level not below `v` and steps back if the one before is strictly closer. With
// levels 0 and 4, 1.5 gives index 0 and the tie at 2 gives index 1. A value above the last level
// steps back too, and that test comes first so the end iterator is never read.
uint8_t NearestLevel(const std::vector<double>& levels, double v) {
  auto it = std::lower_bound(levels.begin(), levels.end(), v);
  size_t i = static_cast<size_t>(it - levels.begin());
  if (i == levels.size() || (i > 0 && v - levels[i - 1] < *it - v)) --i;
  return static_cast<uint8_t>(i);
}

// Clusters of one group's templates by k-means on their first 16 bytes;
// `order` gets the group's templates in cluster order.
std::vector<std::vector<int32_t>> ClusterTemplates(const std::vector<std::vector<uint8_t>>& templates,
                                                   const std::vector<int32_t>& members, int cluster_size) {
  // Rounds up: 100 members at a cluster size of 48 give 147 / 48 = 3 clusters, whose centres start
  // at members 0, 33 and 66.
  const int k = std::max<int>(1, static_cast<int>((members.size() + cluster_size - 1) / cluster_size));
  Eigen::MatrixXf x(members.size(), kCentroidBytes);
  for (size_t i = 0; i < members.size(); ++i) {
    for (int d = 0; d < kCentroidBytes; ++d) x(i, d) = templates[members[i]][d];
  }
  Eigen::MatrixXf centres(k, kCentroidBytes);
  for (int c = 0; c < k; ++c) centres.row(c) = x.row(static_cast<Eigen::Index>(members.size() * c / k));
  std::vector<int> assign(members.size(), 0);
  for (int round = 0; round < 12; ++round) {
    const Eigen::VectorXf norms = centres.rowwise().squaredNorm();
    // Squared distance without the template's own squared length, which is the same for every
    // centre in a column and so cannot change which one is smallest.
    Eigen::MatrixXf d = (-2 * centres * x.transpose()).colwise() + norms;
    for (Eigen::Index i = 0; i < x.rows(); ++i) {
      Eigen::Index best;
      d.col(i).minCoeff(&best);
      assign[i] = static_cast<int>(best);
    }
    Eigen::MatrixXf sums = Eigen::MatrixXf::Zero(k, kCentroidBytes);
    std::vector<int> counts(k, 0);
    for (size_t i = 0; i < members.size(); ++i) {
      sums.row(assign[i]) += x.row(i);
      ++counts[assign[i]];
    }
    for (int c = 0; c < k; ++c) {
      if (counts[c] > 0) centres.row(c) = sums.row(c) / static_cast<float>(counts[c]);
    }
  }
  std::vector<std::vector<int32_t>> clusters;
  for (int c = 0; c < k; ++c) {
    std::vector<int32_t> cluster;
    for (size_t i = 0; i < members.size(); ++i) {
      if (assign[i] == c) cluster.push_back(members[i]);
    }
    // A cluster counts its templates in one byte.
    for (size_t at = 0; at < cluster.size(); at += 255) {
      // A cluster of 600 becomes pieces of 255, 255 and 90, while an empty one adds nothing. The
      // caller relies on that when it divides by the cluster size.
      clusters.emplace_back(cluster.begin() + static_cast<long>(at),
                            cluster.begin() + static_cast<long>(std::min(cluster.size(), at + 255)));
    }
  }
  return clusters;
}

// Every code in class 13, whose record is the calibration.
std::vector<uint8_t> DistanceTable(const DistanceCalibration& cal, const std::vector<char16_t>& codes) {
  const recog_image::DistanceClass record{cal.offset, cal.divisor, cal.base, cal.multiplier};
  std::vector<std::pair<uint16_t, uint8_t>> coded;
  for (char16_t code : codes) coded.emplace_back(code, kDistanceClass);
  std::sort(coded.begin(), coded.end());
  // Each code has the same class, so repeated codes are equal pairs and sorting has made them
  // neighbours.
  coded.erase(std::unique(coded.begin(), coded.end()), coded.end());
  // The class is an index into the records, so 14 copies are needed for index 13 to exist.
  return recog_image::DistanceClassTable(std::vector<recog_image::DistanceClass>(kDistanceClass + 1, record), coded);
}

// Shared by EngineProject and WriteCharacterModel, so training vectors and the written model go
// through the same projection settings.
ClassifierSpec ProjectionSpec(const QuantisedProjection& q) {
  ClassifierSpec desc;
  desc.feature_type = q.feature_type;
  desc.dimensions = q.dimensions;
  desc.metric = 0;
  desc.weight_codes = true;
  desc.shift = q.shift;
  desc.projection_weights = q.codes;
  desc.weight_table = q.table;
  return desc;
}

}  // namespace

QuantisedProjection QuantiseProjection(const Projection& projection, double scale) {
  QuantisedProjection q;
  q.feature_type = projection.feature_type;
  q.raw = static_cast<int32_t>(projection.weights.rows());
  q.dimensions = static_cast<int>(projection.weights.cols());
  const std::vector<double> levels = WeightCodebook(projection.weights);
  q.codes.resize(static_cast<size_t>(q.raw) * q.dimensions);
  for (int32_t r = 0; r < q.raw; ++r) {
    for (int j = 0; j < q.dimensions; ++j) {
      q.codes[static_cast<size_t>(r) * q.dimensions + j] = NearestLevel(levels, projection.weights(r, j));
    }
  }
  // The levels are sorted, so the largest magnitude is at one of the two ends.
  const double top_level = std::max(std::abs(levels.front()), std::abs(levels.back()));
  const double top_transfer = *std::max_element(projection.transfer.begin(), projection.transfer.end());
  // Finds the largest shift, up to 24, at which the biggest addend still fits 16 bits. If scale x
  // level x transfer is 100, shift 8 gives 25,600 and is taken, while shift 9 would give 51,200.
  // Shift 0 is not tested, so the product itself must already fit.
  int shift = 0;
  while (shift < 24 && scale * std::ldexp(1.0, shift + 1) * top_level * top_transfer <= 32767) ++shift;
  q.shift = static_cast<uint8_t>(shift);
  const double k = scale * std::ldexp(1.0, shift);
  q.table.resize(255 * 256);
  for (int v = 1; v < 256; ++v) {
    for (int c = 0; c < kCodebook; ++c) {
      // Raw value 0 has no row, so value v starts at (v - 1) x 256: value 255 with code 3 is entry
      // 65,027. The transfer curve is multiplied in here, so it needs no step of its own later.
      q.table[(v - 1) * 256 + c] = static_cast<int16_t>(std::lround(projection.transfer[v] * levels[c] * k));
    }
  }
  return q;
}

// Builds a throwaway model around the projection, with one zero template in place of real ones,
// because the real templates are derived from this function's output.
std::vector<uint8_t> EngineProject(const QuantisedProjection& q, const uint8_t* raw_vectors, int32_t count) {
  ClassifierSpec desc = ProjectionSpec(q);
  desc.templates = {std::vector<uint8_t>(q.dimensions, 0)};
  desc.codes = {0};
  const std::vector<uint8_t> section = BuildClassifierModel(desc).Build();
  const recog::CharacterModel model(section.data());
  std::vector<uint8_t> out(static_cast<size_t>(count) * q.dimensions);
  const int32_t buffer_size = recog::RecogRoundUp4(q.raw) + 4 * q.dimensions + 64;
#pragma omp parallel num_threads(4)
  {
    // Each thread needs its own buffer, since the transform works in place: raw bytes go in at the
    // front and projected bytes are read back from there. The 32-bit elements keep it aligned.
    // Threads write separate ranges of `out`, so no lock is needed.
    std::vector<uint32_t> buffer(static_cast<size_t>(buffer_size) / 4);
    auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
#pragma omp for schedule(static)
    for (int32_t i = 0; i < count; ++i) {
      std::copy(raw_vectors + static_cast<size_t>(i) * q.raw, raw_vectors + static_cast<size_t>(i + 1) * q.raw, bytes);
      recog::TransformFeatures(bytes, buffer_size, model);
      std::copy(bytes, bytes + q.dimensions, out.begin() + static_cast<long>(i) * q.dimensions);
    }
  }
  return out;
}

// Needs one class in `template_classes` per template, codes and masks indexed by that class, and
// templates of at least 16 bytes, because clustering reads that many. Throws std::runtime_error
// when there are too many templates.
std::vector<uint8_t> WriteCharacterModel(const ModelContents& m) {
  using namespace recog::model_field;
  ClassifierSpec desc = ProjectionSpec(m.projection);
  if (m.templates.size() > 65536) throw std::runtime_error("more than 65,536 templates");

  // One clustered group per script, the templates of each group in cluster
  // order.
  std::map<uint32_t, std::vector<int32_t>> by_mask;
  for (int32_t t = 0; t < static_cast<int32_t>(m.templates.size()); ++t) {
    // The map visits masks in ascending order, which makes the group order independent of the
    // order of the classes.
    by_mask[m.class_masks[m.template_classes[t]]].push_back(t);
  }
  for (const auto& [mask, members] : by_mask) {
    // The start indices are the list sizes before this group is added, and the two counts are
    // filled in after the loop as differences. If the first group holds 100 templates, the second
    // starts at 100.
    TemplateGroup group{mask, recog::kAnyVariant, static_cast<uint32_t>(desc.templates.size()), 0,
                        static_cast<uint32_t>(desc.clusters.size()), 0};
    for (const auto& cluster : ClusterTemplates(m.templates, members, m.schedule.cluster_size)) {
      TemplateCluster c{static_cast<uint32_t>(desc.templates.size()), static_cast<uint8_t>(cluster.size()), {}};
      std::vector<int32_t> sums(kCentroidBytes, 0);
      for (int32_t t : cluster) {
        // Template and code are appended together, so one index serves both lists. Nothing else
        // may be added between a cluster's templates, since the cluster stores only a start and a
        // count.
        desc.templates.push_back(m.templates[t]);
        desc.codes.push_back(m.class_codes[m.template_classes[t]]);
        for (int d = 0; d < kCentroidBytes; ++d) sums[d] += m.templates[t][d];
      }
      for (int d = 0; d < kCentroidBytes; ++d) {
        // Adding half the size rounds the mean to nearest: a sum of 7 over 2 templates gives 8 / 2
        // = 4. The centroid is taken again from the final members because splitting may have
        // divided a cluster.
        c.centroid.push_back(static_cast<uint8_t>((sums[d] + static_cast<int32_t>(cluster.size()) / 2) /
                                                  static_cast<int32_t>(cluster.size())));
      }
      desc.clusters.push_back(c);
    }
    group.template_count = static_cast<uint32_t>(desc.templates.size()) - group.first_template;
    group.cluster_count = static_cast<uint32_t>(desc.clusters.size()) - group.first_cluster;
    desc.lists[2].push_back(group);
  }
  desc.cluster_range = kModelRange;
  for (int i = 0; i < 4; ++i) desc.stage_boundaries[i] = m.schedule.boundaries[i];
  // All five rows are alike, so the search keeps the same numbers whichever row applies.
  for (int row = 0; row < 5; ++row) {
    desc.schedule[row][0] = m.schedule.keep[0];
    desc.schedule[row][1] = m.schedule.keep[1];
    desc.schedule[row][2] = m.schedule.keep[2];
    desc.schedule[row][3] = m.schedule.block;
  }
  // One level for every range: the schedule is tuned at the largest.
  desc.thresholds[0] = 0;
  desc.thresholds[1] = desc.thresholds[2] = desc.thresholds[3] = 32767;
  for (int16_t& keep : desc.cluster_keep) keep = m.schedule.cluster_keep;

  // The code table: the switch entries first (their first entry decides the
  // fold tests), then one entry per class.
  for (char16_t code : {u'C', u'c', u'\uFF26'}) desc.code_table.push_back({code, kSwitchOffBit, kSwitchVariant});
  for (size_t c = 0; c < m.class_codes.size(); ++c) {
    desc.code_table.push_back({m.class_codes[c], m.class_masks[c], recog::kAnyVariant});
  }

  recog_image::ModelBuilder model = BuildClassifierModel(desc);
  model.SetU8(kVerifierFlags, 1)
      .SetU32(kRangeMask, kModelRange)
      .SetU32(kDefaultRange, kModelRange)
      .SetU32(kMinimumWork, kMinimumWork)
      .AddTable(kGestureWeights, std::vector<uint8_t>(recog::kGestureWeightBytes, 0))
      .AddTable(kGestureReferences, std::vector<uint8_t>(recog::kGestureReferenceBytes, 0))
      .AddTable(recog::post_field::kDistanceClassTable, DistanceTable(m.calibration, m.class_codes));
  return model.Build();
}

}  // namespace qz::recogdata
