// The fingerprint algorithm's speed goals, measured in one run in alternating
// rounds and printed as minimum, median and maximum beside each goal:
//   - feature extraction of a 256 x 288 impression beside libfprint's minutia
//     detection (NBIS mindtct) on the same images: faster than libfprint, and
//     10 ms or less;
//   - genuine matches per second on one core, at least 25,000: pairs whose
//     templates are all new to the context, and one probe against the other
//     impressions of its finger (the probe prepared once).
//
//   qz_bench_fpalgo_peers [rounds, default 7, at least 5]

#include <libfprint-2/fprint.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "fpscan/algo/extraction_pipeline.h"
#include "fpscan/algo/fpalgo.h"
#include "testing/fpgen/impression.h"
#include "testing/fpgen/master_finger.h"
#include "testing/fpgen/minutia_sets.h"

namespace {

using namespace qz::fpalgo;
using namespace qz::fpgen;
using Clock = std::chrono::steady_clock;

// Both limits are inclusive and are compared with the median over the rounds, so a single slow
// round does not miss a goal.
constexpr double kExtractionGoalMs = 10.0;
constexpr double kMatchGoalPerSecond = 25000.0;

// Lets a `ContextPtr` release its context through FreeAlgoContext when it leaves scope. The two
// matching contexts in main rely on this, being made anew in each round.
struct ContextDeleter {
  void operator()(AlgoContext* context) const { FreeAlgoContext(context); }
};
using ContextPtr = std::unique_ptr<AlgoContext, ContextDeleter>;

// Wall time of one call of `work`, on a clock that never steps back. Callers pass a whole batch,
// so the indirect call is paid once per batch and not per image or match.
double Seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Spread {
  double min, median, max;
};

// Takes its own copy, so sorting leaves the caller's figures in round order. `values` must not be
// empty; main's minimum of five rounds sees to that. The median is the element at size / 2: the
// fourth smallest of 7, and for an even count the upper of the middle two.
Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

// Eight impressions of four fingers at the scanner's size.
std::vector<GreyImage> ScannerImpressions() {
  std::vector<GreyImage> images;
  const FingerClass classes[] = {FingerClass::kLoop, FingerClass::kWhorl, FingerClass::kArch, FingerClass::kLoop};
  for (uint64_t finger = 0; finger < 4; ++finger) {
    FingerSpec shape;
    shape.fingerClass = classes[finger];
    const MasterFinger master = GrowMasterFinger(shape, 40 + finger);
    for (uint64_t i = 0; i < 2; ++i) {
      // Seeds run 0, 1, 10, 11, 20, 21, 30, 31, so no two impressions share one, and they are the
      // same in every run.
      ImpressionSpec plan = RandomImpressionSpec(10 * finger + i, 256, 288);
      images.push_back(RenderImpression(master, plan, 10 * finger + i));
    }
  }
  return images;
}

void ExtractAll(const std::vector<GreyImage>& images, const AlgoContext& context) {
  std::vector<uint8_t> features(512);
  for (const GreyImage& image : images) {
    // A fresh copy for each call, since the same images serve every round and libfprint too. The
    // copy is part of the measured time.
    std::vector<uint8_t> raster = image.pixels;
    int32_t length = 0;
    // Codes below kExtractRejected end the program. A result of kExtractRejected itself passes,
    // and its time counts like any other.
    if (ExtractFeatures(image.width, image.height, raster, 500, features, length, &context) < kExtractRejected) {
      std::fprintf(stderr, "extraction failed\n");
      std::exit(1);
    }
  }
}

// libfprint detects minutiae on a worker thread and reports to the main
// context; each image is waited for before the next starts.
void DetectAllWithLibfprint(const std::vector<GreyImage>& images) {
  for (const GreyImage& image : images) {
    FpImage* fp = fp_image_new(image.width, image.height);
    gsize size = 0;
    // The image's own buffer; libfprint has no setter for the pixels.
    auto* data = const_cast<guchar*>(fp_image_get_data(fp, &size));
    // Bounded by the smaller of the two buffers, so neither is read or written past its end.
    std::memcpy(data, image.pixels.data(), std::min<size_t>(size, image.pixels.size()));
    bool done = false, ok = false;
    struct Wait {
      bool* done;
      bool* ok;
    } wait{&done, &ok};
    // Returns before detection is finished. `done`, `ok` and `wait` live on this stack frame and
    // the callback writes to them, so the loop below must not be left before `done` is set.
    fp_image_detect_minutiae(
        fp, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer user) {
          auto* w = static_cast<Wait*>(user);
          *w->ok = fp_image_detect_minutiae_finish(FP_IMAGE(source), result, nullptr);
          *w->done = true;
        },
        &wait);
    while (!done) g_main_context_iteration(nullptr, TRUE);
    if (!ok) {
      std::fprintf(stderr, "libfprint found no minutiae\n");
      std::exit(1);
    }
    // Drops this function's reference in each pass; without it every round would leave its images
    // allocated.
    g_object_unref(fp);
  }
}

// Packs into a buffer of the largest size, then trims it to the length PackFeatures returns, so
// the vector's size is the template's size.
std::vector<uint8_t> Pack(const ParsedFeatures& features) {
  const AlgoContext context;
  std::vector<uint8_t> out(kMaxFeatureDataBytes);
  out.resize(static_cast<size_t>(PackFeatures(features, out, context)));
  return out;
}

// One seed picks both the pose and the impression, so different seeds give different impressions
// of the same master.
std::vector<uint8_t> Impression(const ParsedFeatures& master, uint64_t seed) {
  return Pack(MakeMinutiaImpression(master, EverydayPose(seed), seed).features);
}

ParsedFeatures Master(uint64_t seed) {
  MinutiaSetOptions options;
  // seed % 31 lies in 0 to 30, so the count stays within 30 to 60: seed 30 gives 60, seed 31 gives
  // 30 and seed 1000 gives 38.
  options.count = 30 + static_cast<int32_t>(seed % 31);
  return GenerateMinutiaSet(seed, options);
}

using Template = std::vector<uint8_t>;

// 256 fingers of 30 to 60 minutiae, each with one mated pair.
std::vector<std::pair<Template, Template>> MatedPairs() {
  std::vector<std::pair<Template, Template>> pairs;
  for (uint64_t seed = 1; seed <= 256; ++seed) {
    const ParsedFeatures master = Master(seed);
    pairs.emplace_back(Pack(master), Impression(master, seed));
  }
  return pairs;
}

struct Finger {
  Template probe;
  std::vector<Template> others;
};

// 32 fingers, each a probe and eight other impressions.
std::vector<Finger> Fingers() {
  std::vector<Finger> fingers;
  for (uint64_t seed = 1000; seed < 1032; ++seed) {
    const ParsedFeatures master = Master(seed);
    Finger finger{Impression(master, seed), {}};
    // Multiplying by 16 leaves room for the eight seeds of each finger: 1000 uses 16001 to 16008
    // and 1001 starts at 16017. None meets a probe's seed, 1000 to 1031.
    for (uint64_t i = 1; i <= 8; ++i) finger.others.push_back(Impression(master, seed * 16 + i));
    fingers.push_back(std::move(finger));
  }
  return fingers;
}

// Stops the run on a negative score, so that calls which fail early cannot pass for fast matches.
// Zero and low scores go through.
int32_t CheckedScore(int32_t score) {
  if (score < 0) {
    std::fprintf(stderr, "the matcher did not run\n");
    std::exit(1);
  }
  return score;
}

void PrintRow(const char* name, const Spread& s, const char* unit) {
  std::printf("  %-52s %10.2f %10.2f %10.2f  %s\n", name, s.min, s.median, s.max, unit);
}

void PrintGoal(const char* what, bool met) {
  std::printf("  goal: %-70s %s\n", what, met ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  // No argument gives 7 rounds. Anything below 5 is raised to 5, including text that is not a
  // number, which atoi turns into 0.
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 7);
  const std::vector<GreyImage> images = ScannerImpressions();
  const auto pairs = MatedPairs();
  const auto fingers = Fingers();
  ContextPtr extraction_context(CreateAlgoContext());

  std::vector<double> ours_ms, peer_ms, ratios, cold_rate, probe_rate;
  // Printed at the end, so the scores are used and the timed matching cannot be optimized away.
  int64_t score_sum = 0;
  // One round to warm up (tables, caches, libfprint's worker thread), not counted.
  ExtractAll(images, *extraction_context);
  DetectAllWithLibfprint(images);
  for (int round = 0; round < rounds; ++round) {
    // Alternate which of the two goes first.
    double ours = 0, peer = 0;
    auto run_ours = [&] { ours = Seconds([&] { ExtractAll(images, *extraction_context); }); };
    auto run_peer = [&] { peer = Seconds([&] { DetectAllWithLibfprint(images); }); };
    // Even rounds start with this algorithm, odd ones with libfprint, so neither always gains or
    // loses by its place.
    if (round % 2 == 0) {
      run_ours();
      run_peer();
    } else {
      run_peer();
      run_ours();
    }
    // Seconds for the batch become milliseconds per image: 0.04 s for the 8 images is 5 ms.
    ours_ms.push_back(1000 * ours / static_cast<double>(images.size()));
    peer_ms.push_back(1000 * peer / static_cast<double>(images.size()));
    // Divided within the round, so a slow spell of the machine tends to weigh on both sides. The
    // median of these need not equal the ratio of the two medians.
    ratios.push_back(ours / peer);

    // Made anew in each round and outside the timing. A context kept from the round before would
    // already have met these templates.
    ContextPtr cold(CreateAlgoContext());
    const double cold_seconds = Seconds([&] {
      for (const auto& [a, b] : pairs) score_sum += CheckedScore(MatchTemplates(a, b, cold.get()));
    });
    cold_rate.push_back(static_cast<double>(pairs.size()) / cold_seconds);

    ContextPtr gallery(CreateAlgoContext());
    size_t matches = 0;
    const double probe_seconds = Seconds([&] {
      // All eight matches of a probe run in succession on one context, which is what lets its
      // preparation be shared. Mixing the fingers would measure something else.
      for (const Finger& finger : fingers) {
        for (const Template& other : finger.others) {
          score_sum += CheckedScore(MatchTemplates(finger.probe, other, gallery.get()));
          ++matches;
        }
      }
    });
    probe_rate.push_back(static_cast<double>(matches) / probe_seconds);
  }

  const Spread ours = SpreadOf(ours_ms), peer = SpreadOf(peer_ms), ratio = SpreadOf(ratios);
  const Spread cold = SpreadOf(cold_rate), probe = SpreadOf(probe_rate);
  std::printf(
      "Fingerprint algorithm beside its peers: %d rounds, the two extractors alternating "
      "(figures from a shared machine are noisy)\n",
      rounds);
  std::printf("  %-52s %10s %10s %10s\n", "", "min", "median", "max");
  std::printf("extraction of a 256 x 288 impression at 500 dpi (%zu images)\n", images.size());
  PrintRow("this algorithm", ours, "ms per image");
  PrintRow("libfprint minutia detection (NBIS mindtct)", peer, "ms per image");
  PrintRow("ratio this / libfprint, round by round", ratio, "");
  // Shared by all the goal lines, so each must be printed before the next is formatted.
  char goal[128];
  std::snprintf(goal, sizeof goal, "faster than libfprint (median ratio below 1): %.2f", ratio.median);
  // Judged on the unrounded ratio: 0.996 prints as 1.00 and is met, while exactly 1 is missed.
  PrintGoal(goal, ratio.median < 1.0);
  std::snprintf(goal, sizeof goal, "%.0f ms or less per image: median %.2f ms", kExtractionGoalMs, ours.median);
  PrintGoal(goal, ours.median <= kExtractionGoalMs);
  std::printf("genuine matches per second on one core (templates of 30 to 60 minutiae)\n");
  PrintRow("pairs whose templates are new to the context", cold, "per second");
  PrintRow("one probe against 8 other impressions of its finger", probe, "per second");
  std::snprintf(goal, sizeof goal, "at least %.0f per second, new templates: median %.0f", kMatchGoalPerSecond,
                cold.median);
  PrintGoal(goal, cold.median >= kMatchGoalPerSecond);
  std::snprintf(goal, sizeof goal, "at least %.0f per second, one probe: median %.0f", kMatchGoalPerSecond,
                probe.median);
  PrintGoal(goal, probe.median >= kMatchGoalPerSecond);
  std::printf("(score checksum %lld)\n", static_cast<long long>(score_sum));
  // A missed goal shows only in the printed lines. The status is 1 when an extraction, a detection
  // or a match fails.
  return 0;
}
