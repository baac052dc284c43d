// Speed of the fingerprint algorithm on generated data. Goals, for templates
// of 30 to 60 minutiae on one core: at least 25,000 genuine and 100,000
// impostor matches per second; feature extraction of a scanner-sized
// impression in at most 10 ms; and a crafted pair of templates scored in
// bounded time. Also merge, image quality and parsing. The goals are measured
// beside their peers (libfprint's extraction), in alternating rounds, by
// qz_bench_fpalgo_peers.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/common/goal_reporter.h"
#include "fpscan/algo/extraction_pipeline.h"
#include "fpscan/algo/fpalgo.h"
#include "testing/fpgen/impression.h"
#include "testing/fpgen/master_finger.h"
#include "testing/fpgen/minutia_sets.h"

namespace {

using namespace qz::fpalgo;
using namespace qz::fpgen;

struct ContextDeleter {
  void operator()(AlgoContext* context) const { FreeAlgoContext(context); }
};
using ContextPtr = std::unique_ptr<AlgoContext, ContextDeleter>;

std::vector<uint8_t> Pack(const ParsedFeatures& features) {
  const AlgoContext context;
  std::vector<uint8_t> out(kMaxFeatureDataBytes);
  out.resize(static_cast<size_t>(PackFeatures(features, out, context)));
  return out;
}

ParsedFeatures Master(uint64_t seed) {
  MinutiaSetOptions options;
  options.count = 30 + static_cast<int32_t>(seed % 31);
  return GenerateMinutiaSet(seed, options);
}

// 64 template pairs of 30 to 60 minutiae, mated or not.
std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> Pairs(bool mated) {
  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> pairs;
  for (uint64_t seed = 1; seed <= 64; ++seed) {
    const ParsedFeatures master = Master(seed);
    const ParsedFeatures other =
        mated ? MakeMinutiaImpression(master, EverydayPose(seed), seed).features : Master(seed + 500);
    pairs.emplace_back(Pack(master), Pack(other));
  }
  return pairs;
}

void RunMatches(benchmark::State& state, bool mated) {
  const auto pairs = Pairs(mated);
  ContextPtr context(CreateAlgoContext());
  size_t i = 0;
  for (auto _ : state) {
    const auto& [a, b] = pairs[i++ % pairs.size()];
    benchmark::DoNotOptimize(MatchTemplates(a, b, context.get()));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MatchGenuine(benchmark::State& state) {
  RunMatches(state, true);
}
void BM_MatchImpostor(benchmark::State& state) {
  RunMatches(state, false);
}
BENCHMARK(BM_MatchGenuine);
BENCHMARK(BM_MatchImpostor);

// Two stacks of 45 minutiae, 100 pixels apart, all with one direction: every
// kept pair has the same length and angles, so each of the 700 first-template
// records agrees with the 1400 second-template records in its bucket and half
// a million matches stay consistent through every stage.
void BM_MatchCraftedWorstCase(benchmark::State& state) {
  ParsedFeatures crafted;
  for (int32_t i = 0; i < kMaxPackedMinutiae; ++i) {
    crafted.minutiaX[i] = 100 + (i % 2) * 100;
    crafted.minutiaY[i] = 100;
    crafted.minutiaExtra[i] = -1;
  }
  crafted.minutiaCount = kMaxPackedMinutiae;
  const std::vector<uint8_t> packed = Pack(crafted);
  ContextPtr context(CreateAlgoContext());
  for (auto _ : state) benchmark::DoNotOptimize(MatchTemplates(packed, packed, context.get()));
}
BENCHMARK(BM_MatchCraftedWorstCase)->Unit(benchmark::kMillisecond);

void BM_MergeThreeImpressions(benchmark::State& state) {
  const ParsedFeatures master = Master(7);
  const std::vector<uint8_t> t1 = Pack(MakeMinutiaImpression(master, EverydayPose(1), 1).features);
  const std::vector<uint8_t> t2 = Pack(MakeMinutiaImpression(master, EverydayPose(2), 2).features);
  const std::vector<uint8_t> t3 = Pack(MakeMinutiaImpression(master, EverydayPose(3), 3).features);
  ContextPtr context(CreateAlgoContext());
  std::vector<uint8_t> out(512);
  int32_t length = 0;
  for (auto _ : state) benchmark::DoNotOptimize(MergeTemplates(t1, t2, t3, out, &length, context.get()));
}
BENCHMARK(BM_MergeThreeImpressions)->Unit(benchmark::kMicrosecond);

void BM_ImageQuality(benchmark::State& state) {
  const MasterFinger finger = GrowMasterFinger(FingerSpec{}, 3);
  ImpressionSpec plan = RandomImpressionSpec(3, 256, 288);
  const GreyImage image = RenderImpression(finger, plan, 3);
  int32_t quality = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ImageQuality(image.width, image.height, image.pixels, &quality));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImageQuality)->Unit(benchmark::kMicrosecond);

// Feature extraction of one 256 x 288 impression at 500 dpi, the scanner's size.
void BM_ExtractFeatures(benchmark::State& state) {
  const MasterFinger finger = GrowMasterFinger(FingerSpec{}, 5);
  ImpressionSpec plan = RandomImpressionSpec(5, 256, 288);
  const GreyImage image = RenderImpression(finger, plan, 5);
  ContextPtr context(CreateAlgoContext());
  std::vector<uint8_t> features(kMaxFeatureDataBytes);
  int32_t length = 0;
  for (auto _ : state) {
    std::vector<uint8_t> raster = image.pixels;
    benchmark::DoNotOptimize(ExtractFeatures(image.width, image.height, raster, 500, features, length, context.get()));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["feature_bytes"] = length;
}
BENCHMARK(BM_ExtractFeatures)->Unit(benchmark::kMillisecond);

void BM_ParseFeatures(benchmark::State& state) {
  const std::vector<uint8_t> packed = Pack(Master(60));
  auto parsed = std::make_unique<ParsedFeatures>();
  for (auto _ : state) benchmark::DoNotOptimize(ParseFeatures(packed, *parsed));
}
BENCHMARK(BM_ParseFeatures);

}  // namespace

int main(int argc, char** argv) {
  const auto per_second = [](const qz::bench::Result& r) { return r.items_per_second; };
  const auto milliseconds = [](const qz::bench::Result& r) { return r.seconds_per_iteration * 1e3; };
  qz::bench::RunBenchmarksAndJudge(
      &argc, argv,
      {qz::bench::FigureGoal("BM_MatchGenuine", "at least 25,000/s", "genuine matches: %.0f/s", per_second,
                             [](double v) { return v >= 25000; }),
       qz::bench::FigureGoal("BM_MatchImpostor", "at least 100,000/s", "impostor matches: %.0f/s", per_second,
                             [](double v) { return v >= 100000; }),
       qz::bench::FigureGoal("BM_ExtractFeatures", "at most 10 ms", "feature extraction, 256 x 288: %.2f ms",
                             milliseconds, [](double v) { return v <= 10; })});
  return 0;
}
