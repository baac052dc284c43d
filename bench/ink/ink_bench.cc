// Ink engine figures for a generated 2,000-point signature on a 600 × 400
// canvas: live drawing throughput (smoother and cairo), each export kind as a
// reply carries it (the file in Base64) beside the bare encoding of the same
// pixels plus Base64 (the export should stay within twice that), and the
// replay of 20,000-record sign data; hostile sign data in
// hostile_sign_data_bench.cc.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "bench/common/goal_reporter.h"
#include "imaging/cairo_canvas.h"
#include "signing/ink/image_export.h"
#include "signing/ink/ink_engine.h"
#include "signing/ink/sign_data.h"

namespace qz::ink {
namespace {

constexpr imaging::Rect kCanvas{0, 0, 600, 400};

struct PenSample {
  int x, y;
  uint16_t word;
  PenPointType type;
};

// `strokes` wavy strokes of `per_stroke` points, 2 to 6 pixels apart, with a
// pressure that swells and fades along each stroke.
std::vector<PenSample> Signature(int strokes, int per_stroke) {
  std::vector<PenSample> samples;
  for (int s = 0; s < strokes; ++s) {
    // Starting points form a grid of ten columns and three rows: stroke 13 gets x0 = 40 + 3 * 52 =
    // 196 and y0 = 80 + 110 = 190. From stroke 30 on the cells repeat, so the 200-stroke replay
    // data overlaps itself.
    const double x0 = 40 + (s % 10) * 52, y0 = 80 + (s / 10 % 3) * 110;
    for (int i = 0; i < per_stroke; ++i) {
      // Runs from 0 at the first point to 1 at the last, so per_stroke must be at least 2; with 1
      // this would be 0 / 0.
      const double u = static_cast<double>(i) / (per_stroke - 1);
      const int x = static_cast<int>(x0 + 60 * u + 18 * std::sin(9 * u + s));
      const int y = static_cast<int>(y0 + 70 * std::sin(6.28 * u + 0.7 * s) * (0.5 + u / 2));
      // Stays between 200 and 900, below 4096, so it never touches the 2 placed above the low
      // twelve bits of the word: a first point gives 8192 + 200 = 8392.
      const int pressure = 200 + static_cast<int>(700 * std::sin(3.14 * u));
      const PenPointType type = i == 0                ? PenPointType::kDown
                                : i + 1 == per_stroke ? PenPointType::kUp
                                                      : PenPointType::kMove;
      // With these constants x stays within 22 to 586 and y within 10 to 370, so the clamp only
      // matters once the shape above is changed.
      samples.push_back(
          {std::clamp(x, 0, 599), std::clamp(y, 0, 399), static_cast<uint16_t>(2 << 12 | pressure), type});
    }
  }
  return samples;
}

// Points XDG_STATE_HOME at a new temporary directory, once per process however many benchmarks
// call it. It has to run before an engine is used; if the directory can't be made, the variable
// keeps its old value.
void QuietLog() {
  static const bool done = [] {
    char dir[] = "/tmp/qz_ink_bench_XXXXXX";
    if (::mkdtemp(dir) != nullptr) ::setenv("XDG_STATE_HOME", dir, 1);
    return true;
  }();
  (void)done;
}

void StartSession(InkEngine& engine) {
  engine.Initialize(1, kCanvas, 2, 1024);
  engine.SetColor(0xFF000000);
}

// The signed engine and its sign data, drawn once.
InkEngine& SignedEngine() {
  // The surface ends with this lambda; later callers use only what the engine itself has kept. The
  // engine is held by a plain pointer, so no destructor runs for it at exit.
  static InkEngine* engine = [] {
    QuietLog();
    auto* e = new InkEngine;
    StartSession(*e);
    auto surface = imaging::CairoCanvas::Create(600, 400);
    for (const PenSample& p : Signature(20, 100)) e->DrawPoint(surface.get(), p.x, p.y, p.word, p.type);
    return e;
  }();
  return *engine;
}

void BM_LiveDrawing(benchmark::State& state) {
  QuietLog();
  const std::vector<PenSample> samples = Signature(20, 100);
  auto surface = imaging::CairoCanvas::Create(600, 400);
  InkEngine engine;
  for (auto _ : state) {
    // Resetting the session and the canvas stays off the clock, and gives each pass the same empty
    // start, so strokes don't pile up from one pass to the next.
    state.PauseTiming();
    engine.Deinitialize();
    StartSession(engine);
    surface->Clear(0xFFFFFFFF);
    state.ResumeTiming();
    for (const PenSample& p : samples) engine.DrawPoint(surface.get(), p.x, p.y, p.word, p.type);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size()));
}
BENCHMARK(BM_LiveDrawing)->Unit(benchmark::kMillisecond);

// The export that follows a signature drawn live, in a new session each
// time, as "/QZGetSign" follows the pad's OK key.
void BM_RenderImage(benchmark::State& state) {
  QuietLog();
  const std::vector<PenSample> samples = Signature(20, 100);
  auto surface = imaging::CairoCanvas::Create(600, 400);
  InkEngine engine;
  const auto kind = static_cast<SignImageKind>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    engine.Deinitialize();
    StartSession(engine);
    surface->Clear(0xFFFFFFFF);
    for (const PenSample& p : samples) engine.DrawPoint(surface.get(), p.x, p.y, p.word, p.type);
    state.ResumeTiming();
    std::vector<uint8_t> file;
    if (!engine.SaveImage(&file, kind)) state.SkipWithError("export failed");
    std::string text;
    base::AppendBase64(text, file);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetLabel("render + encode + Base64");
}

void BM_EncodeOnly(benchmark::State& state) {
  PenEngine snapshot = SignedEngine().MainSnapshot();
  const auto kind = static_cast<SignImageKind>(state.range(0));
  // Rendered once, before the loop, so that the timed part is only the encoding and the Base64
  // step.
  const std::optional<imaging::Image> picture = RenderPicture(snapshot, kind);
  for (auto _ : state) {
    const std::optional<std::vector<uint8_t>> file = EncodeSignImage(*picture, kind);
    std::string text;
    base::AppendBase64(text, *file);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetLabel("bare encoding + Base64 of the same pixels");
}

// Fixed because each export needs an untimed redraw of 2,000 points, which an automatically chosen
// count could repeat very often. The number also becomes part of the benchmark's name, which
// ExportGoals has to spell out.
constexpr int kExportSessions = 40;
// The index is passed as the benchmark's argument and cast to SignImageKind, so the order here
// must follow that enum's values.
constexpr const char* kKindNames[] = {"bmp", "jpeg", "png", "gif", "opaque_png"};

void RegisterExports() {
  const auto& names = kKindNames;
  for (int kind = 0; kind < 5; ++kind) {
    benchmark::RegisterBenchmark((std::string("BM_RenderImage/") + names[kind]).c_str(), BM_RenderImage)
        ->Arg(kind)
        ->Iterations(kExportSessions)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_EncodeOnly/") + names[kind]).c_str(), BM_EncodeOnly)
        ->Arg(kind)
        ->Unit(benchmark::kMillisecond);
  }
}

void BM_ReplaySignData(benchmark::State& state) {
  QuietLog();
  InkEngine source;
  StartSession(source);
  for (const PenSample& p : Signature(200, 100)) source.RecordPoint(p.x, p.y, p.word, p.type);
  std::vector<uint8_t> sign_data;
  source.SaveSignData(&sign_data);
  // Counted from the saved bytes, not assumed to be 200 * 100, so the rate reflects what the
  // replay really loads.
  const int64_t records = static_cast<int64_t>((sign_data.size() - kSignDataHeaderBytes) / kPenPointBytes);
  auto surface = imaging::CairoCanvas::Create(600, 400);
  InkEngine replay;
  for (auto _ : state) {
    replay.LoadSignData(sign_data);
    replay.Redraw(*surface, 0xFFFFFF, 2);
  }
  state.SetItemsProcessed(state.iterations() * records);
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ReplaySignData)->Unit(benchmark::kMillisecond);

// Each export kind: render + encode + Base64 within twice the bare encoding + Base64.
std::vector<bench::Goal> ExportGoals() {
  std::vector<bench::Goal> goals;
  for (int kind = 0; kind < 5; ++kind) {
    // Must give the names exactly as the library composes them from RegisterExports: kind 2
    // compares "BM_RenderImage/png/2/iterations:40" with "BM_EncodeOnly/png/2".
    const std::string suffix = std::string(kKindNames[kind]) + "/" + std::to_string(kind);
    goals.push_back(bench::TimeRatioGoal(
        "BM_RenderImage/" + suffix + "/iterations:" + std::to_string(kExportSessions), "BM_EncodeOnly/" + suffix,
        "at most 2.00",
        "export " + std::string(kKindNames[kind]) + ", render + encode + Base64 / bare encoding + Base64: %.2f", 2.0));
  }
  return goals;
}

}  // namespace

// Declared outside the unnamed namespace so that it links to a definition in another source file.
void RegisterHostileSignDataBenchmarks();

}  // namespace qz::ink

int main(int argc, char** argv) {
  // Both registrations must come before the run; the BENCHMARK macros have already registered
  // theirs during static initialisation.
  qz::ink::RegisterExports();
  qz::ink::RegisterHostileSignDataBenchmarks();
  qz::bench::RunBenchmarksAndJudge(&argc, argv, qz::ink::ExportGoals());
  return 0;
}
