/*
 * Wraps one call of the character recogniser: the constructor fixes the model, work area and
 * range, and Recognise fills the parameters, runs the call and unpacks its output block. The work
 * area is reused between calls, so one engine must not serve two threads at once. A non-zero
 * return code gives an empty result.
 */
#include "tools/recogdata/character_engine.h"

#include "base/byte_io.h"
#include "signing/recog/character_model.h"
#include "signing/recog/engine_records.h"
#include "signing/recog/stage_entries.h"

namespace qz::recogdata {

CharacterEngine::CharacterEngine(const std::vector<uint8_t>& section, int32_t work_bytes, uint32_t range_flags)
    : section_(section), work_(static_cast<size_t>(work_bytes) / 4), work_bytes_(work_bytes), range_flags_(range_flags) {}

CharacterResult CharacterEngine::Recognise(const std::vector<int16_t>& trace) {
  recog::CharParams params{};
  params.variant_selector = recog::kAnyVariant;
  params.range_flags = range_flags_;
  params.candidate_count = recog::kMaxCandidates;
  params.work_size = work_bytes_;
  params.work_area = reinterpret_cast<uint8_t*>(work_.data());
  params.character_model = section_.data();
  uint32_t output[1 + 2 * recog::kMaxCandidates] = {};
  auto* bytes = reinterpret_cast<uint8_t*>(output);
  CharacterResult result;
  const int32_t pairs = static_cast<int32_t>(trace.size() / 2);
  if (recog::RecognizeCharacter(trace.data(), pairs, params, bytes) != 0) return result;
  const int n = base::LoadLe16(bytes + 2);
  for (int i = 0; i < n && i < recog::kMaxCandidates; ++i) {
    // Codes start at byte 4 and distances after kMaxCandidates code slots, however few were found,
    // so the second offset must not depend on `n`.
    result.codes.push_back(static_cast<char16_t>(base::LoadLe32(bytes + 4 + 4 * i)));
    result.distances.push_back(base::LoadLe32(bytes + 4 + 4 * recog::kMaxCandidates + 4 * i));
  }
  return result;
}

}  // namespace qz::recogdata
