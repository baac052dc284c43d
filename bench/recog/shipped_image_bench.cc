// Milliseconds per character of the shipped data image in single-character
// mode, through the interface as a caller uses it, beside Zinnia with its
// Tegaki simplified Chinese model on the same hand-written traces in the same
// process (the baseline; the issue asks for at least twice its speed).
// Accuracy is measured by tools/recogeval.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "signing/recog/recog.h"
#include "tools/recogdata/hand_samples.h"
#include "tools/recogdata/tool_support.h"
#include "tools/recogeval/zinnia_baseline.h"

namespace qz::recogdata {
namespace {

void BM_ShippedImageCharacter(benchmark::State& state) {
  size_t size = 0;
  std::vector<uint32_t> image = ReadAlignedFile(QZ_SHIPPED_IMAGE, &size);
  std::vector<uint32_t> memory(204800 / 4);
  recog::RecogContext context;
  std::memset(&context, 0, sizeof context);
  if (recog::RecogInit(&context, memory.data(), 204800) != 0 ||
      recog::RecogAttachDataSized(&context, image.data(), size, recog::kRecogSimplifiedChinese) != 0 ||
      recog::RecogSetMode(&context, recog::kRecogModeCharacter) != 0 || recog::RecogSetRange(&context, 0) != 0) {
    state.SkipWithError("the engine refuses the shipped image");
    return;
  }
  std::vector<std::vector<int16_t>> traces;
  for (const HandSample& s : HandWrittenSamples()) traces.push_back(ToStrokeTrace(s.strokes));
  size_t i = 0;
  char16_t list[64];
  for (auto _ : state) {
    const std::vector<int16_t>& trace = traces[i++ % traces.size()];
    recog::RecogRecognize(&context, trace.data(), static_cast<int32_t>(trace.size() / 2));
    benchmark::DoNotOptimize(recog::RecogFetchCandidates(&context, 10, list));
  }
}
BENCHMARK(BM_ShippedImageCharacter)->Unit(benchmark::kMillisecond);

void BM_ZinniaCharacter(benchmark::State& state) {
  recogeval::ZinniaBaseline zinnia("/usr/share/tegaki/models/zinnia/handwriting-zh_CN.model");
  const std::vector<HandSample> samples = HandWrittenSamples();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zinnia.Classify(samples[i++ % samples.size()].strokes));
}
BENCHMARK(BM_ZinniaCharacter)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz::recogdata

BENCHMARK_MAIN();
