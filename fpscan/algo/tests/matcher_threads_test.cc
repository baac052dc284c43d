// Contexts used on several threads at once, one context a thread: each keeps
// its own prepared templates, so every thread sees the scores a lone context
// gives, while the shared read-only tables are made on first use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fpscan/algo/extraction_pipeline.h"
#include "fpscan/algo/matcher.h"
#include "fpscan/algo/tests/test_templates.h"
#include "testing/fpgen/minutia_sets.h"

namespace qz::fpalgo {
namespace {

TEST(MatcherThreadsTest, ContextsOnSeveralThreadsGiveTheLoneScores) {
  std::vector<std::vector<uint8_t>> templates;
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    fpgen::MinutiaSetOptions options;
    options.count = 30 + static_cast<int32_t>(seed * 3);
    const ParsedFeatures master = fpgen::GenerateMinutiaSet(seed, options);
    fpgen::MinutiaTransform t;
    t.rotation = static_cast<int32_t>(seed) - 5;
    t.jitter = 1.0;
    t.dropPercent = 10;
    t.width = t.height = 600;
    templates.push_back(Pack(master));
    templates.push_back(Pack(fpgen::MakeMinutiaImpression(master, t, seed).features));
  }
  const size_t n = templates.size();
  std::vector<int32_t> alone(n * n);
  {
    ContextPtr context = NewContext();
    for (size_t i = 0; i < n * n; ++i) alone[i] = MatchTemplates(templates[i / n], templates[i % n], context.get());
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      ContextPtr context = NewContext();
      // Each thread walks the pairs in its own order, probes first.
      for (size_t step = 0; step < n * n; ++step) {
        const size_t i = (step * (2 * t + 1) + t) % (n * n);
        if (MatchTemplates(templates[i / n], templates[i % n], context.get()) != alone[i]) ++mismatches;
      }
      std::vector<uint8_t> raster(64 * 64, static_cast<uint8_t>(40 * t)), features(512);
      int32_t length = 0;
      if (ExtractFeatures(64, 64, raster, 500, features, length, context.get()) != kExtractRejected) ++mismatches;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(alone[1], 100);  // a genuine pair
}

}  // namespace
}  // namespace qz::fpalgo
