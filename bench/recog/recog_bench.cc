// Microseconds per trace for feature extraction (types 3 and 4) and for the
// template classifier over a generated model of 4,000 templates at 128
// dimensions (projected queries, as the search receives them), with the
// brute-force nearest-template search over the same model as the reference
// in the same run. The classifier's counters report
// its candidate count and how often its top 10 equal the brute-force top 10.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/character_model.h"
#include "signing/recog/direction_features.h"
#include "signing/recog/template_classifier.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog {
namespace {

// Must be a multiple of 100, because MakeSpec makes whole families of 100 templates, and of the
// block size in BruteForceTop10: 4000 is 40 families and 25 blocks of 160.
constexpr int kTemplates = 4000;
constexpr int kDimensions = 128;
constexpr int kQueries = 64;
constexpr int kWorkBytes = 200000;

// The fixed seed gives the same 64 traces in every run. A trace of 3 strokes holds 3 * (12 + 1) +
// 1 = 40 pairs, the count passed on as half the vector's size.
std::vector<std::vector<int16_t>> MakeTraces() {
  std::mt19937 rng(1);
  std::vector<std::vector<int16_t>> traces;
  for (int t = 0; t < kQueries; ++t) {
    std::vector<int16_t> trace;
    int strokes = 3 + static_cast<int>(rng() % 10);
    for (int s = 0; s < strokes; ++s) {
      int x = static_cast<int>(rng() % 300), y = static_cast<int>(rng() % 300);
      for (int p = 0; p < 12; ++p) {
        x = std::clamp(x + static_cast<int>(rng() % 41) - 20, 0, 299);
        y = std::clamp(y + static_cast<int>(rng() % 41) - 20, 0, 299);
        trace.push_back(static_cast<int16_t>(x));
        trace.push_back(static_cast<int16_t>(y));
      }
      // The pair -1, 0 closes a stroke and -1, -1 closes the trace. The clamp above keeps
      // coordinates at 0 or more, so no point can be taken for a marker.
      trace.insert(trace.end(), {-1, 0});
    }
    trace.insert(trace.end(), {-1, -1});
    traces.push_back(trace);
  }
  return traces;
}

void BM_ExtractFeatures(benchmark::State& state) {
  int type = static_cast<int>(state.range(0));
  std::vector<std::vector<int16_t>> traces = MakeTraces();
  std::vector<uint32_t> work(kWorkBytes / 4);
  size_t i = 0;
  for (auto _ : state) {
    const std::vector<int16_t>& trace = traces[i++ % traces.size()];
    int32_t strokes = 0;
    benchmark::DoNotOptimize(ExtractDirectionFeatures(trace.data(), static_cast<int32_t>(trace.size() / 2),
                                                      reinterpret_cast<uint8_t*>(work.data()), kWorkBytes, &strokes,
                                                      type));
  }
  state.SetLabel("type " + std::to_string(type));
}
BENCHMARK(BM_ExtractFeatures)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

// The generated model: 40 families of 10 similar characters of 10 templates
// each (family centre, character offset, template noise); queries are
// templates plus noise, so a query's top 10 is mostly its family.
struct Model {
  recog_image::ClassifierSpec plan;
  // Built from `plan` in the constructor's initialiser list. Members are initialised in the order
  // they are declared, so `plan` must stay above it.
  recog_image::AlignedImage image;
  // Unsigned bytes on the templates' own scale, for the brute-force search; `projected` holds the
  // classifier's form of the same query at the same index.
  std::vector<std::vector<uint8_t>> queries;
  std::vector<std::vector<uint8_t>> projected;

  static recog_image::ClassifierSpec MakeSpec() {
    std::mt19937 rng(2);
    recog_image::ClassifierSpec plan;
    plan.dimensions = kDimensions;
    plan.wide_weights = true;
    plan.projection_weights.assign(static_cast<size_t>(1220) * kDimensions * 2, 0);
    // Sets a weight of 1 on the diagonal, at byte 2 * (2 * 128 + 2) = 516 for i = 2, for example.
    // Rows 128 to 1219 stay zero.
    for (int i = 0; i < kDimensions; ++i)
      base::StoreLe16(&plan.projection_weights[2 * (static_cast<size_t>(i) * kDimensions + i)], 1);
    // Works on its own copy and moves each byte by -spread to +spread. It draws from the shared
    // generator, so changing the order of the calls changes the whole model.
    auto jitter = [&](std::vector<uint8_t> v, int spread) {
      for (auto& b : v)
        b = static_cast<uint8_t>(std::clamp(b + static_cast<int>(rng() % (2 * spread + 1)) - spread, 0, 255));
      return v;
    };
    for (int family = 0; family < kTemplates / 100; ++family) {
      std::vector<uint8_t> centre(kDimensions);
      // Centres lie in 32 to 223. Offsets of 12 and 8 keep templates within 12 to 243, and the
      // queries' further 8 within 4 to 251, so no value is cut off at 0 or 255.
      for (auto& b : centre) b = static_cast<uint8_t>(rng() % 192 + 32);
      for (int c = 0; c < 10; ++c) {
        std::vector<uint8_t> character = jitter(centre, 12);
        for (int k = 0; k < 10; ++k) {
          plan.templates.push_back(jitter(character, 8));
          // Ten templates in a row share one code: family 3, character 7 gives 0x4E00 + 37 =
          // 0x4E25. The 4,000 templates thus carry 400 codes.
          plan.codes.push_back(static_cast<uint16_t>(0x4E00 + family * 10 + c));
        }
      }
    }
    plan.lists[0] = {{1, 0xFFFFFFFF, 0, kTemplates}};
    // The last boundary equals kDimensions but is written out, so it doesn't follow a change of
    // that constant.
    const int16_t boundaries[4] = {8, 16, 40, 128};
    std::copy(boundaries, boundaries + 4, plan.stage_boundaries);
    plan.thresholds[1] = 100;
    const int16_t row[4] = {400, 200, 150, 32};
    for (auto& r : plan.schedule) std::copy(row, row + 4, r);
    return plan;
  }

  Model() : plan(MakeSpec()), image(recog_image::BuildClassifierModel(plan).Build()) {
    std::mt19937 rng(3);
    for (int q = 0; q < kQueries; ++q) {
      std::vector<uint8_t> v = plan.templates[rng() % kTemplates];
      for (auto& b : v) b = static_cast<uint8_t>(std::clamp(b + static_cast<int>(rng() % 17) - 8, 0, 255));
      queries.push_back(v);
    }
    // Has to come last, since it reads both the finished queries and the image.
    Project();
  }

  CharacterModel model() const { return CharacterModel(image.data()); }

  // The projected queries, made once: the search reads only the first n
  // bytes of its buffer, so each run copies them in and searches.
  void Project() {
    std::vector<uint32_t> work(kWorkBytes / 4);
    auto* buffer = reinterpret_cast<uint8_t*>(work.data());
    for (const auto& query : queries) {
      // Only the first 128 bytes are written below, and the transform works in this same buffer,
      // so without the clearing a query would start with remains of the one before.
      std::fill(work.begin(), work.end(), 0);
      // Flipping the top bit turns an unsigned byte into a signed one lower by 128: 200 becomes 72
      // and 100 becomes -28.
      for (int i = 0; i < kDimensions; ++i) buffer[i] = query[i] ^ 0x80;
      TransformFeatures(buffer, kWorkBytes, model());
      projected.emplace_back(buffer, buffer + kDimensions);
    }
  }

  // The query goes in at the start of the work area itself. `work` must hold kWorkBytes and comes
  // from the caller, so that no allocation is timed here; `out` needs room for whatever count is
  // returned.
  int32_t Classify(size_t query, std::vector<uint32_t>& work, TemplateCandidate* out) const {
    auto* buffer = reinterpret_cast<uint8_t*>(work.data());
    std::copy(projected[query].begin(), projected[query].end(), buffer);
    CharParams params{};
    params.variant_selector = 0x0FFFFFFF;
    params.range_flags = 1;
    params.work_area = buffer;
    params.work_size = kWorkBytes;
    return ClassifyTemplates(model(), params, out);
  }

  // Exact squared distance to every template, best per code, top 10. The
  // scan runs over blocks of a fixed number of templates so that the
  // compiler vectorises it at the build's optimisation level, as it does
  // the classifier's stage-1 blocks.
  std::vector<uint16_t> BruteForceTop10(const std::vector<uint8_t>& query) const {
    constexpr int kBlock = 160;
    static_assert(kTemplates % kBlock == 0);
    const uint8_t* data = model().Table(model_field::kTemplateData);
    std::vector<uint32_t> sums(kTemplates, 0);
    for (int base = 0; base < kTemplates; base += kBlock) {
      uint32_t block[kBlock] = {};
      for (int u = 0; u < kDimensions; ++u) {
        // The table is stored by dimension, with one byte per template in each row: dimension 2 of
        // template 165 is at 2 * 4000 + 165 = 8165, reached with base 160 and t = 5.
        const uint8_t* row = data + static_cast<size_t>(u) * kTemplates + base;
        int q = query[u];
        for (int t = 0; t < kBlock; ++t) {
          int d = row[t] - q;
          block[t] += static_cast<uint32_t>(d * d);
        }
      }
      std::copy(block, block + kBlock, sums.begin() + base);
    }
    std::vector<std::pair<uint32_t, int>> all(kTemplates);
    // Distances are capped at 65535, and equal ones are ordered by template index, because the
    // pair compares its second member next.
    for (int t = 0; t < kTemplates; ++t) all[t] = {std::min<uint32_t>(sums[t], 65535), t};
    // 200 are enough: a code has ten templates, so nine codes fill at most 90 places and the tenth
    // distinct code appears by place 91. The first hit for a code is also its nearest template.
    std::partial_sort(all.begin(), all.begin() + 200, all.end());
    all.resize(200);
    std::vector<uint16_t> codes;
    for (auto& [distance, t] : all) {
      if (std::find(codes.begin(), codes.end(), plan.codes[t]) == codes.end()) codes.push_back(plan.codes[t]);
      if (codes.size() == 10) break;
    }
    return codes;
  }
};

const Model& TheModel() {
  // Built on first use and then shared. The benchmarks fetch it before their loops, so the
  // building isn't timed.
  static const Model model;
  return model;
}

void BM_ClassifyTemplates(benchmark::State& state) {
  const Model& m = TheModel();
  std::vector<uint32_t> work(kWorkBytes / 4);
  TemplateCandidate out[32];
  size_t i = 0;
  int64_t candidates = 0, agreeing = 0, same_set = 0, runs = 0;
  for (auto _ : state) {
    int32_t count = m.Classify(i++ % m.queries.size(), work, out);
    benchmark::DoNotOptimize(out);
    candidates += count;
    ++runs;
  }
  // Agreement is measured after the timed loop, once per query, so it costs no measured time and
  // doesn't depend on the iteration count.
  for (size_t q = 0; q < m.queries.size(); ++q) {
    const std::vector<uint8_t>& query = m.queries[q];
    int32_t count = m.Classify(q, work, out);
    std::vector<uint16_t> codes;
    for (int32_t k = 0; k < count && k < 10; ++k) codes.push_back(m.plan.codes[CandidateIndex(out[k])]);
    std::vector<uint16_t> reference = m.BruteForceTop10(query);
    agreeing += codes == reference ? 1 : 0;
    // The ranked comparison above must come first, as sorting discards the order; afterwards two
    // lists with the same codes in a different order count as equal.
    std::sort(codes.begin(), codes.end());
    std::sort(reference.begin(), reference.end());
    same_set += codes == reference ? 1 : 0;
  }
  state.counters["candidates"] = static_cast<double>(candidates) / static_cast<double>(std::max<int64_t>(runs, 1));
  state.counters["top10_equal"] = static_cast<double>(agreeing) / static_cast<double>(m.queries.size());
  state.counters["top10_same_set"] = static_cast<double>(same_set) / static_cast<double>(m.queries.size());
  state.SetLabel("4000 templates x 128 dims, cascade");
}
BENCHMARK(BM_ClassifyTemplates)->Unit(benchmark::kMicrosecond);

void BM_BruteForceSearch(benchmark::State& state) {
  const Model& m = TheModel();
  size_t i = 0;
  // Takes the unprojected queries, and the measured time includes the sort and the merging by
  // code.
  for (auto _ : state) benchmark::DoNotOptimize(m.BruteForceTop10(m.queries[i++ % m.queries.size()]));
  state.SetLabel("4000 templates x 128 dims, reference");
}
BENCHMARK(BM_BruteForceSearch)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qz::recog

BENCHMARK_MAIN();
