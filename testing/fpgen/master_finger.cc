/*
 * Grows ridges by filtering noise repeatedly with small oriented waves until stripes form. The
 * finger class sets the singular points, the orientation model turns them into an angle per pixel,
 * and a slowly drifting period joins it. Both are rounded to indexes into a bank of 144 kernels
 * built beforehand, so the growth loop has just to look up and sum. One random stream feeds the
 * placement, base angle, period phases and starting noise in that order, so an added or moved draw
 * changes the finger a seed gives.
 */
#include "testing/fpgen/master_finger.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "base/random.h"

namespace qz::fpgen {
namespace {

constexpr int32_t kRadius = 6;
constexpr int32_t kSide = 2 * kRadius + 1;
constexpr int32_t kOrientations = 36;
constexpr std::array<double, 4> kPeriods = {8.0, 9.0, 10.0, 11.0};

using Kernel = std::array<float, kSide * kSide>;

// An oriented Gabor kernel with no DC response, scaled so that a sinusoid of
// its own period and orientation passes with unit gain.
Kernel GaborKernel(double ridge_angle, double period) {
  // (nx, ny) is the unit normal to the ridges. The wave varies along it and is constant along the
  // ridge, so an angle of 0 gives horizontal ridges.
  const double nx = -std::sin(ridge_angle), ny = std::cos(ridge_angle);
  std::array<double, kSide * kSide> envelope{}, wave{};
  double envelope_sum = 0, dc = 0;
  for (int32_t v = -kRadius; v <= kRadius; ++v) {
    for (int32_t u = -kRadius; u <= kRadius; ++u) {
      const double across = u * nx + v * ny;
      const double along = u * ny - v * nx;
      const size_t i = static_cast<size_t>((v + kRadius) * kSide + u + kRadius);
      envelope[i] = std::exp(-across * across / (2 * 3.2 * 3.2) - along * along / (2 * 4.5 * 4.5));
      wave[i] = std::cos(2 * std::numbers::pi * across / period);
      envelope_sum += envelope[i];
      dc += envelope[i] * wave[i];
    }
  }
  // Now the envelope-weighted mean of the wave; subtracting it below makes the weights sum to
  // zero.
  dc /= envelope_sum;
  double gain = 0;
  // The response of the unscaled kernel to its own cosine, used as the divisor that brings the
  // gain to one.
  for (size_t i = 0; i < envelope.size(); ++i) gain += envelope[i] * (wave[i] - dc) * wave[i];
  Kernel kernel;
  for (size_t i = 0; i < envelope.size(); ++i) kernel[i] = static_cast<float>(envelope[i] * (wave[i] - dc) / gain);
  return kernel;
}

std::vector<SingularPoint> Jittered(base::Random& random, std::initializer_list<SingularPoint> points, double cx, double cy) {
  std::vector<SingularPoint> out;
  // Braces evaluate from left to right, so x takes the first draw and y the second with any
  // compiler.
  for (const SingularPoint& p : points) out.push_back({cx + p.x + random.Uniform(-8, 8), cy + p.y + random.Uniform(-8, 8)});
  return out;
}

}  // namespace

bool MasterFinger::OnFinger(double x, double y) const {
  const double ex = (x - width / 2.0) / (0.47 * width), ey = (y - height / 2.0) / (0.48 * height);
  return ex * ex + ey * ey <= 1.0;
}

MasterFinger GrowMasterFinger(const FingerSpec& plan, uint64_t seed) {
  base::Random random(seed);
  MasterFinger finger;
  finger.width = plan.width;
  finger.height = plan.height;
  const double cx = plan.width / 2.0, cy = plan.height * 0.45;
  // The loop alone uses the side, to put its delta left or right, but the draw is made for all
  // classes and so affects their later draws too.
  const double side = random.Uniform() < 0.5 ? -1 : 1;
  switch (plan.fingerClass) {
    case FingerClass::kArch:
      break;
    case FingerClass::kLoop:
      finger.cores = Jittered(random, {{0, -10}}, cx, cy);
      finger.deltas = Jittered(random, {{side * 70, 90}}, cx, cy);
      break;
    case FingerClass::kWhorl:
      finger.cores = Jittered(random, {{0, -22}, {0, 22}}, cx, cy);
      finger.deltas = Jittered(random, {{-85, 100}, {85, 100}}, cx, cy);
      break;
  }
  const OrientationModel model(finger.cores, finger.deltas, random.Uniform(-0.15, 0.15));

  // Orientation and period index per pixel; the period drifts smoothly.
  const size_t pixels = static_cast<size_t>(plan.width) * plan.height;
  std::vector<uint8_t> orientation(pixels), period(pixels);
  const double phase_x = random.Uniform(0, 6.3), phase_y = random.Uniform(0, 6.3);
  for (int32_t y = 0; y < plan.height; ++y) {
    for (int32_t x = 0; x < plan.width; ++x) {
      const size_t i = static_cast<size_t>(y) * plan.width + x;
      double angle = model.Orientation(x, y);
      if (plan.fingerClass == FingerClass::kArch) {
        // An arch has no singular points, so its ridges tilt up towards cx from both sides, less
        // so away from cy. Adding pi before fmod lifts negative angles into range: -0.3 becomes
        // 2.84.
        angle = std::fmod(0.6 * std::atan((x - cx) / 60.0) * std::exp(-std::pow((y - cy) / 120.0, 2)) + std::numbers::pi,
                          std::numbers::pi);
      }
      // An angle just below pi can round up to 36; the modulo folds it to 0, which is the same
      // orientation.
      orientation[i] = static_cast<uint8_t>(std::lround(angle / std::numbers::pi * kOrientations) % kOrientations);
      const double p = 9.5 + 1.2 * std::sin(x / 70.0 + phase_x) * std::cos(y / 90.0 + phase_y) - 0.8 * (y - cy) / plan.height;
      // Subtracting the first period yields an index because kPeriods rises in steps of one pixel:
      // p = 9.6 gives 2, the entry for 10.0.
      period[i] = static_cast<uint8_t>(std::clamp<long>(std::lround(p - kPeriods[0]), 0, kPeriods.size() - 1));
    }
  }
  std::vector<Kernel> kernels;
  for (double p : kPeriods) {
    for (int32_t o = 0; o < kOrientations; ++o) kernels.push_back(GaborKernel(o * std::numbers::pi / kOrientations, p));
  }

  std::vector<float> current(pixels), next(pixels);
  for (float& v : current) v = static_cast<float>(random.Uniform(-0.5, 0.5));
  for (int32_t iteration = 0; iteration < plan.iterations; ++iteration) {
    for (int32_t y = 0; y < plan.height; ++y) {
      for (int32_t x = 0; x < plan.width; ++x) {
        const size_t i = static_cast<size_t>(y) * plan.width + x;
        // The bank is laid out period by period, with the 36 orientations of each together.
        const Kernel& k = kernels[period[i] * kOrientations + orientation[i]];
        float sum = 0;
        for (int32_t v = -kRadius; v <= kRadius; ++v) {
          const int32_t yy = std::clamp(y + v, 0, plan.height - 1);
          const float* row = &current[static_cast<size_t>(yy) * plan.width];
          const float* weights = &k[static_cast<size_t>((v + kRadius) * kSide)];
          for (int32_t u = -kRadius; u <= kRadius; ++u) sum += weights[u + kRadius] * row[std::clamp(x + u, 0, plan.width - 1)];
        }
        // A matching wave grows by 1.6 per pass until the clamp holds it at -1..1. Results go to a
        // second buffer so that a pass reads nothing it has already changed.
        next[i] = std::clamp(1.6f * sum, -1.0f, 1.0f);
      }
    }
    current.swap(next);
  }
  finger.ridges = std::move(current);
  return finger;
}

}  // namespace qz::fpgen
