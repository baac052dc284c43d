// Turns the fitted projection and prototypes into the engine's
// `CharacterModel` section: the projection as byte weight codes into a
// 255 x 256 table of 16-bit addends (which also carries the transfer curve),
// templates as projected bytes, clustered template groups per script, the
// search schedule, the code table and the distance calibration. HMM
// rescoring is off and the gesture and shape tables are zero.
#ifndef QZ_TOOLS_RECOGDATA_CHARACTER_MODEL_WRITER_H_
#define QZ_TOOLS_RECOGDATA_CHARACTER_MODEL_WRITER_H_

#include <array>
#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "tools/recogdata/projection.h"

namespace qz::recogdata {

// Class bits of the code table. The signing window asks for range 15.
inline constexpr uint32_t kIdeographBit = 0x01;
inline constexpr uint32_t kDigitBit = 0x02;
inline constexpr uint32_t kLetterBit = 0x04;
inline constexpr uint32_t kPunctuationBit = 0x08;
inline constexpr uint32_t kFullStopBit = 0x10;  // "." only, outside the signing range
inline constexpr uint32_t kModelRange = 0x1F;
// The first entries of 'C', 'c' and U+FF26 carry this bit, which no range
// reaches, so the case and width fold never runs.
inline constexpr uint32_t kSwitchOffBit = 0x80000000u;

// The projection in the engine's integer form.
struct QuantisedProjection {
  int feature_type = 0;
  int32_t raw = 0;
  int dimensions = 0;
  uint8_t shift = 0;
  std::vector<uint8_t> codes;   // raw x n weight codes (input-major)
  std::vector<int16_t> table;   // 255 x 256 addends
};

// Quantises `projection` so that one within-class unit becomes `scale`
// projected bytes.
QuantisedProjection QuantiseProjection(const Projection& projection, double scale);

// The engine's projected bytes of raw vectors (through its own transform).
std::vector<uint8_t> EngineProject(const QuantisedProjection& q, const uint8_t* raw_vectors, int32_t count);

struct SearchSchedule {
  int16_t boundaries[4] = {16, 32, 64, 128};
  int16_t keep[3] = {2048, 512, 160};  // K1, K2, K3
  int16_t block = 48;                  // B
  int16_t cluster_keep = 400;
  int cluster_size = 48;
};

// Distance calibration: a raw distance d becomes base + (d - offset) x
// multiplier / divisor.
struct DistanceCalibration {
  int32_t offset = 0, divisor = 1, base = 22800, multiplier = 1;
};

struct ModelContents {
  QuantisedProjection projection;
  std::vector<std::vector<uint8_t>> templates;  // projected bytes, grouped by class
  std::vector<int32_t> template_classes;        // class of each template, ascending
  std::vector<char16_t> class_codes;
  std::vector<uint32_t> class_masks;
  SearchSchedule schedule;
  DistanceCalibration calibration;
};

std::vector<uint8_t> WriteCharacterModel(const ModelContents& contents);

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_CHARACTER_MODEL_WRITER_H_
