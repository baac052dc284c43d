// Line recognition of the stroke trace, as the signing window asks for it.
// NoRecognizer stands where no recognition engine answers line recognition:
// every session start succeeds and every recognition fails (empty text).
#ifndef QZ_SIGNING_WINDOW_LINE_RECOGNIZER_H_
#define QZ_SIGNING_WINDOW_LINE_RECOGNIZER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qz::window {

class LineRecognizer {
 public:
  virtual ~LineRecognizer() = default;
  // Prepares a session for line recognition; failures are not reported.
  virtual void StartSession() = 0;
  // Recognises the trace (ending in (-1, -1)); false when recognition fails.
  virtual bool Recognize(std::span<const int16_t> trace) = 0;
  // Up to `max_count` candidates of the last recognition, best first, each at
  // most 32 UTF-16 units; nullopt when the fetch fails.
  virtual std::optional<std::vector<std::u16string>> FetchCandidates(int max_count) = 0;
};

class NoRecognizer final : public LineRecognizer {
 public:
  void StartSession() override {}
  bool Recognize(std::span<const int16_t>) override { return false; }
  std::optional<std::vector<std::u16string>> FetchCandidates(int) override { return std::nullopt; }
};

// The first `max_candidates` candidates, each followed by one blank, cut at
// 32 UTF-16 units, as UTF-8.
std::string JoinCandidates(const std::vector<std::u16string>& candidates, uint32_t max_candidates);

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_LINE_RECOGNIZER_H_
