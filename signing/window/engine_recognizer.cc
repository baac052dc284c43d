#include "signing/window/engine_recognizer.h"

#include <cstring>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/shared_library.h"
#include "signing/common/app_log.h"

namespace qz::window {
namespace {

constexpr int32_t kWorkMemoryBytes = 204800;
constexpr int32_t kLanguage = recog::kRecogSimplifiedChinese;
constexpr uint32_t kRangeFlags = 15;
// The largest candidate list: 10 strings of 32 units with their terminators and the closing 0.
constexpr size_t kCandidateUnits = 331;

}  // namespace

EngineRecognizer::EngineRecognizer(std::vector<std::filesystem::path> data_paths)
    : data_paths_(std::move(data_paths)),
      context_(std::make_unique<recog::RecogContext>()),
      work_memory_(kWorkMemoryBytes / sizeof(uint32_t)) {}

std::vector<std::filesystem::path> EngineRecognizer::DefaultDataPaths() {
  std::vector<std::filesystem::path> paths = {kRecognitionDataName};
  if (auto lib = platform::ProgramLibDir())
    paths.push_back(lib->parent_path() / "share" / "QZTabletSign" / kRecognitionDataName);
  return paths;
}

namespace {

std::uintmax_t ReadableDataSize(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec || size > kMaxRecognitionDataSize ? 0 : size;
}

// Why the engine refused an image: it answers kRecogBadImage for one that
// fails its checks (cut short, damaged, or of another language).
std::string RefusalReason(int32_t code) {
  return code == recog::kRecogBadImage ? "damaged, truncated or not a simplified Chinese image"
                                       : "not accepted by the engine";
}

}  // namespace

std::optional<std::filesystem::path> EngineRecognizer::FindDataImage() const {
  for (const auto& path : data_paths_)
    if (ReadableDataSize(path) != 0) return path;
  return std::nullopt;
}

bool EngineRecognizer::AttachFirstAcceptedImage() {
  for (const auto& path : data_paths_) {
    const std::optional<std::vector<uint8_t>> bytes = platform::ReadBoundedFile(path, kMaxRecognitionDataSize);
    if (!bytes || bytes->empty()) continue;
    // The engine reads the image as 4-aligned words.
    std::vector<uint32_t> words((bytes->size() + 3) / 4);
    std::memcpy(words.data(), bytes->data(), bytes->size());
    const int32_t result = recog::RecogAttachDataSized(context_.get(), words.data(), bytes->size(), kLanguage);
    if (result != 0) {
      if (refusals_logged_.insert(path).second) {
        std::error_code ec;
        const std::filesystem::path shown = std::filesystem::absolute(path, ec);
        signing::WriteAppLog("recognition data " + (ec ? path : shown).string() + " (" + std::to_string(bytes->size()) +
                                 " bytes) refused, passed over: " + RefusalReason(result),
                             result);
      }
      continue;
    }
    // A moved vector keeps its buffer, so the attached address stays valid.
    image_ = std::move(words);
    image_size_ = bytes->size();
    return true;
  }
  return false;
}

// The results of the set-up calls are not examined: without an accepted
// image the context is one on which every recognition fails.
void EngineRecognizer::StartSession() {
  std::memset(context_.get(), 0, sizeof(recog::RecogContext));
  recog::RecogInit(context_.get(), work_memory_.data(), kWorkMemoryBytes);
  if (image_size_ != 0) {
    recog::RecogAttachDataSized(context_.get(), image_.data(), image_size_, kLanguage);
  } else {
    AttachFirstAcceptedImage();  // none accepted: looked for again next session
  }
  recog::RecogSetMode(context_.get(), recog::kRecogModeLine);
  recog::RecogSetRange(context_.get(), kRangeFlags);
}

bool EngineRecognizer::Recognize(std::span<const int16_t> trace) {
  return recog::RecogRecognize(context_.get(), trace.data(), static_cast<int32_t>(trace.size() / 2)) >= 0;
}

std::optional<std::vector<std::u16string>> EngineRecognizer::FetchCandidates(int max_count) {
  char16_t buffer[kCandidateUnits] = {};
  const int32_t count = recog::RecogFetchCandidates(context_.get(), max_count, buffer);
  if (count < 0) return std::nullopt;
  std::vector<std::u16string> candidates;
  const char16_t* next = buffer;
  for (int32_t i = 0; i < count && next < buffer + kCandidateUnits; ++i) {
    std::u16string_view rest(next, static_cast<size_t>(buffer + kCandidateUnits - next));
    const std::u16string_view text = rest.substr(0, rest.find(u'\0'));
    candidates.emplace_back(text);
    next += text.size() + 1;
  }
  return candidates;
}

}  // namespace qz::window
