// Line recognition through the handwriting recognition engine, set up as the
// signing window uses it: a zeroed 512-byte context, 204,800 bytes of work
// memory, the data image "QZ_REC_CN.bin" with language 1, line mode and range
// flags 15. The image is the first of the data files that the engine accepts:
// a file it refuses (a damaged copy in the working folder) is passed over and
// said once in the application log. With none accepted every recognition
// fails, and the files are read again at the next session.
#ifndef QZ_SIGNING_WINDOW_ENGINE_RECOGNIZER_H_
#define QZ_SIGNING_WINDOW_ENGINE_RECOGNIZER_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "signing/recog/recog.h"
#include "signing/window/line_recognizer.h"

namespace qz::window {

inline constexpr char kRecognitionDataName[] = "QZ_REC_CN.bin";

// Data files larger than this are not read.
inline constexpr std::uintmax_t kMaxRecognitionDataSize = 256u << 20;

class EngineRecognizer final : public LineRecognizer {
 public:
  // The data image is looked for at each path in turn until the engine
  // accepts one.
  explicit EngineRecognizer(std::vector<std::filesystem::path> data_paths);

  // "QZ_REC_CN.bin" in the current folder, then in the program's data folder.
  static std::vector<std::filesystem::path> DefaultDataPaths();

  // The first data path that holds a file of a size the recogniser reads,
  // or nullopt.
  std::optional<std::filesystem::path> FindDataImage() const;

  void StartSession() override;
  bool Recognize(std::span<const int16_t> trace) override;
  std::optional<std::vector<std::u16string>> FetchCandidates(int max_count) override;

  // The engine's context, for inspection.
  const recog::RecogContext& context() const { return *context_; }

 private:
  bool AttachFirstAcceptedImage();

  std::vector<std::filesystem::path> data_paths_;
  std::set<std::filesystem::path> refusals_logged_;
  std::unique_ptr<recog::RecogContext> context_;
  std::vector<uint32_t> work_memory_;
  std::vector<uint32_t> image_;  // whole words keep the image 4-aligned
  size_t image_size_ = 0;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_ENGINE_RECOGNIZER_H_
