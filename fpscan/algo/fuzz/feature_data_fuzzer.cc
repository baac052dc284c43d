// Feeds arbitrary bytes to the feature-block parser as two templates, matches
// and merges them, and checks the parsed record and the repacked block stay
// within their bounds.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "fpscan/algo/fpalgo.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

qz::fpalgo::AlgoContext* Context() {
  static qz::fpalgo::AlgoContext* context = qz::fpalgo::CreateAlgoContext();
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::fpalgo;
  const std::span<const uint8_t> input(data, size);
  auto parsed = std::make_unique<ParsedFeatures>();
  ParseFeatures(input, *parsed);
  Check(parsed->minutiaCount >= 0 && parsed->minutiaCount <= kMaxMinutiae);
  Check(parsed->singularCount >= 0 && parsed->singularCount <= kMaxSingularPoints);
  Check(parsed->fieldCols <= kFieldSide && parsed->fieldRows <= kFieldSide);
  uint8_t out[512];
  Check(PackFeatures(*parsed, out, *Context()) <= static_cast<int32_t>(kMaxFeatureDataBytes));

  // The two halves of the input as a pair of templates.
  const size_t half = size / 2;
  const std::span<const uint8_t> first = input.first(half), second = input.subspan(half);
  const uint8_t empty = 0;
  const std::span<const uint8_t> a = first.empty() ? std::span(&empty, 0) : first;
  const std::span<const uint8_t> b = second.empty() ? std::span(&empty, 0) : second;
  Check(MatchTemplates(a, b, Context()) >= 0);
  int32_t length = 0;
  const int32_t merged = MergeTemplates(a, b, a, out, &length, Context());
  Check(merged >= -1 && merged <= 2);
  Check(length >= 0 && length <= static_cast<int32_t>(kMaxFeatureDataBytes));
  return 0;
}
