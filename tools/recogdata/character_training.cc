/*
 * Trains the character model in two stages and calibrates its distances afterwards.
 * FitProjectionStage makes samples, fits and quantises the projection and returns the samples as
 * projected bytes; PrototypeStage condenses those into templates per class. Its inputs are const,
 * so it can be run again with other prototype settings on the same projected samples.
 * CalibrateDistances works on a finished section, so a model has to be written once with the
 * neutral calibration before the final figures can be measured.
 */
#include "tools/recogdata/character_training.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "tools/recogdata/character_engine.h"
#include "tools/recogdata/projection.h"
#include "tools/recogdata/prototypes.h"
#include "tools/recogdata/training_set.h"

namespace qz::recogdata {
namespace {

constexpr int kGlvqRivals = 12;
// The cost window of the line search: costs are (distance - 22,800) / 4.
constexpr int32_t kWindowStart = 22800;
constexpr int32_t kWindowEnd = 62800;

double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

Eigen::MatrixXf AsMatrix(const std::vector<uint8_t>& bytes, int32_t rows, int cols) {
  Eigen::MatrixXf m(rows, cols);
  for (int32_t i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) m(i, j) = bytes[static_cast<size_t>(i) * cols + j];
  }
  return m;
}

}  // namespace

ProjectedSamples FitProjectionStage(const ClassSet& classes, const TrainingOptions& o, std::FILE* log) {
  auto t = std::chrono::steady_clock::now();
  SampleSet train = MakeSampleSet(classes.glyphs, classes.glyph_class, o.samples_per_glyph, WriterFamily::kTraining,
                                  o.seed, o.feature_type, o.threads);
  std::fprintf(log, "training samples: %d (%.1f s)\n", train.size(), Since(t));
  std::fflush(log);
  t = std::chrono::steady_clock::now();
  const Projection projection = FitProjection(train, classes.size(), o.dimensions, o.regularisation);
  std::fprintf(log, "projection: type %d, %d -> %d (%.1f s), top eigenvalue %.1f\n", o.feature_type,
               train.dimensions, o.dimensions, Since(t), projection.eigenvalues(0));
  std::fflush(log);
  ProjectedSamples out;
  out.projection = QuantiseProjection(projection, o.scale);
  // Prototypes are learnt from the engine's own integer output rather than the real-valued
  // projection, so they already reflect its rounding and clamping.
  const std::vector<uint8_t> projected = EngineProject(out.projection, train.vectors.data(), train.size());
  // Bytes at either end of the range may have been cut off there, so a large share hints that
  // `scale` is too high.
  int64_t clamped = std::count_if(projected.begin(), projected.end(), [](uint8_t b) { return b == 0 || b == 255; });
  std::fprintf(log, "quantised projection: shift %d, %.3f%% of projected bytes at 0 or 255\n",
               out.projection.shift, 100.0 * static_cast<double>(clamped) / static_cast<double>(projected.size()));
  out.samples = AsMatrix(projected, train.size(), o.dimensions);
  out.labels = train.labels;
  return out;
}

ModelContents PrototypeStage(const ProjectedSamples& projected, const ClassSet& classes, const TrainingOptions& o,
                             std::FILE* log) {
  auto t = std::chrono::steady_clock::now();
  const Eigen::MatrixXf& samples = projected.samples;
  const std::vector<int32_t>& labels = projected.labels;
  ModelContents m;
  m.projection = projected.projection;
  Prototypes p = KMeansPrototypes(samples, labels, classes.size(), o.prototypes);
  std::fprintf(log, "k-means: %zu prototypes (%.1f s)\n", p.classes.size(), Since(t));
  t = std::chrono::steady_clock::now();
  if (o.glvq_epochs > 0) {
    TrainGlvq(&p, samples, labels, classes.size(), o.glvq_epochs, o.glvq_rate, kGlvqRivals);
    std::fprintf(log, "GLVQ: %d epochs (%.1f s)\n", o.glvq_epochs, Since(t));
  }
  for (Eigen::Index r = 0; r < p.vectors.rows(); ++r) {
    std::vector<uint8_t> bytes(o.dimensions);
    for (int j = 0; j < o.dimensions; ++j) {
      // Training can move a prototype outside the byte range, and a bare cast would wrap it round,
      // so it is rounded and clamped first.
      bytes[j] = static_cast<uint8_t>(std::clamp(std::lround(p.vectors(r, j)), 0L, 255L));
    }
    m.templates.push_back(std::move(bytes));
  }
  m.template_classes = p.classes;
  m.class_codes = classes.codes;
  m.class_masks = classes.masks;
  // Offset 0, divisor 1, base 0 and multiplier 1 leave a distance unchanged, which is what
  // CalibrateDistances needs to measure.
  m.calibration = {0, 1, 0, 1};
  std::fflush(log);
  return m;
}

ModelContents TrainCharacters(const ClassSet& classes, const TrainingOptions& options, std::FILE* log) {
  return PrototypeStage(FitProjectionStage(classes, options, log), classes, options, log);
}

// `section` should carry the neutral calibration, as the offset and divisor are taken from the
// distances it reports. At least one sampled glyph must be recognised correctly, or there are no
// distances to take quantiles from.
DistanceCalibration CalibrateDistances(const std::vector<uint8_t>& section, const ClassSet& classes, uint64_t seed,
                                       std::FILE* log) {
  std::vector<uint32_t> correct;
  CharacterEngine engine(section, kLineWorkBytes, kModelRange);
  for (size_t g = 0; g < classes.glyphs.size(); g += 3) {
    // Seeding by glyph index makes each sample independent of how many others are drawn.
    Random random(SampleSeed(seed, g, 0));
    const auto trace = ToStrokeTrace(WriteGlyph(classes.glyphs[g], WriterFamily::kTraining, 80, 20, 20, random));
    const CharacterResult r = engine.Recognise(trace);
    // Wrong answers are left out, so the scale describes how far a true match usually lies.
    if (!r.codes.empty() && r.codes[0] == classes.codes[classes.glyph_class[g]]) correct.push_back(r.distances[0]);
  }
  std::sort(correct.begin(), correct.end());
  const auto at = [&](double q) { return static_cast<int32_t>(correct[static_cast<size_t>(q * (correct.size() - 1))]); };
  DistanceCalibration c;
  c.offset = at(0.05);
  c.base = kWindowStart;
  // The lower bound of 1 keeps the divisor from being zero when both quantiles coincide.
  c.divisor = std::max(1, at(0.95) - c.offset);
  // Puts the 95% distance a quarter of the way into the window. With quantiles 1,000 and 5,000,
  // the first maps to 22,800, the second to 22,800 + 4,000 x 10,000 / 4,000 = 32,800, and a
  // distance of 17,000 reaches the end at 62,800.
  c.multiplier = (kWindowEnd - kWindowStart) / 4;
  std::fprintf(log, "calibration: %zu correct top-1 distances, 5%% %d, median %d, 95%% %d\n", correct.size(), at(0.05),
               at(0.5), at(0.95));
  return c;
}

}  // namespace qz::recogdata
