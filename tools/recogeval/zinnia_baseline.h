// Zinnia with the Tegaki simplified Chinese model, the baseline that the
// engine's figures are compared with. Only a baseline: nothing of it goes
// into the data image.
#ifndef QZ_TOOLS_RECOGEVAL_ZINNIA_BASELINE_H_
#define QZ_TOOLS_RECOGEVAL_ZINNIA_BASELINE_H_

#include <string>
#include <vector>

#include "tools/recogdata/synthetic_writer.h"

struct zinnia_recognizer_t;
struct zinnia_character_t;

namespace qz::recogeval {

class ZinniaBaseline {
 public:
  // Throws std::runtime_error when the model cannot be opened.
  explicit ZinniaBaseline(const std::string& model);
  ~ZinniaBaseline();
  ZinniaBaseline(const ZinniaBaseline&) = delete;
  ZinniaBaseline& operator=(const ZinniaBaseline&) = delete;

  // Up to 10 candidates, best first.
  std::vector<char16_t> Classify(const std::vector<recogdata::PixelStroke>& strokes);

 private:
  zinnia_recognizer_t* recognizer_;
  zinnia_character_t* character_;
};

}  // namespace qz::recogeval

#endif  // QZ_TOOLS_RECOGEVAL_ZINNIA_BASELINE_H_
