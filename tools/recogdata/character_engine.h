// Runs the engine's character recogniser on a trace with a model section, as
// the line search calls it for a span (variant "any", range 15, a work area
// of 36,864 bytes) or with the larger work area of single-character mode.
#ifndef QZ_TOOLS_RECOGDATA_CHARACTER_ENGINE_H_
#define QZ_TOOLS_RECOGDATA_CHARACTER_ENGINE_H_

#include <cstdint>
#include <vector>

namespace qz::recogdata {

struct CharacterResult {
  std::vector<char16_t> codes;      // best first, at most 10
  std::vector<uint32_t> distances;  // same order
};

class CharacterEngine {
 public:
  // `section` is a `CharacterModel`; it must outlive the engine.
  CharacterEngine(const std::vector<uint8_t>& section, int32_t work_bytes, uint32_t range_flags);
  CharacterResult Recognise(const std::vector<int16_t>& trace);

 private:
  const std::vector<uint8_t>& section_;
  std::vector<uint32_t> work_;
  int32_t work_bytes_;
  uint32_t range_flags_;
};

inline constexpr int32_t kLineWorkBytes = 36864;

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_CHARACTER_ENGINE_H_
