// Tablet input figures: the latency from an input report written into the
// virtual tablet's socket until its packet can be read from the ring (median
// and 99th percentile at 200 reports/s), and decoder throughput per model.
//
//   qz_bench_tablet [--latency_reports=N] [Google Benchmark flags]
//
// N defaults to 10000 (50 s at 200 reports/s); 0 skips the latency run.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/figures.h"
#include "platform/hid/virtual_hid.h"
#include "signing/tablet/data_manage.h"
#include "signing/tablet/decoders.h"
#include "signing/tablet/supported_tablets.h"
#include "signing/tablet/tablet_driver.h"
#include "signing/tablet/virtual_tablet_setting.h"
#include "tools/vtablet/pad_simulator.h"

namespace {

using namespace qz;
using SteadyClock = std::chrono::steady_clock;

// Leaves the ring as the one place where decoding has an effect: acknowledgements, logs and traces
// are dropped, feature reports count as sent and the clock stands at 0.
class RingContext final : public tablet::DecoderContext {
 public:
  void WritePacket(const tablet::tagPenPacket& packet) override { ring.WritePacket(packet); }
  void ClearPackets() override { ring.Clear(); }
  void SignalAck() override {}
  void SignalNack() override {}
  bool SendFeatureReport(std::span<const uint8_t>) override { return true; }
  void Log(std::string_view, uint32_t) override {}
  void LogCommandFailure(int) override {}
  void Trace(std::string_view) override {}
  int32_t NowMs() override { return 0; }

  tablet::CDataManage ring;
};

// Reports of a generated signature, in the model's bytes.
std::vector<vtablet::Bytes> SignatureReports(const tablet::SupportedTablet& model) {
  vtablet::PadSimulator pad(model);
  std::vector<vtablet::Stroke> strokes = {{}};
  for (int i = 0; i < 1000; ++i) {
    // The remainders keep the points in range however small the model is: x within 0..max_x-2, y
    // within 1..max_y-1, the third value within 100..999. On a model with larger ranges, point 1
    // is (7, 14, 101).
    strokes[0].push_back({(i * 7) % (model.max_x - 1), (i * 13) % (model.max_y - 1) + 1, 100 + i % 900});
  }
  return pad.StrokeReports(strokes);
}

void BM_DecodeReports(benchmark::State& state) {
  const tablet::SupportedTablet& model = tablet::kSupportedTablets[static_cast<size_t>(state.range(0))];
  const auto reports = SignatureReports(model);
  // Decoder state and ring outlive the iterations, so each pass goes on from the state the
  // previous one left. The reports are built before the loop and stay out of the timing.
  tablet::DecoderState decoder;
  RingContext context;
  std::array<tablet::tagPenPacket, tablet::CDataManage::kSlots> drained;
  for (auto _ : state) {
    for (const auto& report : reports) tablet::DecodeReport(model.model, report, decoder, context);
    // Reading the ring is part of the timed work. DoNotOptimize keeps the compiler from discarding
    // the result.
    benchmark::DoNotOptimize(context.ring.ReadAll(drained));
  }
  // One item is one report, so the items per second shown are reports per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(reports.size()));
  state.SetLabel("model " + std::to_string(model.model));
}
// The arguments are positions in kSupportedTablets and not model numbers, which is why the label
// names the model.
BENCHMARK(BM_DecodeReports)->DenseRange(0, 4);

int Listen(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short, so the path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // SOCK_SEQPACKET keeps message boundaries: one send arrives as one report, never merged with the
  // next.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || listen(fd, 1) < 0) return -1;
  return fd;
}

// Drives the real driver over the virtual tablet's socket with the model
// that takes no commands, and times each report into the ring.
bool RunLatency(int reports) {
  const tablet::SupportedTablet& model = *tablet::TabletForModel(4);
  // The process id in the name gives benchmarks running side by side a socket each.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("qz_bench_tablet_" + std::to_string(getpid()) + ".sock")).string();
  const int listener = Listen(path);
  if (listener < 0) {
    std::perror("listen");
    return false;
  }
  // The options hold a pointer to this log, and the factory refers to model and path. All three
  // are declared before the driver and so outlive it.
  const tablet::DriverLog silent_log(std::nullopt, base::SystemClock());
  tablet::TabletDriverOptions options;
  options.backend_factory = [&]() -> std::unique_ptr<hid::HidBackend> {
    return std::make_unique<hid::VirtualHidBackend>(tablet::TabletAttributes(model), path);
  };
  options.log = &silent_log;
  tablet::TabletDriver driver(options);
  tablet::tagTabletInfo info{};
  int message_id = 0;
  int feeder = -1;
  // accept blocks until a client connects, so it waits on its own thread while this one runs Open.
  // feeder may be read only after the join.
  std::thread opener([&] { feeder = accept(listener, nullptr, nullptr); });
  const int opened = driver.Open(&info, &message_id, nullptr);
  opener.join();
  // The name is needed only for connecting; an established connection goes on working without it.
  unlink(path.c_str());
  if (opened != tablet::kTabletOk || feeder < 0) {
    std::fprintf(stderr, "cannot open the virtual tablet\n");
    return false;
  }

  // The measuring thread runs at the reader's real-time priority when it
  // may, so that the figure shows the driver and not this thread's wake-ups.
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  // This fails when the process may not use real-time scheduling. The run then goes on at normal
  // priority, and the printed line says so.
  const bool realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;

  vtablet::PadSimulator pad(model);
  std::vector<double> latencies_us;
  latencies_us.reserve(static_cast<size_t>(reports));
  std::array<tablet::tagPenPacket, tablet::CDataManage::kSlots> drained;
  const auto period = std::chrono::microseconds(5000);  // 200 reports/s
  auto next = SteadyClock::now();
  for (int i = 0; i < reports; ++i) {
    std::this_thread::sleep_until(next);
    // Deadlines advance by a fixed step from the start, so the time spent on a report does not
    // slow the rate. After a late report the next deadline may already have passed, and
    // sleep_until returns at once.
    next += period;
    const vtablet::Bytes report = pad.PenReport({i % 30000, (i * 3) % 30000, 500});
    // The clock starts after the report is built, so the figure covers the send, the driver's work
    // and the polling below.
    const auto sent = SteadyClock::now();
    if (send(feeder, report.data(), report.size(), 0) != static_cast<ssize_t>(report.size())) return false;
    while (driver.ring().ReadAll(drained) == 0) {
      // Under SCHED_FIFO a yield lets other threads of the same priority run, so polling does not
      // keep a reader at that priority off a shared core.
      std::this_thread::yield();
      if (SteadyClock::now() - sent > std::chrono::seconds(1)) {
        std::fprintf(stderr, "report %d never reached the ring\n", i);
        return false;
      }
    }
    latencies_us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - sent).count());
  }
  close(feeder);
  close(listener);
  driver.Close(nullptr);
  // SCHED_OTHER accepts only priority 0 on Linux. Going back to it matters because main runs the
  // throughput benchmarks on this same thread afterwards.
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);

  std::sort(latencies_us.begin(), latencies_us.end());
  auto percentile = [&](double p) {
    // Needs sorted, non-empty samples; main calls RunLatency only for a count above 0. With 10000
    // samples, p = 0.5 picks index 5000. The minimum keeps the index inside the vector, even for p
    // = 1.
    return latencies_us[std::min(latencies_us.size() - 1, static_cast<size_t>(p * latencies_us.size()))];
  };
  constexpr double kGoalUs = 1000;
  std::printf("report-to-ring latency over %d reports at 200/s: median %.1f us, p99 %.1f us, max %.1f us "
              "(goal: p99 below %.0f us): %s%s\n",
              reports, percentile(0.5), percentile(0.99), latencies_us.back(), kGoalUs,
              qz::bench::Verdict(percentile(0.99) < kGoalUs),
              realtime ? "" : " [no real-time priority: figures include scheduling delays]");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int latency_reports = 10000;
  std::vector<char*> rest;
  // Starts at 0 so that the program name stays first in rest, where Initialize expects it.
  for (int i = 0; i < argc; ++i) {
    constexpr std::string_view kFlag = "--latency_reports=";
    if (std::string_view(argv[i]).substr(0, kFlag.size()) == kFlag) {
      // atoi gives 0 for text that is no number, which skips the latency run just as an explicit 0
      // does.
      latency_reports = std::atoi(argv[i] + kFlag.size());
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (latency_reports > 0 && !RunLatency(latency_reports)) return 1;
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
