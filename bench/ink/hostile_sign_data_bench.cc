// Sign data crafted to hold the program, at the most drawing a session records
// (kMaxSignWork), and beyond it. What each step costs the thread it runs on:
// - "open": the HTTP thread reads the sourceData of an initMode 1 session;
// - "replay": the window's worker loads it and replays it into the largest
//   signing area a slice at a time, drawing the export's layer as it goes
//   (its total, and its longest slice, which is how long a close waits);
// - "export": the HTTP thread's "/QZGetSign" after that replay was confirmed,
//   at the canvas's size and rescaled into a target of the area's size.
// The HTTP thread's steps and the longest slice print their goal and "met" or
// "missed"; the replay's total is the signer's to watch and has none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/base64.h"
#include "bench/common/figures.h"
#include "imaging/cairo_canvas.h"
#include "signing/common/base64.h"
#include "signing/ink/drawing_work.h"
#include "signing/ink/image_export.h"
#include "signing/ink/ink_engine.h"
#include "signing/ink/sign_data.h"

namespace qz::ink {
namespace {

constexpr int kAreaWidth = 1262, kAreaHeight = 736;  // the largest signing area
constexpr double kHttpGoalSeconds = 1.0;
constexpr double kSliceGoalSeconds = 0.1;
constexpr uint16_t kWidestWord = 15 << 12 | 1023;  // width level 15, full pressure

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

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
// With `move_first` the data opens with a move before any colour or pen down.
Crafted Jumps(const char* name, int32_t width, int32_t height, int jump, int64_t budget, bool move_first = false) {
  Crafted c{name, width, height, {ColorRecord(0xFF000000), {2, 0, 0, kWidestWord}}};
  if (move_first) c.records.insert(c.records.begin(), {0, 9, 9, kWidestWord});
  for (size_t i = 0; c.records.size() < static_cast<size_t>(budget) + 1; ++i) {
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
  c.records.assign(kMaxSignWork + 1, ColorRecord(0xFF000000));
  return c;
}

// The sourceData a page sends.
std::string SourceData(const Crafted& c) {
  return base::Base64Encode(EncodeSignData({1024, 15, c.canvas_width, c.canvas_height, 0}, c.records));
}

// What the HTTP thread does with it at the session's open.
std::optional<ParsedSignData> ReadSourceData(const std::string& source) {
  std::vector<uint8_t> bytes = signing::Base64DecodeString(source);
  bytes.push_back(0);
  return ParseSignData(bytes);
}

struct Replayed {
  double seconds = 0;
  double longest_slice = 0;
};

// What the window's worker does at the replay button: the data loaded into
// `engine`, replayed into the area slice by slice with the layer alongside.
Replayed Replay(InkEngine& engine, const ParsedSignData& parsed, imaging::Canvas& area) {
  const auto start = std::chrono::steady_clock::now();
  Replayed r;
  engine.LoadSignData(parsed);
  const SignDataHeader& h = parsed.header;
  engine.Initialize(1, {0, 0, h.canvas_width, h.canvas_height}, static_cast<uint8_t>(h.width_level), h.pressure_levels);
  if (std::optional<SlicedReplay> replay = engine.StartReplay(0xE0F8E0, 2)) {
    while (!replay->done()) {
      const auto slice = std::chrono::steady_clock::now();
      engine.DrawLayerRecords(replay->DrawSlice(area, kReplaySliceWork));
      r.longest_slice = std::max(r.longest_slice, Seconds(std::chrono::steady_clock::now() - slice));
    }
  }
  r.seconds = Seconds(std::chrono::steady_clock::now() - start);
  return r;
}

std::string Verdict(double seconds, double goal) {
  char text[96];
  std::snprintf(text, sizeof text, "%.3f s, goal <%.1f s %s", seconds, goal, bench::Verdict(seconds < goal));
  return text;
}

void BM_HostileReplay(benchmark::State& state, Crafted crafted) {
  const std::string source = SourceData(crafted);
  auto area = imaging::CairoCanvas::Create(kAreaWidth, kAreaHeight);
  state.counters["records"] = static_cast<double>(crafted.records.size());
  state.counters["work"] =
      static_cast<double>(DrawingWork(crafted.records, crafted.canvas_width, crafted.canvas_height));
  double worst_open = 0, worst_slice = 0, worst_replay = 0;
  bool loaded = false;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<ParsedSignData> parsed = ReadSourceData(source);
    worst_open = std::max(worst_open, Seconds(std::chrono::steady_clock::now() - start));
    loaded = parsed.has_value();
    if (!parsed) continue;
    InkEngine engine;
    const Replayed r = Replay(engine, *parsed, *area);
    worst_replay = std::max(worst_replay, r.seconds);
    worst_slice = std::max(worst_slice, r.longest_slice);
  }
  std::string label = std::string(loaded ? "loaded" : "refused") + ", open " + Verdict(worst_open, kHttpGoalSeconds);
  if (loaded) {
    char replay[48];
    std::snprintf(replay, sizeof replay, "; replay %.3f s", worst_replay);
    label += replay + std::string(", longest slice ") + Verdict(worst_slice, kSliceGoalSeconds);
  }
  state.SetLabel(label);
}

// "/QZGetSign" after the replay of `crafted` was confirmed: at the canvas's
// size, or rescaled into a target of the largest area's size.
void BM_HostileExport(benchmark::State& state, Crafted crafted, bool rescaled) {
  const std::optional<ParsedSignData> parsed = ReadSourceData(SourceData(crafted));
  if (!parsed) {
    for (auto _ : state) {
    }
    state.SetLabel("refused");
    return;
  }
  auto area = imaging::CairoCanvas::Create(kAreaWidth, kAreaHeight);
  InkEngine engine;
  Replay(engine, *parsed, *area);
  double worst = 0;
  bool exported = false;
  for (auto _ : state) {
    std::vector<uint8_t> file;
    const auto start = std::chrono::steady_clock::now();
    exported = rescaled ? engine.SaveImageToRect(&file, SignImageKind::kPng, {0, 0, kAreaWidth, kAreaHeight})
                        : engine.SaveImage(&file, SignImageKind::kPng);
    worst = std::max(worst, Seconds(std::chrono::steady_clock::now() - start));
  }
  state.SetLabel(std::string(exported ? "exported" : "nothing to export") + ", export " +
                 Verdict(worst, kHttpGoalSeconds));
}

void Register() {
  const Crafted cases[] = {
      Jumps("worst_strokes_in_area", kAreaWidth, kAreaHeight, kAreaWidth - 1, kMaxSignWork),
      Jumps("worst_strokes_opening_with_a_move", kAreaWidth, kAreaHeight, kAreaWidth - 1, kMaxSignWork, true),
      Jumps("worst_short_strokes", kAreaWidth, kAreaHeight, 3, kMaxSignWork),
      Erases("worst_erase_squares", kAreaWidth, kAreaHeight, kMaxSignWork),
      Jumps("strokes_on_an_8192_canvas", 8192, 8192, 8191, kMaxSignWork),
      AcrossTheWideCanvas(1000),
      TooManyRecords(),
  };
  for (const Crafted& c : cases) {
    benchmark::RegisterBenchmark((std::string("BM_HostileReplay/") + c.name).c_str(), BM_HostileReplay, c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((std::string("BM_HostileExport/png/") + c.name).c_str(), BM_HostileExport, c, false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((std::string("BM_HostileExport/rescaled/") + c.name).c_str(), BM_HostileExport, c,
                                 true)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

}  // namespace

void RegisterHostileSignDataBenchmarks() {
  Register();
}

}  // namespace qz::ink
