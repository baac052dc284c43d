#include "tools/recogdata/layout_fitting.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "base/byte_io.h"
#include "signing/recog/layout_features.h"
#include "signing/recog/line_recognizer.h"
#include "signing/recog/line_segmentation.h"

namespace qz::recogdata {
namespace {

constexpr int32_t kLineMemory = 204800;
constexpr int32_t kStagingBytes = 2048;
constexpr int32_t kMaxSpan = 7;
// Layout costs are 127 - 20 x the log-odds that a span is one character.
constexpr double kCostScale = 20;

// The collecting stage has no context argument: it reads the line being
// collected from here (one collection at a time).
struct Collection {
  const WrittenLine* line = nullptr;
  LayoutSamples* samples = nullptr;
};
Collection g_collection;

// The character whose box holds the centre of the segment (the nearest
// centre when none does).
int CharacterOf(const recog::SegmentRecord& s, const std::vector<CharacterBox>& boxes) {
  const int32_t cx = (s.x0 + s.x1) / 2, cy = (s.y0 + s.y1) / 2;
  int best = 0;
  int64_t best_d = -1;
  for (size_t k = 0; k < boxes.size(); ++k) {
    const CharacterBox& b = boxes[k];
    if (cx >= b.x0 && cx <= b.x1 && cy >= b.y0 && cy <= b.y1) return static_cast<int>(k);
    const int64_t dx = cx - (b.x0 + b.x1) / 2, dy = cy - (b.y0 + b.y1) / 2;
    if (best_d < 0 || dx * dx + dy * dy < best_d) best_d = dx * dx + dy * dy, best = static_cast<int>(k);
  }
  return best;
}

int32_t CollectStage(int32_t, int32_t, int32_t, uint8_t* state) {
  LayoutSamples& out = *g_collection.samples;
  const WrittenLine& line = *g_collection.line;
  const int32_t count = base::LoadLeI16(state + recog::seg_state::kCount);
  ++out.lines;
  std::vector<int> owner(count);
  for (int32_t i = 0; i < count; ++i) {
    owner[i] = CharacterOf(recog::LoadSegment(state, recog::seg_state::kSegments, i), line.boxes);
  }
  // Runs of each character; the line counts only when they are contiguous
  // and in writing order.
  std::vector<std::pair<int32_t, int32_t>> runs(line.boxes.size(), {-1, -1});
  bool ordered = true;
  for (int32_t i = 0; i < count; ++i) {
    auto& r = runs[owner[i]];
    if (r.first < 0) r.first = i;
    ordered = ordered && (r.second < 0 || r.second == i - 1) && (i == 0 || owner[i] >= owner[i - 1]);
    r.second = i;
  }
  ordered = ordered && std::all_of(runs.begin(), runs.end(), [](auto r) { return r.first >= 0; });
  if (!ordered) return 7;
  ++out.segmented_as_written;
  auto is_character = [&](int32_t a, int32_t b) {
    return std::find(runs.begin(), runs.end(), std::make_pair(a, b)) != runs.end();
  };
  for (int32_t last = 0; last < count; ++last) {
    for (int32_t first = std::max(0, last - kMaxSpan + 1); first <= last; ++first) {
      int32_t f[recog::kSpanFeatureCount];
      recog::SpanFeatures(state, first, last, f);
      LabelledFeatures s{{}, last - first + 1, is_character(first, last)};
      std::copy(f, f + 8, s.values.begin());
      out.spans.push_back(s);
    }
  }
  for (size_t k = 0; k + 1 < runs.size(); ++k) {
    const int32_t a = runs[k].first, b = runs[k].second + 1;
    for (int32_t c = b; c < std::min(count, b + kMaxSpan); ++c) {
      int32_t p[recog::kPairLayoutFeatureCount];
      recog::PairLayoutFeatures(state, a, b, c, false, p);
      LabelledFeatures s{{}, 0, c == runs[k + 1].second};
      std::copy(p, p + 8, s.values.begin());
      out.pairs.push_back(s);
    }
  }
  return 7;
}

// Logistic regression by Newton's method with a small ridge; answers the
// intercept then the eight slopes.
Eigen::VectorXd Logistic(const std::vector<LabelledFeatures>& samples) {
  const Eigen::Index n = static_cast<Eigen::Index>(samples.size());
  Eigen::MatrixXd x(n, 9);
  Eigen::VectorXd y(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    x(i, 0) = 1;
    for (int j = 0; j < 8; ++j) x(i, j + 1) = samples[i].values[j] / 255.0;
    y(i) = samples[i].positive ? 1 : 0;
  }
  Eigen::VectorXd beta = Eigen::VectorXd::Zero(9);
  for (int round = 0; round < 25; ++round) {
    Eigen::VectorXd p = (-(x * beta)).array().exp().matrix();
    p = (1.0 + p.array()).inverse().matrix();
    Eigen::VectorXd w = (p.array() * (1 - p.array())).matrix();
    Eigen::MatrixXd h = x.transpose() * w.asDiagonal() * x + 1e-3 * Eigen::MatrixXd::Identity(9, 9);
    beta += h.ldlt().solve(x.transpose() * (y - p) - 1e-3 * beta);
  }
  beta.tail(8) /= 255.0;
  return beta;
}

int16_t Weight(double w) {
  return static_cast<int16_t>(std::clamp(std::lround(w), -32767L, 32767L));
}

}  // namespace

LayoutSamples CollectLayoutSamples(const std::vector<WrittenLine>& lines, const std::vector<uint32_t>& image) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
  std::vector<uint32_t> memory(kLineMemory / 4, 0);
  LayoutSamples samples;
  g_collection.samples = &samples;
  for (const WrittenLine& line : lines) {
    g_collection.line = &line;
    recog::LineParams params{};
    params.mode = 2;
    params.minus_one = -1;
    params.range_flags = 15;
    params.candidate_count = 10;
    params.line_area_size = kLineMemory - kStagingBytes;
    params.line_area = reinterpret_cast<uint8_t*>(memory.data()) + kStagingBytes;
    params.character_model = bytes + base::LoadLe32(bytes + 8);
    params.language_block = bytes + base::LoadLe32(bytes + 20);
    params.language = 1;
    params.image = bytes;
    recog::RunLineRecognizer(line.trace.data(), static_cast<int32_t>(line.trace.size() / 2), params,
                             recog::kLineBeamWidth, {recog::SegmentLine, CollectStage});
  }
  g_collection = {};
  return samples;
}

recog_image::LinearModel FitAffineCost(const std::vector<LabelledFeatures>& samples, double scale) {
  const Eigen::VectorXd beta = Logistic(samples);
  // The largest scale up to `scale` whose weights fit 16 bits.
  double largest = std::abs(128 * beta(0)) + 256 * std::abs(beta(0)) * 128 / 255;
  for (int i = 1; i < 9; ++i)
    largest = std::max(largest, 32768 * std::abs(beta(i)) + (i == 1 ? 256 * std::abs(beta(0)) : 0));
  scale = std::min(scale, 32767 / std::max(largest, 1e-9));
  // Score = 127 + sum/128 with terms (v - 0) w / 256 and, for the constant,
  // (v0 - 255) b / 255 on feature 0; wanted: A + sum gamma_i v_i with
  // A = 127 - k beta_0 and gamma_i = -k beta_i.
  const double a = 127 - scale * beta(0);
  const double b = 128 * (127 - a);
  recog_image::LinearModel terms;
  for (int i = 0; i < 8; ++i) {
    double w = 32768 * -scale * beta(i + 1);
    if (i == 0) w -= 256 * b / 255;
    terms.push_back({static_cast<uint8_t>(i), 0, Weight(w)});
  }
  terms.push_back({0, 255, Weight(b)});
  return terms;
}

recog_image::LinearModel PassThrough() {
  // 127 + ((v x 16449) / 256 + (v - 255) x 16257 / 255) / 128 = v for every
  // v in 0 .. 255 with the engine's truncating divisions.
  return {{0, 0, 16449}, {0, 255, 16257}};
}

recog_image::LayoutModelSpec FitLayoutModel(const LayoutSamples& samples) {
  recog_image::LayoutModelSpec desc;
  desc.span_models.push_back(PassThrough());
  for (int length = 1; length <= 3; ++length) {
    std::vector<LabelledFeatures> group;
    for (const LabelledFeatures& s : samples.spans) {
      if (std::min(s.span_length, 3) == length) group.push_back(s);
    }
    desc.span_models.push_back(FitAffineCost(group, kCostScale));
  }
  desc.class_pairs.push_back(FitAffineCost(samples.pairs, kCostScale));
  return desc;
}

}  // namespace qz::recogdata
