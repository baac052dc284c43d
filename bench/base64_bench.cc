// Base64 throughput of the encoder and of the signing program's decoder, in bytes of binary data per
// second.
#include <benchmark/benchmark.h>

#include <random>

#include "base/base64.h"
#include "signing/common/base64.h"

namespace {

// The fixed seed gives the same bytes in each run, so figures from different runs compare like
// with like.
std::vector<uint8_t> RandomBytes(size_t n) {
  std::mt19937 rng(1);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

void BM_Base64Encode(benchmark::State& state) {
  const auto bytes = RandomBytes(static_cast<size_t>(state.range(0)));
  // DoNotOptimize counts as a use of the result, so the compiler can't drop the call.
  for (auto _ : state) benchmark::DoNotOptimize(qz::base::Base64Encode(bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// The sizes are 64 KiB and 4 MiB of binary input.
BENCHMARK(BM_Base64Encode)->Arg(64 << 10)->Arg(4 << 20);

void BM_Base64Decode(benchmark::State& state) {
  // Encoding happens before the timed loop, so only decoding is measured.
  const std::string text = qz::base::Base64Encode(RandomBytes(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(qz::signing::Base64DecodeString(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(64 << 10)->Arg(4 << 20);

}  // namespace
