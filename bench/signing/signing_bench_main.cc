// qz_bench_signing: figures of the signing program as installed, run with
// virtual devices on this machine's X display (run under xvfb-run):
//  - CPU use while idle with the window hidden;
//  - "/QZGetSign" latency for a 2,000-point signature, per image type;
//  - pen-to-window latency: a pen report written into the virtual tablet's
//    socket until the window's pixels on the X server change.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/signing/live_pad.h"
#include "signing/app/tests/program_harness.h"
#include "signing/app/tests/window_probe.h"
#include "signing/tablet/supported_tablets.h"

namespace qz::bench {
namespace {

using app::Child;
using app::CpuTimeOf;
using app::Get;
using app::JsonField;
using app::ProgramSandbox;
using app::WindowProbe;

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kSignaturePoints = 2000;
constexpr int kGetSignSessions = 30;
constexpr int kPenSamples = 120;

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

// Four strokes of 500 points across a 5A31 pad (6144 x 3072 units).
void WriteSignature(const std::string& path) {
  std::ofstream file(path);
  constexpr int kStrokes = 4;
  for (int s = 0; s < kStrokes; ++s) {
    for (int i = 0; i < kSignaturePoints / kStrokes; ++i) {
      const double t = i / static_cast<double>(kSignaturePoints / kStrokes);
      const int x = 300 + static_cast<int>(5500 * t);
      const int y = 500 + 600 * s + static_cast<int>(250 * std::sin(t * 25 + s));
      file << x << ' ' << y << ' ' << 300 + (i % 400) << '\n';
    }
    file << '\n';
  }
}

void MeasureIdleCpu(const Child& program) {
  auto probe = WindowProbe::Open();
  const bool hidden = probe && !probe->FindWindowOf(program.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto cpu_before = CpuTimeOf(program.pid());
  const auto wall_before = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const auto cpu = CpuTimeOf(program.pid()) - cpu_before;
  const double wall_us = std::chrono::duration<double, std::micro>(Clock::now() - wall_before).count();
  std::printf("idle CPU, window %s, over %.1f s: %.3f%% of a core (goal: under 1%%)\n",
              hidden ? "hidden" : "NOT hidden", wall_us / 1e6, 100.0 * static_cast<double>(cpu.count()) / wall_us);
}

void MeasureGetSign(const ProgramSandbox& sandbox) {
  static const char* const kPrefixes[] = {"", "data:image/bmp;base64,", "data:image/jpg;base64,",
                                          "data:image/png;base64,", "data:image/gif;base64,"};
  static const char* const kNames[] = {"", "BMP", "JPEG", "PNG", "GIF"};
  for (int type = 1; type <= 4; ++type) {
    std::vector<double> samples;
    size_t reply_bytes = 0;
    for (int session = 0; session < kGetSignSessions; ++session) {
      const std::string opened = Get(sandbox.port(), "/QZPenSign/QZInitialize?width=600&height=400");
      if (JsonField(opened, "msgID") != "0") {
        std::printf("  QZInitialize failed: %.80s\n", opened.c_str());
        break;
      }
      const size_t done_before = samples.size();
      const auto give_up = Clock::now() + std::chrono::seconds(10);
      std::string reply;
      while (Clock::now() < give_up) {
        const auto start = Clock::now();
        reply = Get(sandbox.port(), "/QZPenSign/QZGetSign?nImageType=" + std::to_string(type));
        const double ms = Millis(Clock::now() - start).count();
        if (JsonField(reply, "msgID") == "0") {
          if (JsonField(reply, "message").rfind(kPrefixes[type], 0) == 0) samples.push_back(ms);
          reply_bytes = reply.size();
          break;
        }
        reply.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (samples.size() == done_before) std::printf("  failed session %d: %.100s\n", session, reply.c_str());
    }
    const size_t failed = kGetSignSessions - samples.size();
    std::printf("/QZGetSign %-4s (%d points, reply %zu bytes): median %.2f ms, p99 %.2f ms over %zu signatures, %zu failed\n",
                kNames[type], kSignaturePoints, reply_bytes, Percentile(samples, 0.5), Percentile(samples, 0.99),
                samples.size(), failed);
  }
}

// Pen segments drawn row by row: each sample is one report that extends the
// stroke into fresh paper, so the window must change.
void MeasurePenToWindow() {
  ProgramSandbox sandbox("pen");
  const tablet::SupportedTablet* model = tablet::TabletForProduct(0x5A31);
  auto pad = LivePad::Listen(sandbox.pad_socket(), *model);
  auto probe = WindowProbe::Open();
  if (!pad || !probe) {
    std::printf("pen-to-window: cannot listen on the pad socket or open the display\n");
    return;
  }
  Child program = sandbox.StartProgram();
  if (!sandbox.WaitServing()) {
    std::printf("pen-to-window: the program does not answer\n");
    return;
  }
  const std::string opened = Get(sandbox.port(), "/QZPenSign/QZInitialize?width=600&height=400");
  bool ready = false;
  for (int i = 0; i < 200 && !ready; ++i) {
    ready = pad->InSignMode() && probe->FindWindowOf(program.pid());
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!ready) {
    std::printf("pen-to-window: no window in sign mode (%.80s)\n", opened.c_str());
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  constexpr int kPerRow = 40;
  std::vector<double> samples;
  std::vector<int> missed;
  for (int i = 0; static_cast<int>(samples.size() + missed.size()) < kPenSamples; ++i) {
    const int row = i / (kPerRow + 1);
    const int column = i % (kPerRow + 1);
    const vtablet::PenPoint point{400 + column * 130, 500 + row * 700 + (column % 2) * 300, 600};
    if (column < 2) {  // a stroke's first segment shows only with its next point
      if (column == 0) pad->SendLift();
      pad->SendPen(point);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      continue;
    }
    const app::WindowPixels before = probe->Capture();
    const auto sent = pad->SendPen(point);
    if (!sent) break;
    const auto give_up = *sent + std::chrono::milliseconds(500);
    bool changed = false;
    Clock::time_point seen;
    while (!changed && Clock::now() < give_up) {
      changed = probe->Capture() != before;
      seen = Clock::now();
    }
    if (changed) samples.push_back(Millis(seen - *sent).count());
    else missed.push_back(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  pad->SendLift();
  Get(sandbox.port(), "/QZPenSign/QZFinalize");
  std::printf("pen-to-window (report sent -> window pixels changed on the X server, %dx%d): median %.2f ms, "
              "p99 %.2f ms over %zu reports, %zu unseen within 500 ms (goal: p99 under 16.7 ms)\n",
              probe->width(), probe->height(), Percentile(samples, 0.5), Percentile(samples, 0.99), samples.size(),
              missed.size());
  for (int i : missed) std::printf("  unseen: report %d (row %d, column %d)\n", i, i / (kPerRow + 1), i % (kPerRow + 1));
}

int Run() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::fprintf(stderr, "qz_bench_signing needs an X display: run it under xvfb-run -a\n");
    return 2;
  }
  {
    ProgramSandbox sandbox("getsign");
    const std::string strokes = (sandbox.dir() / "signature.txt").string();
    WriteSignature(strokes);
    Child pad(QZ_VTABLET_PATH, {"--strokes", strokes, "--rate", "20000", "--key", "ok"}, sandbox.env(),
              /*quiet=*/true);
    Child program = sandbox.StartProgram();
    if (!sandbox.WaitServing()) {
      std::fprintf(stderr, "qz_bench_signing: the program does not answer on 127.0.0.1:%u\n", sandbox.port());
      return 1;
    }
    MeasureIdleCpu(program);
    MeasureGetSign(sandbox);
  }
  MeasurePenToWindow();
  return 0;
}

}  // namespace
}  // namespace qz::bench

int main() { return qz::bench::Run(); }
