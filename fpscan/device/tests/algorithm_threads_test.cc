// The algorithm exports called from several threads at once on one context:
// the library serialises them, so every call sees the score a lone call does.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "fpscan/algo/algo_context.h"
#include "fpscan/algo/features.h"
#include "fpscan/device/lumfpscan_api.h"
#include "fpscan/device/template_record.h"
#include "testing/fpgen/minutia_sets.h"

namespace qz::fpscan {
namespace {

// The master's seed is fixed, so all records show the same finger; `seed` and `rotation` change
// only the impression. The merges below depend on this, as a stranger among the three would make
// them fail.
TemplateRecord RecordOf(uint64_t seed, int32_t rotation) {
  fpgen::MinutiaSetOptions options;
  options.minSpacing = 20;
  const fpalgo::ParsedFeatures master = fpgen::GenerateMinutiaSet(7, options);
  fpgen::MinutiaTransform t;
  t.rotation = rotation;
  t.jitter = 1.0;
  t.dropPercent = 10;
  t.width = t.height = 600;
  const fpalgo::ParsedFeatures features = fpgen::MakeMinutiaImpression(master, t, seed).features;
  std::array<uint8_t, kFeatureDataMaxSize> data{};
  const int32_t length = fpalgo::PackFeatures(features, data, fpalgo::AlgoContext());
  TemplateRecord record{};
  BuildTemplateRecord(data, 1, 0, static_cast<size_t>(length), BuildCrc8Table(), record.data());
  return record;
}

TEST(AlgorithmExportThreads, ConcurrentCallsOnOneContextGiveTheLoneScores) {
  void* context = nullptr;
  ASSERT_EQ(LUMFPSCAN_KeldaInit(&context), 0);
  const std::array<TemplateRecord, 4> records = {RecordOf(1, 0), RecordOf(2, 5), RecordOf(3, -6), RecordOf(4, 9)};
  // Reference scores, taken before any thread starts. Entry 0 is a record matched with itself.
  std::array<int32_t, 4> alone{};
  for (size_t i = 0; i < records.size(); ++i) {
    LUMFPSCAN_Verify(context, 1, records[0].data(), records[i].data(), &alone[i]);
  }
  // An even grey image, for which the quality is 0.
  const std::vector<uint8_t> raw(256 * 288, 90);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < records.size(); ++i) {
    // `i` is copied because the loop goes on changing it. The rest is shared by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        int32_t score = -1;
        LUMFPSCAN_Verify(context, 1, records[0].data(), records[i].data(), &score);
        TemplateRecord merged{};
        // The indices wrap around, so thread 3 merges records 3, 0 and 1.
        const int32_t merge = LUMFPSCAN_TemplateGeneralize(context, records[i].data(), records[(i + 1) % 4].data(),
                                                           records[(i + 2) % 4].data(), merged.data());
        int32_t quality = -1;
        LUMFPSCAN_ImgQuality(256, 288, raw.data(), &quality);
        if (score != alone[i] || merge != 0 || quality != 0) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Shows that the reference scores came from real matches, so the threads did not merely agree on
  // failures.
  EXPECT_GT(alone[1], 95);
  EXPECT_EQ(LUMFPSCAN_KeldaFree(context), 0);
}

}  // namespace
}  // namespace qz::fpscan
