// qz_bench_signing: figures of the signing program as installed, run with
// virtual devices on this machine's X display (run under xvfb-run):
//  - CPU use while idle with the window hidden;
//  - memory: peak resident size idle, over 100 signing sessions (and the
//    resident size after the 10th and the 100th, which must not grow), and
//    during a 32,000-point signature (the peak started afresh for each);
//  - "/QZGetSign" latency for a 2,000-point signature, per image type, beside
//    the bare encoding of the same pixels plus Base64 (goal: at most twice it);
//  - pen-to-window latency: a pen report written into the virtual tablet's
//    socket until the window's pixels on the X server change;
//  - pen reports lost: the sessions whose sign data lacks records, at the
//    virtual pad's 1,000 reports/s (every session above) and at a real pad's
//    200, beside the packets the tablet driver logged as dropped;
//  - a pad pulled out mid-session that stays out: the program's CPU share
//    over the next 3 s, while it looks for the pad a few times a second;
//  - a pad flooding reports as fast as the driver takes them, on the core of
//    a CPU-bound process: that process's share beside the program as it is,
//    and beside the program kept at the normal priority (CAP_SYS_NICE taken
//    from it through setpriv);
//  - a display pad that takes no data after the session's command: how long
//    "/QZInitialize" with 100 texts and a status request beside it take, and
//    how long SIGTERM takes to end the program;
//  - a pad that presses its clear key as fast as it can and reads nothing:
//    how long "/QZFinalize" and a status request sent meanwhile take, and how
//    long SIGTERM takes to end the program after it and with the session open;
//  - a page's background picture of 8192 by 8192 pixels (a PNG made small by
//    compression) on the display pad: a clear beside one without it, the
//    close, and the program's resident size before the session, during it
//    and after its close.
// "qz_bench_signing pad" runs the four pad figures alone, "qz_bench_signing
// picture" the background picture's.
// The pad plays each signature only once the session has opened (its pen
// reader runs then), at a steady rate; the record count of the exported sign
// data shows whether every point reached the ink.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/byte_io.h"
#include "bench/common/figures.h"
#include "bench/signing/live_pad.h"
#include "signing/app/tests/program_harness.h"
#include "signing/app/tests/window_probe.h"
#include "imaging/codec.h"
#include "signing/common/base64.h"
#include "signing/ink/image_export.h"
#include "signing/ink/sign_data.h"
#include "signing/tablet/supported_tablets.h"

namespace qz::bench {
namespace {

using app::Child;
using app::CpuTimeOf;
using app::Get;
using app::JsonField;
using app::PostForm;
using app::ProgramSandbox;
using app::WindowProbe;

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using Strokes = std::vector<std::vector<vtablet::PenPoint>>;

constexpr int kSignaturePoints = 2000;
constexpr int kLongSignaturePoints = 32000;
constexpr int kPointsPerStroke = 500;
// Five times a real pad's rate keeps the run short; the driver's 127-packet
// ring then holds 127 ms of pen, 635 ms at a real pad's rate.
constexpr int kVirtualPadRate = 1000;
constexpr int kRealPadRate = 200;
constexpr int kRealPadSessions = 12;
constexpr int kGetSignSessions = 30;
constexpr int kMemorySessions = 100;
constexpr int kPenSamples = 120;
constexpr int kSteadySession = 10;  // resident size from here on must stay flat
constexpr long kGrowthAllowanceKiB = 1024;
constexpr double kIdleCpuGoalPercent = 1.0;
constexpr double kPenToWindowGoalMs = 16.7;
constexpr double kGetSignGoal = 2.0;  // "/QZGetSign" over the bare encoding of its pixels plus Base64
constexpr double kPadGoneCpuGoalPercent = 1.0;
constexpr auto kShareSpan = std::chrono::seconds(3);
constexpr double kStatusBesideStuckPadGoalS = 15.0;
constexpr double kStopBesideStuckPadGoalS = 5.0;
constexpr int kBigPictureSide = 8192;
constexpr int kClearRounds = 3;
constexpr double kClearBesidePictureGoalS = 0.5;  // more than without the picture
constexpr double kCloseBesidePictureGoalS = 1.0;
constexpr long kAfterPictureGoalKiB = 64 * 1024;  // above the resident size before the session
constexpr double kFinalizeBesideKeyFloodGoalS = 3.0;
constexpr double kStatusBesideKeyFloodGoalS = 3.0;
constexpr double kStopBesideKeyFloodGoalS = 5.0;
// How long the pad floods before the measures: it has shown by then that it
// takes no data.
constexpr auto kKeyFloodLead = std::chrono::seconds(3);

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

// Strokes of 500 points across a 5A31 pad (6144 x 3072 units), four rows of
// them, written over one another when there are more than four.
Strokes Signature(int points) {
  Strokes strokes;
  for (int s = 0; s * kPointsPerStroke < points; ++s) {
    std::vector<vtablet::PenPoint>& stroke = strokes.emplace_back();
    for (int i = 0; i < kPointsPerStroke; ++i) {
      const double t = i / static_cast<double>(kPointsPerStroke);
      const int x = 300 + static_cast<int>(5500 * t);
      const int y = 500 + 600 * (s % 4) + static_cast<int>(250 * std::sin(t * 25 + s));
      stroke.push_back({x, y, 300 + (i % 400)});
    }
  }
  return strokes;
}

// The records a signature leaves in the sign data: the pen colour, then per
// stroke a down, a move for each further point, and a move and an up where
// the pen lifts.
int ExpectedRecords(const Strokes& strokes) {
  int records = 1;
  for (const auto& stroke : strokes) records += static_cast<int>(stroke.size()) + 2;
  return records;
}

// The record count of the sign data in a "/QZGetSign?signMode=1" reply: the
// header's count where the records it counts are all there, else -1. (Read
// here rather than by the replay's parser, which also refuses data too long
// to replay in about a second: a long session's data is complete all the same.)
int SignDataRecords(const std::string& reply) {
  const std::vector<uint8_t> data = signing::Base64DecodeString(JsonField(reply, "sourceData"));
  if (data.size() < ink::kSignDataHeaderBytes) return -1;
  const int32_t count = base::LoadLeI32(data.data() + 16);
  if (count < 0 || data.size() != ink::kSignDataHeaderBytes + ink::kPenPointBytes * static_cast<size_t>(count)) {
    return -1;
  }
  return count;
}

// Peak and current resident size of a process, and the part of the current
// one that is the process's own memory (heap, stacks) rather than mapped
// files, in KiB.
struct Memory {
  long peak_kib = -1;
  long resident_kib = -1;
  long anonymous_kib = -1;
};

Memory MemoryOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Memory memory;
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) memory.peak_kib = std::atol(line.c_str() + 6);
    if (line.starts_with("VmRSS:")) memory.resident_kib = std::atol(line.c_str() + 6);
    if (line.starts_with("RssAnon:")) memory.anonymous_kib = std::atol(line.c_str() + 8);
  }
  return memory;
}

// The packets the tablet driver logged as dropped in "QZTabletdll.log" so far.
long DriverDroppedPackets(const std::filesystem::path& log) {
  std::ifstream file(log);
  long dropped = 0;
  std::string line;
  while (std::getline(file, line)) {
    const size_t at = line.find(" dropped: ");
    if (at != std::string::npos) dropped += std::atol(line.c_str() + at + 10);
  }
  return dropped;
}

// Starts the process's peak resident size afresh from its current size.
void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

double MiB(long kib) { return static_cast<double>(kib) / 1024.0; }

// A signing session on the live pad: opened over HTTP, signed at the pad's
// rate once open, confirmed with the pad's OK key.
class PadSessions {
 public:
  PadSessions(const ProgramSandbox& sandbox, LivePad& pad)
      : sandbox_(sandbox), pad_(pad), driver_log_(sandbox.dir() / "state" / "QZTabletSign" / "QZTabletdll.log") {}

  // Opens a session and plays `strokes` at `rate` reports/s; false (with a
  // note) when the program or the pad did not take part.
  bool Sign(const Strokes& strokes, int rate = kVirtualPadRate) {
    const std::string opened = Get(sandbox_.port(), "/QZPenSign/QZInitialize?width=600&height=400");
    if (JsonField(opened, "msgID") != "0") {
      std::printf("  QZInitialize failed: %.80s\n", opened.c_str());
      return false;
    }
    // The reply comes once the session's pen reader runs; the pad entered
    // sign mode before it.
    bool ready = false;
    for (int i = 0; i < 400 && !ready; ++i) {
      ready = pad_.InSignMode();
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ready) {
      std::printf("  the pad is not in sign mode\n");
      return false;
    }
    const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
    auto next = Clock::now();
    for (const auto& stroke : strokes) {
      // As a real pen, it hovers over the first point before it touches:
      // after a lift the pad counts the first report as hovering anyway.
      std::this_thread::sleep_until(next);
      next += period;
      if (!pad_.SendPen({stroke.front().x, stroke.front().y, 0})) return false;
      for (const vtablet::PenPoint& point : stroke) {
        std::this_thread::sleep_until(next);
        next += period;
        if (!pad_.SendPen(point)) return false;
      }
      std::this_thread::sleep_until(next);
      next += period;
      if (!pad_.SendLift()) return false;
    }
    return pad_.SendKey(tablet::kPadKeyOk);
  }

  // Asks for the confirmed signature until it is there (10 s at most); the
  // reply with msgID 0, its latency in `*ms`, or nullopt.
  std::optional<std::string> TakeSign(const std::string& query, double* ms) {
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    std::string reply;
    while (Clock::now() < give_up) {
      const auto start = Clock::now();
      reply = Get(sandbox_.port(), "/QZPenSign/QZGetSign?" + query);
      if (ms != nullptr) *ms = Millis(Clock::now() - start).count();
      if (JsonField(reply, "msgID") == "0") return reply;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("  no signature: %.100s\n", reply.c_str());
    return std::nullopt;
  }

  // Signs `strokes` at `rate` and takes the sign data with a PNG; checks its
  // record count and tallies the session for the rate.
  bool SignAndCheck(const Strokes& strokes, int rate = kVirtualPadRate) {
    const long dropped_before = DriverDroppedPackets(driver_log_);
    std::optional<std::string> reply;
    if (Sign(strokes, rate)) reply = TakeSign("nImageType=3&signMode=1", nullptr);
    const int records = reply ? SignDataRecords(*reply) : -1;
    const long dropped = DriverDroppedPackets(driver_log_) - dropped_before;
    Tally& tally = tallies_[rate];
    ++tally.sessions;
    tally.driver_dropped += dropped;
    const int expected = ExpectedRecords(strokes);
    if (records == expected && dropped == 0) return true;
    if (records < 0 || records > expected) {
      ++tally.failed;
    } else {
      ++tally.with_loss;
      tally.records_lost += expected - records;
    }
    std::printf("  sign data with %d records at %d reports/s, %d expected; the driver logged %ld packets dropped\n",
                records, rate, expected, dropped);
    return false;
  }

  // One line per rate: the sessions that lost records, beside the goal of none.
  void PrintChecks() const {
    for (const auto& [rate, tally] : tallies_) {
      std::printf(
          "pen reports lost at %d reports/s: %d of %d sessions lost records (%ld records; the driver logged "
          "%ld packets dropped), %d failed (goal: none lost): %s\n",
          rate, tally.with_loss, tally.sessions, tally.records_lost, tally.driver_dropped, tally.failed,
          Verdict(tally.sessions > 0 && tally.with_loss == 0 && tally.failed == 0));
    }
  }

 private:
  struct Tally {
    int sessions = 0;
    int with_loss = 0;
    int failed = 0;
    long records_lost = 0;
    long driver_dropped = 0;
  };

  const ProgramSandbox& sandbox_;
  LivePad& pad_;
  const std::filesystem::path driver_log_;
  std::map<int, Tally> tallies_;
};

void MeasureIdleCpu(const Child& program) {
  auto probe = WindowProbe::Open();
  const bool hidden = probe && !probe->FindWindowOf(program.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto cpu_before = CpuTimeOf(program.pid());
  const auto wall_before = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const auto cpu = CpuTimeOf(program.pid()) - cpu_before;
  const double wall_us = std::chrono::duration<double, std::micro>(Clock::now() - wall_before).count();
  const double percent = 100.0 * static_cast<double>(cpu.count()) / wall_us;
  std::printf("idle CPU, window %s, over %.1f s: %.3f%% of a core (goal: under %.0f%%): %s\n",
              hidden ? "hidden" : "NOT hidden", wall_us / 1e6, percent, kIdleCpuGoalPercent,
              Verdict(hidden && percent < kIdleCpuGoalPercent));
}

void MeasureMemory(const Child& program, PadSessions& sessions) {
  const Memory idle = MemoryOf(program.pid());
  std::printf("peak RSS idle: %.1f MiB\n", MiB(idle.peak_kib));

  const Strokes signature = Signature(kSignaturePoints);
  ResetPeak(program.pid());
  Memory steady;
  std::string trend;
  int complete_sessions = 0;
  for (int session = 1; session <= kMemorySessions; ++session) {
    if (sessions.SignAndCheck(signature)) ++complete_sessions;
    if (session == kSteadySession) steady = MemoryOf(program.pid());
    if (session % 10 == 0) {
      char figure[32];
      std::snprintf(figure, sizeof figure, "%s%.1f", trend.empty() ? "" : " ",
                    MiB(MemoryOf(program.pid()).anonymous_kib));
      trend += figure;
    }
  }
  const Memory after = MemoryOf(program.pid());
  const long growth = after.anonymous_kib - steady.anonymous_kib;
  std::printf("peak RSS over %d sessions of %d points (%d with every record): %.1f MiB\n", kMemorySessions,
              kSignaturePoints, complete_sessions, MiB(after.peak_kib));
  std::printf("RSS after session %d: %.1f MiB, after session %d: %.1f MiB\n", kSteadySession,
              MiB(steady.resident_kib), kMemorySessions, MiB(after.resident_kib));
  std::printf("anonymous RSS after every 10th session, MiB: %s\n", trend.c_str());
  std::printf("anonymous RSS growth from session %d to %d: %+.1f MiB (goal: none, at most %+.1f MiB of allocator "
              "noise): %s\n",
              kSteadySession, kMemorySessions, MiB(growth), MiB(kGrowthAllowanceKiB),
              Verdict(growth <= kGrowthAllowanceKiB));

  const Strokes long_signature = Signature(kLongSignaturePoints);
  ResetPeak(program.pid());
  const Memory before_long = MemoryOf(program.pid());
  const bool signed_long = sessions.SignAndCheck(long_signature);
  std::printf("peak RSS during a %d-point signature%s: %.1f MiB (%.1f MiB before it)\n", kLongSignaturePoints,
              signed_long ? "" : " (NOT signed in full)", MiB(MemoryOf(program.pid()).peak_kib),
              MiB(before_long.resident_kib));
}

// The bare encoding of the pixels in `image_text` (a reply's Base64 image)
// as the program encodes them, plus Base64: the median of `rounds` in ms, or
// NAN when the image does not decode.
double EncodeAndBase64Ms(std::string_view image_text, ink::SignImageKind kind, int rounds) {
  const std::optional<imaging::Image> picture = imaging::DecodeImage(signing::Base64DecodeString(image_text));
  if (!picture) return NAN;
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const std::optional<std::vector<uint8_t>> file = ink::EncodeSignImage(*picture, kind);
    std::string text;
    if (file) base::AppendBase64(text, *file);
    samples.push_back(Millis(Clock::now() - start).count());
  }
  return Percentile(samples, 0.5);
}

void MeasureGetSign(PadSessions& sessions) {
  static const char* const kPrefixes[] = {"", "data:image/bmp;base64,", "data:image/jpg;base64,",
                                          "data:image/png;base64,", "data:image/gif;base64,"};
  static const char* const kNames[] = {"", "BMP", "JPEG", "PNG", "GIF"};
  const Strokes signature = Signature(kSignaturePoints);
  for (int type = 1; type <= 4; ++type) {
    std::vector<double> samples;
    size_t reply_bytes = 0;
    std::string image_text;
    for (int session = 0; session < kGetSignSessions; ++session) {
      double ms = 0;
      std::optional<std::string> reply;
      if (sessions.Sign(signature)) {
        // The request timed is the one that takes the signature, not the
        // pad's OK key that it would otherwise wait behind.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reply = sessions.TakeSign("signMode=0&nImageType=" + std::to_string(type), &ms);
      }
      if (reply && JsonField(*reply, "message").rfind(kPrefixes[type], 0) == 0) {
        samples.push_back(ms);
        reply_bytes = reply->size();
        image_text = JsonField(*reply, "message").substr(std::string_view(kPrefixes[type]).size());
      } else {
        std::printf("  failed session %d\n", session);
      }
    }
    const size_t failed = kGetSignSessions - samples.size();
    std::printf("/QZGetSign %-4s (%d points, reply %zu bytes): median %.2f ms, p99 %.2f ms over %zu signatures, %zu failed\n",
                kNames[type], kSignaturePoints, reply_bytes, Percentile(samples, 0.5), Percentile(samples, 0.99),
                samples.size(), failed);
    const double reference = EncodeAndBase64Ms(image_text, static_cast<ink::SignImageKind>(type - 1), 30);
    const double ratio = Percentile(samples, 0.5) / reference;
    std::printf(
        "/QZGetSign %-4s median / bare encoding + Base64 of its pixels (%.2f ms): %.2f (goal: at most %.2f): %s\n",
        kNames[type], reference, ratio, kGetSignGoal, Verdict(ratio <= kGetSignGoal));
    // The same signature once more, with its sign data, to show it reached the ink whole.
    sessions.SignAndCheck(signature);
  }
}

// Signatures at a real pad's rate, whose records must all arrive.
void MeasureRealPadRate(PadSessions& sessions) {
  const Strokes signature = Signature(kSignaturePoints);
  for (int session = 0; session < kRealPadSessions; ++session) sessions.SignAndCheck(signature, kRealPadRate);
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
              "p99 %.2f ms over %zu reports, %zu unseen within 500 ms (goal: p99 under %.1f ms): %s\n",
              probe->width(), probe->height(), Percentile(samples, 0.5), Percentile(samples, 0.99), samples.size(),
              missed.size(), kPenToWindowGoalMs,
              Verdict(!samples.empty() && missed.empty() && Percentile(samples, 0.99) < kPenToWindowGoalMs));
  for (int i : missed) std::printf("  unseen: report %d (row %d, column %d)\n", i, i / (kPerRow + 1), i % (kPerRow + 1));
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The share of a core `pid` used over `span`, in percent.
double CpuSharePercent(pid_t pid, std::chrono::seconds span) {
  const auto cpu_before = CpuTimeOf(pid);
  const auto wall_before = Clock::now();
  std::this_thread::sleep_for(span);
  const auto cpu = CpuTimeOf(pid) - cpu_before;
  const double wall_us = std::chrono::duration<double, std::micro>(Clock::now() - wall_before).count();
  return 100.0 * static_cast<double>(cpu.count()) / wall_us;
}

// Opens a session with the pad in sign mode; false with a note when not.
bool OpenPadSession(const ProgramSandbox& sandbox, LivePad& pad, const char* what) {
  const std::string opened = Get(sandbox.port(), "/QZPenSign/QZInitialize?width=600&height=400");
  for (int i = 0; i < 400 && JsonField(opened, "msgID") == "0"; ++i) {
    if (pad.InSignMode()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("%s: no session in sign mode (%.80s)\n", what, opened.c_str());
  return false;
}

void MeasurePadGoneAway() {
  ProgramSandbox sandbox("gone");
  auto pad = LivePad::Listen(sandbox.pad_socket(), *tablet::TabletForProduct(0x5A31));
  Child program = sandbox.StartProgram();
  if (!pad || !sandbox.WaitServing() || !OpenPadSession(sandbox, *pad, "pad pulled out")) return;
  pad->Hangup();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double percent = CpuSharePercent(program.pid(), kShareSpan);
  const bool answers = !Get(sandbox.port(), "/QZPenSign/QZGetDeviceStatus").empty();
  std::ifstream log(sandbox.dir() / "state" / "QZTabletSign" / "QZTabletSignexe.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  const bool looking = text.find("gone mid-session") != std::string::npos;
  std::printf("pad pulled out mid-session: the program's CPU over the next %lld s: %.3f%% of a core, %s, %s "
              "(goal: under %.0f%%): %s\n",
              static_cast<long long>(kShareSpan.count()), percent, answers ? "still answering" : "NOT answering",
              looking ? "looking for the pad" : "NOT looking for the pad", kPadGoneCpuGoalPercent,
              Verdict(answers && percent < kPadGoneCpuGoalPercent));
  Get(sandbox.port(), "/QZPenSign/QZFinalize");
}

// Moves every thread of `pid` onto `cpu`; threads they start stay there.
void PinProcess(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    sched_setaffinity(static_cast<pid_t>(std::atol(task.path().filename().c_str())), sizeof set, &set);
  }
}

// A CPU-bound process on `cpu`.
pid_t StartSpinner(int cpu) {
  const pid_t pid = fork();
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
    for (volatile unsigned long spin = 0;;) {
      spin = spin + 1;
    }
  }
  return pid;
}

// The share a CPU-bound process on the program's core keeps while the pad
// floods, in percent (NAN when the run failed); `realtime_refused` tells
// whether the program logged that it may not use a real-time priority.
double SpinnerShareBesideFlood(bool keep_normal, bool* realtime_refused) {
  ProgramSandbox sandbox(keep_normal ? "flood-normal" : "flood");
  auto pad = LivePad::Listen(sandbox.pad_socket(), *tablet::TabletForProduct(0x5A31));
  const std::vector<std::string> args = {"--inh-caps=-sys_nice", "--bounding-set=-sys_nice", "--",
                                         sandbox.program().string()};
  Child program = keep_normal ? Child("/usr/bin/setpriv", args, sandbox.env()) : sandbox.StartProgram();
  if (!pad || !sandbox.WaitServing()) return NAN;
  const int cpu = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
  PinProcess(program.pid(), cpu);
  if (!OpenPadSession(sandbox, *pad, "flood")) return NAN;
  const pid_t spinner = StartSpinner(cpu);
  long sent = 0;
  std::thread flood([&] { sent = pad->Flood(kShareSpan + std::chrono::seconds(2)); });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double share = CpuSharePercent(spinner, kShareSpan);
  flood.join();
  kill(spinner, SIGKILL);
  waitpid(spinner, nullptr, 0);
  Get(sandbox.port(), "/QZPenSign/QZFinalize");
  std::ifstream log(sandbox.dir() / "state" / "QZTabletSign" / "QZTabletdll.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  *realtime_refused = text.find("No real-time priority") != std::string::npos;
  std::printf("  flood of %ld reports in %lld s beside the program%s\n", sent,
              static_cast<long long>((kShareSpan + std::chrono::seconds(2)).count()),
              keep_normal ? " kept at the normal priority" : "");
  return share;
}

void MeasureFloodShare() {
  if (access("/usr/bin/setpriv", X_OK) != 0) {
    std::printf("flooding pad: /usr/bin/setpriv is missing, no normal-priority run to compare with\n");
    return;
  }
  bool refused_normal = false;
  bool refused = false;
  const double normal = SpinnerShareBesideFlood(true, &refused_normal);
  const double share = SpinnerShareBesideFlood(false, &refused);
  std::printf("flooding pad: a CPU-bound process on the program's core keeps %.1f%% of it, %.1f%% beside the program "
              "kept at the normal priority (which %s the refusal of the real-time one; the program %s it) (goal: "
              "at least that share, 2 points of noise allowed): %s\n",
              share, normal, refused_normal ? "logged" : "did NOT log", refused ? "also logged" : "did not log",
              Verdict(!std::isnan(share) && !std::isnan(normal) && share >= normal - 2.0));
}

std::string HundredTexts() {
  std::string query;
  for (int i = 0; i < 100; ++i) {
    const std::string item = "&setText%5B" + std::to_string(i) + "%5D%5Btext_";
    query += item + "x%5D=10" + item + "y%5D=" + std::to_string(i * 5) + item + "t%5D=text" + std::to_string(i);
  }
  return query;
}

void MeasureStuckDisplayPad() {
  ProgramSandbox sandbox("stuck");
  auto pad = LivePad::Listen(sandbox.pad_socket(), *tablet::TabletForProduct(0x5B14));
  std::vector<std::string> env = sandbox.env();
  for (std::string& entry : env) {
    if (entry.starts_with("QZ_VIRTUAL_TABLET=")) entry = "QZ_VIRTUAL_TABLET=5B14:" + sandbox.pad_socket();
  }
  Child program(sandbox.program().string(), {}, env);
  if (!pad || !sandbox.WaitServing()) {
    std::printf("display pad that takes no data: the program does not answer\n");
    return;
  }
  // The pad takes the session's command, then nothing more.
  std::thread stop_taking([&] {
    for (int i = 0; i < 2000 && !pad->InSignMode(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pad->StopTakingData();
  });
  const auto start = Clock::now();
  double init_s = NAN;
  std::string opened;
  std::thread init([&] {
    opened = Get(sandbox.port(), "/QZPenSign/QZInitialize?width=600&height=400" + HundredTexts());
    init_s = SecondsSince(start);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto status_start = Clock::now();
  const std::string status = Get(sandbox.port(), "/QZPenSign/QZGetDeviceStatus");
  const double status_s = SecondsSince(status_start);
  init.join();
  stop_taking.join();
  const auto clear_start = Clock::now();
  Get(sandbox.port(), "/QZPenSign/QZClearPenSign");
  const double clear_s = SecondsSince(clear_start);
  const auto stop_start = Clock::now();
  kill(program.pid(), SIGTERM);
  const bool ended = program.WaitExit(std::chrono::seconds(30));
  const double stop_s = SecondsSince(stop_start);
  std::printf("display pad that takes no data: /QZInitialize with 100 texts answered %s in %.2f s, a status request "
              "beside it in %.2f s (goal: under %.0f s), a clear in %.2f s: %s\n",
              JsonField(opened, "msgID").c_str(), init_s, status_s, kStatusBesideStuckPadGoalS, clear_s,
              Verdict(!status.empty() && status_s < kStatusBesideStuckPadGoalS));
  std::printf("display pad that takes no data: SIGTERM ended the program in %.2f s (goal: under %.0f s): %s\n", stop_s,
              kStopBesideStuckPadGoalS, Verdict(ended && stop_s < kStopBesideStuckPadGoalS));
}

// A white page of kBigPictureSide pixels a side with a blue square in its
// middle, as a PNG: a few hundred KiB.
std::string BigPicturePngBase64() {
  std::vector<imaging::Argb> pixels(size_t{kBigPictureSide} * kBigPictureSide, 0xFFFFFFFF);
  for (int y = kBigPictureSide / 4; y < kBigPictureSide * 3 / 4; ++y)
    std::fill_n(pixels.begin() + static_cast<ptrdiff_t>(y) * kBigPictureSide + kBigPictureSide / 4, kBigPictureSide / 2,
                0xFF4080C0);
  const std::optional<std::vector<uint8_t>> png =
      imaging::EncodePng(imaging::Image(kBigPictureSide, kBigPictureSide, std::move(pixels)), {.compression_level = 9});
  return png ? base::Base64Encode(*png) : std::string();
}

// The median time of kClearRounds clears of the open session, in seconds.
double ClearSeconds(const ProgramSandbox& sandbox) {
  std::vector<double> samples;
  for (int i = 0; i < kClearRounds; ++i) {
    const auto start = Clock::now();
    Get(sandbox.port(), "/QZPenSign/QZClearPenSign");
    samples.push_back(SecondsSince(start));
  }
  return Percentile(samples, 0.5);
}

void MeasureBackgroundPicture() {
  const std::string picture = BigPicturePngBase64();
  ProgramSandbox sandbox("picture");
  auto pad = LivePad::Listen(sandbox.pad_socket(), *tablet::TabletForProduct(0x5B14));
  sandbox.SetVariable("QZ_VIRTUAL_TABLET=5B14:" + sandbox.pad_socket());
  Child program = sandbox.StartProgram();
  if (picture.empty() || !pad || !sandbox.WaitServing() || !OpenPadSession(sandbox, *pad, "background picture")) {
    std::printf("background picture: no session without the picture\n");
    return;
  }
  const double plain_clear_s = ClearSeconds(sandbox);
  Get(sandbox.port(), "/QZPenSign/QZFinalize");
  const long before_kib = MemoryOf(program.pid()).resident_kib;

  ResetPeak(program.pid());
  const auto open_start = Clock::now();
  const std::string opened =
      PostForm(sandbox.port(), "/QZPenSign/QZInitialize", "width=600&height=400&backPage=" + picture);
  const double open_s = SecondsSince(open_start);
  bool ready = JsonField(opened, "msgID") == "0";
  for (int i = 0; i < 400 && ready && !pad->InSignMode(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!ready || !pad->InSignMode()) {
    std::printf("background picture: no session with the picture (%.80s)\n", opened.c_str());
    return;
  }
  const Memory during = MemoryOf(program.pid());
  const double clear_s = ClearSeconds(sandbox);
  const auto close_start = Clock::now();
  Get(sandbox.port(), "/QZPenSign/QZFinalize");
  const double close_s = SecondsSince(close_start);
  const long after_kib = MemoryOf(program.pid()).resident_kib;

  std::printf("background picture %dx%d (PNG of %zu Base64 bytes): /QZInitialize answered in %.2f s\n", kBigPictureSide,
              kBigPictureSide, picture.size(), open_s);
  std::printf(
      "background picture: a clear on the display pad takes %.2f s, %.2f s without the picture (goal: at "
      "most %.1f s more): %s\n",
      clear_s, plain_clear_s, kClearBesidePictureGoalS, Verdict(clear_s <= plain_clear_s + kClearBesidePictureGoalS));
  std::printf("background picture: the close answered in %.2f s (goal: within %.1f s): %s\n", close_s,
              kCloseBesidePictureGoalS, Verdict(close_s <= kCloseBesidePictureGoalS));
  std::printf(
      "background picture: RSS %.1f MiB before the session, %.1f MiB during it (%.1f MiB at the peak of its "
      "open), %.1f MiB after its close (goal: at most %.0f MiB above before): %s\n",
      MiB(before_kib), MiB(during.resident_kib), MiB(during.peak_kib), MiB(after_kib), MiB(kAfterPictureGoalKiB),
      Verdict(after_kib - before_kib <= kAfterPictureGoalKiB));
}

// A session beside a pad that presses its clear key as fast as it can and
// reads nothing; with `finalize` the session is finalized (with a status
// request sent meanwhile) before the SIGTERM, else the SIGTERM finds it open.
void MeasureKeyFloodingPad(bool finalize) {
  ProgramSandbox sandbox(finalize ? "keyflood" : "keyflood-open");
  auto pad = LivePad::Listen(sandbox.pad_socket(), *tablet::TabletForProduct(0x5A31));
  Child program = sandbox.StartProgram();
  if (!pad || !sandbox.WaitServing() || !OpenPadSession(sandbox, *pad, "pad flooding its clear key")) return;
  pad->StopTakingData();
  std::atomic<bool> stop_flood{false};
  long presses = 0;
  std::thread flood([&] { presses = pad->FloodKey(tablet::kPadKeyClear, stop_flood); });
  std::this_thread::sleep_for(kKeyFloodLead);

  double finalize_s = NAN;
  double status_s = NAN;
  std::string finalized;
  std::string status;
  if (finalize) {
    const auto start = Clock::now();
    std::thread finalizer([&] {
      finalized = Get(sandbox.port(), "/QZPenSign/QZFinalize");
      finalize_s = SecondsSince(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto status_start = Clock::now();
    status = Get(sandbox.port(), "/QZPenSign/QZGetDeviceStatus");
    status_s = SecondsSince(status_start);
    finalizer.join();
  }
  const auto stop_start = Clock::now();
  kill(program.pid(), SIGTERM);
  const bool ended = program.WaitExit(std::chrono::seconds(30));
  const double stop_s = SecondsSince(stop_start);
  stop_flood = true;
  flood.join();
  if (finalize) {
    std::printf("pad flooding its clear key and reading nothing (%ld presses): /QZFinalize answered in %.2f s (goal: "
                "under %.0f s): %s; a status request sent meanwhile in %.2f s (goal: under %.0f s): %s\n",
                presses, finalize_s, kFinalizeBesideKeyFloodGoalS,
                Verdict(!finalized.empty() && finalize_s < kFinalizeBesideKeyFloodGoalS), status_s,
                kStatusBesideKeyFloodGoalS, Verdict(!status.empty() && status_s < kStatusBesideKeyFloodGoalS));
  }
  std::printf("pad flooding its clear key and reading nothing: SIGTERM with the session %s ended the program in "
              "%.2f s (goal: under %.0f s): %s\n",
              finalize ? "finalized" : "open", stop_s, kStopBesideKeyFloodGoalS,
              Verdict(ended && stop_s < kStopBesideKeyFloodGoalS));
}

int Run(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::fprintf(stderr, "qz_bench_signing needs an X display: run it under xvfb-run -a\n");
    return 2;
  }
  const std::string_view only = argc > 1 ? argv[1] : "";
  if (only == "picture") {
    MeasureBackgroundPicture();
    return 0;
  }
  const bool pad_only = only == "pad";
  if (!pad_only) {
    ProgramSandbox sandbox("getsign");
    auto pad = LivePad::Listen(sandbox.pad_socket(), *tablet::TabletForProduct(0x5A31));
    if (!pad) {
      std::fprintf(stderr, "qz_bench_signing: cannot listen on the pad socket\n");
      return 1;
    }
    Child program = sandbox.StartProgram();
    if (!sandbox.WaitServing()) {
      std::fprintf(stderr, "qz_bench_signing: the program does not answer on 127.0.0.1:%u\n", sandbox.port());
      return 1;
    }
    PadSessions sessions(sandbox, *pad);
    MeasureIdleCpu(program);
    MeasureMemory(program, sessions);
    MeasureGetSign(sessions);
    MeasureRealPadRate(sessions);
    sessions.PrintChecks();
  }
  if (!pad_only) MeasurePenToWindow();
  MeasurePadGoneAway();
  MeasureFloodShare();
  MeasureStuckDisplayPad();
  MeasureKeyFloodingPad(/*finalize=*/true);
  MeasureKeyFloodingPad(/*finalize=*/false);
  if (!pad_only) MeasureBackgroundPicture();
  return 0;
}

}  // namespace
}  // namespace qz::bench

int main(int argc, char** argv) { return qz::bench::Run(argc, argv); }
