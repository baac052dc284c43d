// The exports on synthetic impressions: the rating orders prints as a person
// would, the diagnostic variant agrees with it, and bad input is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fpimage/imgq/lum_imgq.h"
#include "fpimage/imgq/quality_core.h"
#include "testing/digest.h"
#include "testing/fpgen/impression.h"
#include "testing/fpgen/master_finger.h"

namespace qz::imgq {
namespace {

constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 360;
// Being above 160, this grey turns white in the binary image.
constexpr uint8_t kOffPlaten = 236;  // the grey of the platen without noise

// The finger is grown once and both seeds are fixed, so calls with equal arguments should give
// equal prints, and two prints differ only through noise and contact. The pinned digest relies on
// this.
fpgen::GreyImage Impression(double noise, double contact_cut) {
  static const fpgen::MasterFinger finger = fpgen::GrowMasterFinger(fpgen::FingerSpec{}, 21);
  fpgen::ImpressionSpec plan;
  plan.width = kWidth;
  plan.height = kHeight;
  plan.noise = noise;
  plan.contactCut = contact_cut;
  plan.contactAngle = 0.5;
  plan.distortion = 1.0;
  return fpgen::RenderImpression(finger, plan, 21);
}

int32_t Rate(const fpgen::GreyImage& image) {
  return LumEx_GetQuality(image.width, image.height, image.pixels.data(), nullptr);
}

// The buffers hold exactly 256 x 360 bytes. The export is not told their length, so Diagnose must
// not be given an image with more pixels than that.
struct Diagnosis {
  int32_t quality = 0;
  int32_t stats[10] = {};
  std::vector<uint8_t> processed = std::vector<uint8_t>(kWidth * kHeight);
  std::vector<uint8_t> binary = std::vector<uint8_t>(kWidth * kHeight);
};

Diagnosis Diagnose(const fpgen::GreyImage& image) {
  Diagnosis d;
  d.quality =
      test_GetQuality(image.width, image.height, image.pixels.data(), d.stats, d.processed.data(), d.binary.data());
  return d;
}

// Checks that noise and lost contact each lower the rating, without ranking the two against each
// other. The lower bound of 1 tells a poor rating from a refusal, which would also be below the
// clean one.
TEST(ImageQualityTest, CleanPrintRatesAboveNoisyAndPartialOnes) {
  const int32_t clean = Rate(Impression(0, 1.0));
  const int32_t noisy = Rate(Impression(150, 1.0));
  const int32_t partial = Rate(Impression(0, 0.35));
  EXPECT_GE(clean, 50);
  EXPECT_LE(clean, 100);
  EXPECT_LT(noisy, clean);
  EXPECT_LT(partial, clean);
  EXPECT_GE(noisy, 1);
  EXPECT_GE(partial, 1);
}

// Without ridge area the unreliability is 255 and the foreground 0, so both terms of the formula
// vanish and g = 0 is lifted to 1. The processed image is white because everything is background,
// the binary one because 236 is at least 160.
TEST(ImageQualityTest, ImageWithoutRidgesRatesOne) {
  fpgen::GreyImage blank{kWidth, kHeight, std::vector<uint8_t>(kWidth * kHeight, kOffPlaten)};
  EXPECT_EQ(Rate(blank), 1);
  const Diagnosis d = Diagnose(blank);
  EXPECT_EQ(d.quality, 1);
  EXPECT_EQ(d.stats[8], 255);
  EXPECT_EQ(d.stats[9], 0);
  EXPECT_TRUE(std::all_of(d.processed.begin(), d.processed.end(), [](uint8_t v) { return v == 255; }));
  EXPECT_TRUE(std::all_of(d.binary.begin(), d.binary.end(), [](uint8_t v) { return v == 255; }));
}

TEST(ImageQualityTest, DiagnosticVariantAgreesWithTheRating) {
  for (const fpgen::GreyImage& image : {Impression(0, 1.0), Impression(30, 0.5), Impression(0, 0.6)}) {
    const int32_t rating = Rate(image);
    const Diagnosis d = Diagnose(image);
    // The reported figures are the ones behind the rating.
    EXPECT_EQ(QualityFromSegmentation(d.stats[8], d.stats[9]), rating);
    // Repeats the library's rule from the reported figures of the binary image, with the same
    // strict comparison, so either outcome is checked whichever way a print falls.
    const bool lopsided = std::max(std::abs(d.stats[2]), std::abs(d.stats[3])) > 8000;
    EXPECT_EQ(d.quality, rating >= 50 && lopsided ? 20 : rating);
    EXPECT_GT(d.stats[9], 0);
    EXPECT_LT(d.stats[8], 255);

    for (size_t i = 0; i < image.pixels.size(); ++i) {
      ASSERT_EQ(d.binary[i], image.pixels[i] >= 160 ? 255 : 0) << i;
      ASSERT_TRUE(d.processed[i] == 0 || d.processed[i] == 255) << i;
    }
    // At least a twentieth of the image, 4608 pixels, must be exceeded by black ones; an all-white
    // result would pass the loop above.
    EXPECT_GT(std::count(d.processed.begin(), d.processed.end(), 0), kWidth * kHeight / 20);
  }
}

TEST(ImageQualityTest, DiagnosticVariantMarksAGoodPrintOnOneSideOfThePlaten) {
  const fpgen::GreyImage image = Impression(0, 0.6);
  // The drop to 20 applies from a rating of 50, so a weaker print would make the last check
  // meaningless.
  ASSERT_GE(Rate(image), 50);
  const Diagnosis d = Diagnose(image);
  EXPECT_GT(std::max(std::abs(d.stats[2]), std::abs(d.stats[3])), 8000);
  EXPECT_EQ(d.quality, 20);
}

// Pixels farther than `reach` in x or y from every pixel that touched the
// platen (a square dilation of the contact area, inverted).
std::vector<bool> FarFromContact(const fpgen::GreyImage& clean, int32_t reach) {
  // The square is searched in two passes, first along rows and then along columns of the first
  // result. For a reach of 24 that is at most 2 x 49 lookups a pixel instead of 49 x 49. The image
  // must be free of noise, since any grey other than 236 counts as contact.
  const int32_t w = clean.width, h = clean.height;
  const auto any_in = [reach](int32_t centre, int32_t size, const auto& hit) {
    // The window is clipped to the image, so pixels near the border look at fewer neighbours.
    for (int32_t p = std::max(0, centre - reach); p <= std::min(size - 1, centre + reach); ++p) {
      if (hit(p)) return true;
    }
    return false;
  };
  std::vector<bool> along_rows(clean.pixels.size()), far(clean.pixels.size());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      along_rows[y * w + x] = any_in(x, w, [&](int32_t p) { return clean.pixels[y * w + p] != kOffPlaten; });
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    // A column entry already stands for contact within reach along its row, so a touch at both x +
    // reach and y + reach is found too.
    for (int32_t x = 0; x < w; ++x) far[y * w + x] = !any_in(y, h, [&](int32_t p) { return along_rows[p * w + x]; });
  }
  return far;
}

TEST(ImageQualityTest, ProcessedImageIsWhiteOffThePrint) {
  const fpgen::GreyImage clean = Impression(0, 0.5);
  const Diagnosis d = Diagnose(clean);
  // Pixels within 24 of the contact are not judged, so the segmented area may extend past its edge
  // by that much.
  const std::vector<bool> far = FarFromContact(clean, 24);
  const size_t far_count = std::count(far.begin(), far.end(), true);
  // Makes sure the loop has something to check: more than 9216 pixels must lie far from the
  // contact.
  ASSERT_GT(far_count, clean.pixels.size() / 10);
  for (size_t i = 0; i < far.size(); ++i) {
    if (far[i]) {
      ASSERT_EQ(d.processed[i], 255) << i;
    }
  }
}

// Ratings, figures and both images of both exports on impressions of every
// kind, pinned to a digest taken before the stages were made faster: the
// library must give the same bytes.
TEST(ImageQualityTest, KeepsEveryResultByteOfItsPinnedRun) {
  // The order of the additions is part of the pinned value. A change in how the impressions are
  // rendered would alter it as well, even with the library unchanged.
  testing::Digest digest;
  for (const fpgen::GreyImage& image :
       {Impression(0, 1.0), Impression(150, 1.0), Impression(30, 0.5), Impression(0, 0.35), Impression(80, 0.8)}) {
    digest.Add(Rate(image));
    const Diagnosis d = Diagnose(image);
    digest.Add(d.quality).Add(d.processed).Add(d.binary);
    for (int32_t stat : d.stats) digest.Add(stat);
  }
  EXPECT_EQ(digest.value(), 0x5ea06515276d8237u) << std::hex << digest.value();
}

TEST(ImageQualityTest, RefusesWhatTheStagesCannotTake) {
  // Large enough for every size tried below, including 8193 x 13 and 13 x 8193, which need exactly
  // this many bytes.
  const std::vector<uint8_t> raster(8193 * 13, 128);
  struct Case {
    int32_t width, height;
  };
  for (const Case& c : {Case{0, 100}, Case{100, 0}, Case{-5, 100}, Case{100, -5}, Case{12, 100}, Case{100, 12},
                        Case{8193, 13}, Case{13, 8193}}) {
    EXPECT_EQ(LumEx_GetQuality(c.width, c.height, raster.data(), nullptr), 0) << c.width << " x " << c.height;
  }
  EXPECT_EQ(LumEx_GetQuality(100, 100, nullptr, nullptr), 0);
  // The smallest side and the largest are accepted. Even grey has no ridges, so the result is 1,
  // which still differs from the 0 of a refusal.
  EXPECT_EQ(LumEx_GetQuality(13, 13, raster.data(), nullptr), 1);
  EXPECT_EQ(LumEx_GetQuality(8192, 13, raster.data(), nullptr), 1);
}

TEST(ImageQualityTest, DiagnosticVariantRefusesBeyondItsLimits) {
  const std::vector<uint8_t> raster(700 * 700, 200);
  std::vector<uint8_t> processed(raster.size(), 7), binary(raster.size(), 7);
  int32_t stats[10];
  struct Case {
    int32_t width, height;
    bool accepted;
  };
  // The pairs 663 and 664, and 647 and 648, lie on either side of the block limits. 600 x 601 fits
  // those limits and is refused for its 360,600 pixels alone.
  const Case cases[] = {
      {256, 360, true}, {40, 40, true},   {39, 100, false}, {100, 39, false}, {700, 600, false},
      {663, 40, true},  {664, 40, false}, {40, 647, true},  {40, 648, false}, {600, 601, false},
  };
  for (const Case& c : cases) {
    // Reset for each case, so that a -7 left in place proves that a refusal wrote no figures.
    std::fill(std::begin(stats), std::end(stats), -7);
    const int32_t quality = test_GetQuality(c.width, c.height, raster.data(), stats, processed.data(), binary.data());
    if (c.accepted) {
      EXPECT_EQ(quality, 1) << c.width << " x " << c.height;
      EXPECT_EQ(stats[8], 255);
    } else {
      EXPECT_EQ(quality, 0) << c.width << " x " << c.height;
      EXPECT_EQ(stats[0], -7);
    }
  }
  // The accepted cases above have overwritten the start of this buffer, so the marker is set
  // again. 900 x 400 has exactly 360,000 pixels, which is allowed; its 110 interior block columns
  // cause the refusal.
  std::fill(processed.begin(), processed.end(), 7);
  EXPECT_EQ(test_GetQuality(900, 400, raster.data(), stats, processed.data(), binary.data()), 0);
  EXPECT_EQ(processed[0], 7);  // nothing written on refusal
  EXPECT_EQ(test_GetQuality(100, 100, nullptr, stats, processed.data(), binary.data()), 0);
  EXPECT_EQ(test_GetQuality(100, 100, raster.data(), nullptr, processed.data(), binary.data()), 0);
  EXPECT_EQ(test_GetQuality(100, 100, raster.data(), stats, nullptr, binary.data()), 0);
  EXPECT_EQ(test_GetQuality(100, 100, raster.data(), stats, processed.data(), nullptr), 0);
}

}  // namespace
}  // namespace qz::imgq
