// Milliseconds per line read with the sample image (twelve characters, a
// tiny language and layout model), for lines of 2, 3 and 10 characters,
// with the share of each stage: segmentation, span classification (the
// character recogniser on every span of 1 to 7 segments) and the rest of
// the search. Each read starts a fresh line, as the signing window does.
// Goal: under 20 ms for a 3-character line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "signing/recog/context_access.h"
#include "signing/recog/line_recognizer.h"
#include "signing/recog/line_search.h"
#include "signing/recog/line_stages.h"
#include "signing/recog/recog.h"
#include "signing/recog/span_classification.h"
#include "testing/recog_image/recog_image.h"
#include "testing/recog_image/sample_image.h"

namespace qz::recog {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 20;

// Time spent in each stage since the counters were last cleared.
struct StageTimes {
  Clock::duration segmentation{};
  Clock::duration classification{};
  Clock::duration search{};
};
StageTimes g_times;

int32_t TimedSegmentation(int32_t* reuse, const int16_t* trace, int32_t strokes, uint8_t* state) {
  const auto start = Clock::now();
  const int32_t segments = SegmentLine(reuse, trace, strokes, state);
  g_times.segmentation += Clock::now() - start;
  return segments;
}

void TimedClassification(int32_t position, uint8_t* state) {
  const auto start = Clock::now();
  ClassifySpansAt(position, state);
  g_times.classification += Clock::now() - start;
}

int32_t TimedSearch(int32_t start, int32_t end, int32_t max_results, uint8_t* state) {
  const auto begin = Clock::now();
  const int32_t answer = SearchLineWith(start, end, max_results, state, TimedClassification);
  g_times.search += Clock::now() - begin;
  return answer;
}

constexpr LineStages kTimedStages = {TimedSegmentation, TimedSearch};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_ReadLine(benchmark::State& state) {
  const int characters = static_cast<int>(state.range(0));
  const std::u16string all = recog_image::SampleCharacters();
  std::u16string text;
  for (int i = 0; i < characters; ++i) text.push_back(all[(i * 5) % all.size()]);
  const std::vector<int16_t> trace = recog_image::WriteLine(text);
  const recog_image::AlignedImage image(recog_image::SampleLineImage());
  std::vector<uint32_t> work(kRecogLineRecognizeMinimum / 4);
  RecogContext context;
  std::memset(&context, 0, sizeof(context));
  RecogInit(&context, work.data(), static_cast<int32_t>(work.size() * 4));
  RecogAttachDataSized(&context, image.data(), image.size(), kRecogSimplifiedChinese);
  RecogSetMode(&context, kRecogModeLine);
  RecogSetRange(&context, 15);
  LineParams params;
  FillLineParams(&context, &params);

  g_times = {};
  int64_t read = 0, right = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    // A fresh line each time: the line state is cleared as a new session
    // clears it.
    std::memset(params.line_area, 0, static_cast<size_t>(params.line_area_size));
    const int32_t answer =
        RunLineRecognizer(trace.data(), static_cast<int32_t>(trace.size() / 2), params, kLineBeamWidth, kTimedStages);
    benchmark::DoNotOptimize(answer);
    ++read;
  }
  const double total_ms = Ms(Clock::now() - start);
  // The first result is the line's text.
  context.result_ready = 1;
  char16_t list[400] = {};
  if (RecogFetchCandidates(&context, 10, list) > 0) right = std::u16string(list) == text ? 1 : 0;

  const double per_line = total_ms / static_cast<double>(read > 0 ? read : 1);
  const double classification = Ms(g_times.classification);
  const double segmentation = Ms(g_times.segmentation);
  const double search = Ms(g_times.search) - classification;
  const double staged = segmentation + classification + search;
  state.counters["ms_per_line"] = per_line;
  state.counters["read_right"] = static_cast<double>(right);
  char label[200];
  std::snprintf(label, sizeof(label), "%d characters: %.1f ms%s; segmentation %.1f%%, spans %.1f%%, search %.1f%%",
                characters, per_line,
                characters == 3 ? (per_line < kGoalMs ? " (goal < 20 ms: met)" : " (goal < 20 ms: missed)") : "",
                100 * segmentation / (staged > 0 ? staged : 1), 100 * classification / (staged > 0 ? staged : 1),
                100 * search / (staged > 0 ? staged : 1));
  state.SetLabel(label);
}
BENCHMARK(BM_ReadLine)->Arg(2)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz::recog
