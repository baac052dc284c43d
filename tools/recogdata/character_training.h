// Fits the character model: synthetic training samples through the engine's
// feature code, the LDA projection, its quantisation, prototypes by k-means
// and GLVQ in the engine's projected bytes, and the distance calibration.
#ifndef QZ_TOOLS_RECOGDATA_CHARACTER_TRAINING_H_
#define QZ_TOOLS_RECOGDATA_CHARACTER_TRAINING_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include <Eigen/Dense>

#include "tools/recogdata/character_model_writer.h"
#include "tools/recogdata/class_set.h"

namespace qz::recogdata {

struct TrainingOptions {
  int feature_type = 4;
  int dimensions = 128;
  double regularisation = 0.2;
  int samples_per_glyph = 24;
  int prototypes = 1;
  int glvq_epochs = 6;
  double glvq_rate = 0.02;
  double scale = 6.0;  // projected bytes per within-class unit
  uint64_t seed = 1;
  int threads = 4;
};

// The training samples in the engine's projected bytes, with the quantised
// projection that gave them.
struct ProjectedSamples {
  QuantisedProjection projection;
  Eigen::MatrixXf samples;  // samples x n
  std::vector<int32_t> labels;
};

ProjectedSamples FitProjectionStage(const ClassSet& classes, const TrainingOptions& options, std::FILE* log);

// Prototypes on projected samples: the model contents before calibration
// (identity calibration).
ModelContents PrototypeStage(const ProjectedSamples& projected, const ClassSet& classes,
                             const TrainingOptions& options, std::FILE* log);

// Both stages.
ModelContents TrainCharacters(const ClassSet& classes, const TrainingOptions& options, std::FILE* log);

// Fits the calibration on samples of the training family written with
// `seed` (a seed the training did not use): the correct top-1 distances are
// spread over the cost window, from 5% of them at its start to 95% at a
// quarter of it.
DistanceCalibration CalibrateDistances(const std::vector<uint8_t>& uncalibrated_section, const ClassSet& classes,
                                       uint64_t seed, std::FILE* log);

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_CHARACTER_TRAINING_H_
