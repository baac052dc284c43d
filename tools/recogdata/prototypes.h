// Prototypes of each class in the projected space: k-means within each
// class, then generalised learning vector quantisation (GLVQ), which moves
// the nearest correct prototype towards a sample and the nearest rival away
// whenever the sample lies near the border between them.
#ifndef QZ_TOOLS_RECOGDATA_PROTOTYPES_H_
#define QZ_TOOLS_RECOGDATA_PROTOTYPES_H_

#include <cstdint>
#include <vector>

#include <Eigen/Dense>

namespace qz::recogdata {

struct Prototypes {
  Eigen::MatrixXf vectors;       // prototypes x n, grouped by class
  std::vector<int32_t> classes;  // class of each prototype, ascending
};

// Up to `per_class` prototypes per class by k-means (fewer when a class has
// fewer samples); deterministic.
Prototypes KMeansPrototypes(const Eigen::MatrixXf& samples, const std::vector<int32_t>& labels, int32_t classes,
                            int per_class);

// GLVQ epochs over all samples. Rivals are searched among the `rivals`
// classes whose means lie nearest to each sample.
void TrainGlvq(Prototypes* prototypes, const Eigen::MatrixXf& samples, const std::vector<int32_t>& labels,
               int32_t classes, int epochs, double rate, int rivals);

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_PROTOTYPES_H_
