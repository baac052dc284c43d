// Sign data crafted to hold the program: how long the worst that is still
// loaded takes to replay into the largest signing area and to export, beside
// the goal of one second, and how fast what goes beyond the bounds is refused.
// Each case prints "goal <1 s met" or "goal <1 s missed" in its label.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "bench/common/figures.h"
#include "imaging/cairo_canvas.h"
#include "signing/ink/drawing_work.h"
#include "signing/ink/image_export.h"
#include "signing/ink/ink_engine.h"
#include "signing/ink/sign_data.h"

namespace qz::ink {
namespace {

constexpr int kAreaWidth = 1262, kAreaHeight = 736;  // the largest signing area
constexpr double kGoalSeconds = 1.0;
constexpr uint16_t kWidestWord = 15 << 12 | 1023;  // width level 15, full pressure

struct Crafted {
  const char* name;
  int32_t canvas_width, canvas_height;
  std::vector<tagPenPoint> records;
};

// The longest prefix of `c`'s records whose drawing work stays within `budget`.
Crafted WithinBudget(Crafted c, int64_t budget) {
  size_t low = 0, high = c.records.size();
  while (low < high) {
    const size_t mid = (low + high + 1) / 2;
    const std::span<const tagPenPoint> prefix(c.records.data(), mid);
    if (DrawingWork(prefix, c.canvas_width, c.canvas_height) <= budget) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  c.records.resize(low);
  return c;
}

// One stroke zig-zagging across the canvas, `jump` pixels a move, a row
// further down each time, at the widest pen; as much of it as `budget` allows.
Crafted Jumps(const char* name, int32_t width, int32_t height, int jump, int64_t budget) {
  Crafted c{name, width, height, {ColorRecord(0xFF000000), {2, 0, 0, kWidestWord}}};
  for (size_t i = 0; c.records.size() < kMaxSignRecords; ++i) {
    const auto x = static_cast<uint16_t>(i % 2 ? 0 : jump);
    const auto y = static_cast<uint16_t>(i % static_cast<size_t>(height));
    c.records.push_back({0, x, y, kWidestWord});
  }
  return WithinBudget(std::move(c), budget);
}

// Erase squares as large as the canvas.
Crafted Erases(const char* name, int32_t width, int32_t height, int64_t budget) {
  Crafted c{name, width, height, {ColorRecord(0xFF000000), {2, 0, 0, kWidestWord}, {0, 40, 40, kWidestWord}}};
  const tagPenPoint erase{4, static_cast<uint16_t>(width / 2), static_cast<uint16_t>(height / 2), 65535};
  const int64_t each = DrawingWork(std::vector<tagPenPoint>{erase}, width, height);
  for (int64_t work = DrawingWork(c.records, width, height); work + each <= budget; work += each) {
    c.records.push_back(erase);
    if (c.records.size() == kMaxSignRecords) break;
  }
  return c;
}

// Records jumping across an 8192-wide canvas and beyond, which replayed for
// hours before the drawing work was bounded.
Crafted AcrossTheWideCanvas(int count) {
  Crafted c{"across_8192_wide", 8192, 736, {ColorRecord(0xFF000000), {2, 0, 0, kWidestWord}}};
  for (int i = 0; i < count; ++i)
    c.records.push_back({0, static_cast<uint16_t>(i % 2 ? 0 : 65535), static_cast<uint16_t>(i % 700), kWidestWord});
  return c;
}

Crafted TooManyRecords() {
  Crafted c{"too_many_records", kAreaWidth, kAreaHeight, {}};
  c.records.assign(kMaxSignRecords + 1, ColorRecord(0xFF000000));
  return c;
}

std::vector<uint8_t> Encode(const Crafted& c) {
  return EncodeSignData({1024, 15, c.canvas_width, c.canvas_height, 0}, c.records);
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string Verdict(double seconds) {
  char text[96];
  std::snprintf(text, sizeof text, "%.3f s, goal <%.0f s %s", seconds, kGoalSeconds,
                bench::Verdict(seconds < kGoalSeconds));
  return text;
}

// Runs `load_and_draw` (which says whether the sign data was loaded) each
// iteration and labels the benchmark with the worst time beside the goal.
template <typename LoadAndDraw>
void TimeAgainstTheGoal(benchmark::State& state, const char* what, LoadAndDraw load_and_draw) {
  double worst = 0;
  bool loaded = false;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    loaded = load_and_draw();
    worst = std::max(worst, Seconds(std::chrono::steady_clock::now() - start));
  }
  state.SetLabel(std::string(loaded ? "loaded" : "refused") + ", " + what + " " + Verdict(worst));
}

// Load and replay into the largest area, as the window's replay button does.
void BM_HostileReplay(benchmark::State& state, Crafted crafted) {
  const std::vector<uint8_t> data = Encode(crafted);
  auto area = imaging::CairoCanvas::Create(kAreaWidth, kAreaHeight);
  state.counters["records"] = static_cast<double>(crafted.records.size());
  TimeAgainstTheGoal(state, "replay", [&] {
    InkEngine engine;
    const bool loaded = engine.LoadSignData(data) == 1;
    if (auto replay = engine.StartReplay(0xE0F8E0, 2)) {
      while (!replay->done()) replay->DrawSlice(*area, 512);
    }
    return loaded;
  });
}

// Load and export, as "/QZGetSign" does after such a replay was confirmed.
void BM_HostileExport(benchmark::State& state, Crafted crafted, SignImageKind kind) {
  const std::vector<uint8_t> data = Encode(crafted);
  TimeAgainstTheGoal(state, "export", [&] {
    InkEngine engine;
    std::vector<uint8_t> file;
    return engine.LoadSignData(data) == 1 && engine.SaveImage(&file, kind);
  });
}

void Register() {
  const Crafted cases[] = {
      Jumps("worst_strokes_in_area", kAreaWidth, kAreaHeight, kAreaWidth - 1, kMaxDrawingWork),
      Jumps("worst_short_strokes", kAreaWidth, kAreaHeight, 3, kMaxDrawingWork),
      Jumps("strokes_on_an_8192_canvas", 8192, 8192, 8191, kMaxDrawingWork),
      Erases("worst_erase_squares", kAreaWidth, kAreaHeight, kMaxDrawingWork),
      AcrossTheWideCanvas(1000),
      TooManyRecords(),
  };
  for (const Crafted& c : cases) {
    benchmark::RegisterBenchmark((std::string("BM_HostileReplay/") + c.name).c_str(), BM_HostileReplay, c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((std::string("BM_HostileExport/png/") + c.name).c_str(), BM_HostileExport, c,
                                 SignImageKind::kPng)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

}  // namespace

void RegisterHostileSignDataBenchmarks() {
  Register();
}

}  // namespace qz::ink
