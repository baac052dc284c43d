// Helpers shared by the algorithm's tests: packing parsed features into a
// template block and reading a packed one back.
#ifndef QZ_FPSCAN_ALGO_TESTS_TEST_TEMPLATES_H_
#define QZ_FPSCAN_ALGO_TESTS_TEST_TEMPLATES_H_

#include <memory>
#include <vector>

#include "fpscan/algo/algo_context.h"
#include "fpscan/algo/features.h"

namespace qz::fpalgo {

inline std::vector<uint8_t> Pack(const ParsedFeatures& features) {
  const AlgoContext context;
  std::vector<uint8_t> out(kMaxFeatureDataBytes);
  out.resize(static_cast<size_t>(PackFeatures(features, out, context)));
  return out;
}

inline std::unique_ptr<ParsedFeatures> Parse(const std::vector<uint8_t>& data) {
  auto features = std::make_unique<ParsedFeatures>();
  ParseFeatures(data, *features);
  return features;
}

struct ContextDeleter {
  void operator()(AlgoContext* context) const { FreeAlgoContext(context); }
};
using ContextPtr = std::unique_ptr<AlgoContext, ContextDeleter>;
inline ContextPtr NewContext() { return ContextPtr(CreateAlgoContext()); }

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_TESTS_TEST_TEMPLATES_H_
