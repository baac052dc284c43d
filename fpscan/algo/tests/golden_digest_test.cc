// Results pinned to digests taken from the algorithm before its speed work:
// every extraction stage, the feature data and processed image of whole
// extractions under several parameter sets, match results, merges and image
// quality, on generated impressions. Faster code must give the same bytes, so
// these digests never change unless the algorithm's results are meant to.
// Each test runs at every vector level the processor offers and on the scalar
// path, so each path is held to the same digests.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fpscan/algo/extraction.h"
#include "fpscan/algo/fpalgo.h"
#include "fpscan/algo/simd.h"
#include "fpscan/algo/tests/test_templates.h"
#include "testing/digest.h"
#include "testing/fpgen/impression.h"
#include "testing/fpgen/master_finger.h"
#include "testing/fpgen/minutia_sets.h"

namespace qz::fpalgo {
namespace {

using testing::Digest;

struct Pinned {
  // A borrowed pointer: literals outlive the table anyway, and the impression names live in the
  // static list that Impressions() returns.
  const char* name;
  uint64_t digest;
};

// Compares every named digest with its pinned value and prints the whole
// table as found, ready to paste, when one differs.
void ExpectPinned(const std::vector<Pinned>& found, const std::vector<Pinned>& pinned) {
  // Entries are compared by position, name and digest, so adding, dropping or moving one entry
  // makes the tables differ even when the digests themselves still match. With unequal lengths the
  // loop is not entered.
  bool same = found.size() == pinned.size();
  for (size_t i = 0; same && i < found.size(); ++i) {
    same = std::string(found[i].name) == pinned[i].name && found[i].digest == pinned[i].digest;
  }
  if (same) return;
  std::string table;
  for (const Pinned& p : found) {
    char line[160];
    std::snprintf(line, sizeof line, "      {\"%s\", 0x%016" PRIx64 "},\n", p.name, p.digest);
    table += line;
  }
  // Names the entries that moved, over the length both tables share. The failure after it covers
  // the case where only a name or the length differs, which this loop would not report.
  for (size_t i = 0; i < found.size() && i < pinned.size(); ++i) {
    EXPECT_EQ(found[i].digest, pinned[i].digest) << found[i].name;
  }
  ADD_FAILURE() << "digests found:\n" << table;
}

void AddImage(Digest& d, const Image2D& image) {
  // The size goes in first so that equal bytes in another shape give another digest.
  d.Add(image.width()).Add(image.height());
  for (int32_t y = 0; y < image.height(); ++y) d.Add(std::span<const uint8_t>(image[y], image.width()));
}

void AddFeatures(Digest& d, const ParsedFeatures& f) {
  // The counts enter the digest as they are, while the loops below clamp them. A wrong count
  // therefore shows up as a changed digest and not as a read past the arrays.
  d.Add(f.density).Add(f.minutiaCount).Add(f.singularCount).Add(f.fieldCols).Add(f.fieldRows);
  for (int32_t i = 0; i < std::clamp(f.minutiaCount, 0, kMaxMinutiae); ++i) {
    d.Add(f.minutiaX[i]).Add(f.minutiaY[i]).Add(f.minutiaDirection[i]).Add(f.minutiaType[i]).Add(f.minutiaExtra[i]);
  }
  for (int32_t i = 0; i < std::clamp(f.singularCount, 0, kMaxSingularPoints); ++i) {
    d.Add(f.singularX[i]).Add(f.singularY[i]).Add(f.singularDirection[i]).Add(f.singularKind[i]);
  }
  // Takes the whole array, including the cells outside fieldCols and fieldRows, so stale or stray
  // values there count as a change.
  for (const auto& row : f.field) d.Add(row);
}

void AddPoints(Digest& d, const SingularPointList& points) {
  d.Add(points.count);
  for (int32_t i = 0; i < points.count; ++i) {
    d.Add(points.points[i].x).Add(points.points[i].y).Add(points.points[i].direction).Add(points.points[i].kind);
  }
}

struct Impression {
  std::string name;
  fpgen::GreyImage image;
  bool sample = false;  // also extracted with the other parameter sets
};

// A loop, a whorl and an arch at the scanner's size, a tall impression and two
// small crops.
const std::vector<Impression>& Impressions() {
  // Generated once, on the first call, and then shared by the tests at every vector level. The
  // list stays in place until the program ends, so callers may keep references and name pointers
  // into it.
  static const std::vector<Impression> impressions = [] {
    std::vector<Impression> list;
    // The number is how many impressions a finger gets. With the tall one the list becomes: 0 to 2
    // loop, 3 tall loop, 4 to 6 whorl, 7 and 8 arch, 9 and 10 crops. The merge test relies on
    // these positions.
    const std::pair<fpgen::FingerClass, int> fingers[] = {
        {fpgen::FingerClass::kLoop, 3}, {fpgen::FingerClass::kWhorl, 3}, {fpgen::FingerClass::kArch, 2}};
    for (uint64_t finger = 0; finger < std::size(fingers); ++finger) {
      fpgen::FingerSpec shape;
      shape.fingerClass = fingers[finger].first;
      const fpgen::MasterFinger master = fpgen::GrowMasterFinger(shape, 11 + finger);
      for (int i = 0; i < fingers[finger].second; ++i) {
        // A stride of 100 keeps the seeds of different fingers apart; the whorl uses 100 to 102.
        // Changing a seed changes the generated pixels, and with them nearly every digest.
        const uint64_t seed = 100 * finger + i;
        fpgen::ImpressionSpec plan = fpgen::RandomImpressionSpec(seed, 256, 288);
        list.push_back({"finger " + std::to_string(finger) + " impression " + std::to_string(i),
                        fpgen::RenderImpression(master, plan, seed), i == 0});
      }
      // Added inside the loop because it needs the first finger's master, which puts it at
      // position 3.
      if (finger == 0) {
        fpgen::ImpressionSpec plan = fpgen::RandomImpressionSpec(7, 256, 360);
        list.push_back({"tall", fpgen::RenderImpression(master, plan, 7)});
      }
    }
    for (const auto& [width, height] : {std::pair{40, 37}, std::pair{17, 16}}) {
      fpgen::GreyImage crop{width, height, {}};
      // Fetched anew for each crop, because the push_back at the end of the round may move the
      // list's elements and leave an earlier reference dangling.
      const fpgen::GreyImage& source = list[1].image;
      for (int32_t y = 0; y < height; ++y) {
        // Copies from column 100 and row 120 on. The larger crop reaches column 139 and row 156,
        // well inside the 256 by 288 source.
        const auto row = source.pixels.begin() + (y + 120) * source.width + 100;
        crop.pixels.insert(crop.pixels.end(), row, row + width);
      }
      list.push_back({"crop " + std::to_string(width) + "x" + std::to_string(height), crop, true});
    }
    return list;
  }();
  return impressions;
}

Image2D ToImage(const fpgen::GreyImage& grey) {
  Image2D image = AllocImage2D(grey.width, grey.height).value();
  // Source and target have the same size, so this only moves the pixels into an Image2D.
  ResampleToImage2D(grey.width, grey.height, grey.pixels, image);
  return image;
}

// The stages of the pipeline in its order, with the profile; one digest per
// stage over all impressions.
void AddStageDigests(std::vector<Pinned>& found) {
  // A default context is the profile that the comments here speak of.
  const AlgoContext c;
  std::vector<std::pair<const char*, Digest>> stages;
  // The first impression creates the digests in order and later ones add to them by index, so the
  // name matters only on the first round. The reference is good until the next stage is created,
  // as that may move the vector; use it at once.
  auto stage = [&](size_t i, const char* name) -> Digest& {
    if (stages.size() <= i) stages.push_back({name, {}});
    return stages[i].second;
  };
  for (const Impression& impression : Impressions()) {
    Image2D image = ToImage(impression.image);
    // The stages overwrite their images, but ValidateMinutiae needs the grey input as it came in.
    const Image2D input_copy = image;
    Image2D work = AllocImage2D(image.width(), image.height()).value();
    Image2D orientation = work;
    size_t i = 0;
    Smooth3x3(image);
    AddImage(stage(i++, "stage: smooth"), image);
    // From here to the oriented smoothing, image keeps the smoothed input while work goes through
    // mean, contrast and orientation. Writing a later result into image would change what
    // SmoothAlongOrientation starts from.
    CopyImage2D(image, work);
    BoxMean(work, c.localMeanRadius);
    AddImage(stage(i++, "stage: local mean"), work);
    NormaliseLocalContrast(image, work, c.contrastRadius);
    AddImage(stage(i++, "stage: contrast"), work);
    // These two passes have no digest of their own; a change in them shows first in the block
    // field.
    Smooth3x3(work);
    Smooth3x3(work);
    BlockField field = BlockOrientation(work, c.blockOrientationLevel);
    BlockBackground(field, c.backgroundLevel);
    stage(i++, "stage: block field").Add(field.code).Add(field.unreliability);
    // Singular points are found twice: coarsely on the blocks, and then refined on the pixel
    // orientation field, which does not exist yet at this point.
    const SingularPointList blocks = BlockSingularPoints(field);
    AddPoints(stage(i++, "stage: block singular points"), blocks);
    OrientationField(work, orientation, c.orientationRadius, c.orientationLevel);
    // The index is advanced with the second image, so both outputs of the stage go into one
    // digest. The same pattern serves the other stages that change two images.
    AddImage(stage(i, "stage: orientation field"), orientation);
    AddImage(stage(i++, "stage: orientation field"), work);
    const SingularPointList singular = RefineSingularPoints(orientation, blocks);
    AddPoints(stage(i++, "stage: refined singular points"), singular);
    // A segmentation without a result is recorded as -1 and the run goes on, so small crops can be
    // pinned too.
    stage(i, "stage: segmentation")
        .Add(SegmentForeground(orientation, work, singular, c.singularRadius, c.segmentationLevel).value_or(-1));
    AddImage(stage(i++, "stage: segmentation"), orientation);
    SmoothAlongOrientation(image, orientation);
    AddImage(stage(i++, "stage: oriented smoothing"), image);
    const BinariseSettings binarise;
    Binarise(image, work, orientation, binarise);
    AddImage(stage(i, "stage: binarisation"), image);
    AddImage(stage(i++, "stage: binarisation"), work);
    FillRidgeGaps(image, c.gapFillRadius, c.gapFillPasses);
    AddImage(stage(i++, "stage: gap filling"), image);
    // Overwrites orientation and work with the maps that BridgePasses reads next. The orientation
    // field is gone after this line, and the second binarisation gets what the bridging left in
    // that image.
    BridgeStrengthMap(image, orientation, work, singular, c.bridgeRadius, BridgeLevels{});
    AddImage(stage(i, "stage: bridge strength"), orientation);
    AddImage(stage(i++, "stage: bridge strength"), work);
    stage(i, "stage: bridging").Add(BridgePasses(image, orientation, work));
    AddImage(stage(i++, "stage: bridging"), image);
    Binarise(image, work, orientation, binarise);
    AddImage(stage(i++, "stage: second binarisation"), image);
    Majority3x3(image);
    AddImage(stage(i++, "stage: majority"), image);
    // Density and thinning work on a copy; image is not used again in this round.
    CopyImage2D(image, work);
    stage(i++, "stage: ridge density").Add(RidgeDensity(work, orientation));
    stage(i, "stage: thinning").Add(ThinRidges(work, c.thinningPasses));
    AddImage(stage(i++, "stage: thinning"), work);
    RepairRidgeBreaks(work, orientation);
    AddImage(stage(i++, "stage: ridge breaks"), work);
    CleanBifurcations(work, orientation);
    AddImage(stage(i++, "stage: bifurcations"), work);
    ParsedFeatures features;
    DetectMinutiae(work, orientation, features);
    AddFeatures(stage(i++, "stage: minutiae"), features);
    ValidateMinutiae(input_copy, orientation, features, true, true);
    // The digest is taken after compaction, so it covers the final list and not the state
    // ValidateMinutiae leaves in between.
    CompactMinutiae(features);
    AddFeatures(stage(i++, "stage: validated minutiae"), features);
  }
  // Stages are appended in the order they ran, the order ExpectPinned needs.
  for (const auto& [name, digest] : stages) found.push_back({name, digest.value()});
}

// The shared stages with windows and settings the pipeline's profile does not
// use: no radius, radii past the image, and the local-mean binarisation.
void AddOtherSettingsDigests(std::vector<Pinned>& found) {
  // Gives the body a fresh image and a second one of equal size for each impression, then digests
  // both. A body adds to the digest itself only for results that would otherwise be overwritten or
  // lost.
  auto run = [&](const char* name, const std::function<void(Image2D&, Image2D&, Digest&)>& body) {
    Digest d;
    for (const Impression& impression : Impressions()) {
      Image2D image = ToImage(impression.image);
      Image2D other = AllocImage2D(image.width(), image.height()).value();
      body(image, other, d);
      AddImage(d, image);
      AddImage(d, other);
    }
    found.push_back({name, d.value()});
  };
  run("settings: box means", [](Image2D& image, Image2D& other, Digest&) {
    // Each radius works on the result of the one before, because the mean is copied back into
    // image. One digest thus covers five radii, from no window at all to 300, wider than the 256
    // columns of the largest image.
    for (int32_t radius : {0, 2, 9, 50, 300}) {
      CopyImage2D(image, other);
      BoxMean(other, radius);
      CopyImage2D(other, image);
    }
  });
  run("settings: contrast", [](Image2D& image, Image2D& other, Digest&) {
    CopyImage2D(image, other);
    BoxMean(other, 2);
    NormaliseLocalContrast(image, other, 5000);
    // Swaps the roles: the contrast image is the source now, and image serves as the mean and
    // takes the result.
    NormaliseLocalContrast(other, image, 0);
  });
  run("settings: orientation fields", [](Image2D& image, Image2D& other, Digest& d) {
    for (int32_t radius : {0, 3, 70}) {
      // A fresh copy for each radius, so that none starts from what the previous call left in its
      // first argument. Both images are digested inside the loop because the next round replaces
      // them.
      Image2D copy = image;
      OrientationField(copy, other, radius, 7);
      AddImage(d, copy);
      AddImage(d, other);
    }
  });
  run("settings: local mean binarisation", [](Image2D& image, Image2D& other, Digest&) {
    CopyImage2D(image, other);
    // The two images hold the same pixels, one binarised with a wide window and the other with
    // none.
    BinariseLocalMean(image, 50);
    BinariseLocalMean(other, 0);
  });
  run("settings: gap filling", [](Image2D& image, Image2D& other, Digest&) {
    CopyImage2D(image, other);
    // Runs the two extremes side by side: no radius with one pass, and a radius larger than either
    // crop with three passes.
    FillRidgeGaps(image, 0, 1);
    FillRidgeGaps(other, 70, 3);
  });
  run("settings: bridging", [](Image2D& image, Image2D& other, Digest& d) {
    Image2D orientation = AllocImage2D(image.width(), image.height()).value();
    SingularPointList points;
    points.count = 1;
    // A fixed point in the middle, so that the code for singular points runs on every impression,
    // including the crops.
    points.points[0] = {image.width() / 2, image.height() / 2, 0, 1};
    // Bridging follows a binarisation in the pipeline as well, so its input is made black and
    // white first.
    BinariseLocalMean(image, 5);
    BridgeStrengthMap(image, orientation, other, points, 30,
                      BridgeLevels{.high = 90, .low = 10, .base = 1, .factor = 3});
    // This image is local to the body, so it has to be digested here, and before BridgePasses,
    // which is handed it next.
    AddImage(d, orientation);
    d.Add(BridgePasses(image, orientation, other));
  });
}

struct Variant {
  const char* name;
  int32_t resolution;
  // When false, only the impressions marked as samples are used: the first of each finger and the
  // two crops, five in all.
  bool every_impression;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*apply)(AlgoContext&);
};

// Each entry changes a default context, so a setting it does not name keeps its profile value. At
// 1000 dpi the 17x16 crop is below the smallest accepted size; its part of that digest is the
// refusal, an empty feature block and the unchanged raster.
const Variant kVariants[] = {
    {"extraction: profile", 500, true, [](AlgoContext&) {}},
    {"extraction: 1000 dpi", 1000, true, [](AlgoContext&) {}},
    {"extraction: local mean binarisation", 500, false,
     [](AlgoContext& c) {
       c.adaptiveBinarisation = 0;
       c.keepOriginal = 0;
       c.removeOpposedPairs = 0;
     }},
    {"extraction: wide windows", 500, false,
     [](AlgoContext& c) {
       // These radii reach past the 40x37 crop on every side, and some past half the width of a
       // full impression, so windows are clipped at two edges at once.
       c.localMeanRadius = 40;
       c.contrastRadius = 5000;
       c.binariseMeanRadiusA = 70;
       c.binariseMeanRadiusB = 90;
       c.binariseRadiusSmall = 1;
       c.binariseRadiusMid = 9;
       c.binariseRadiusLarge = 30;
       c.orientationRadius = 80;
       c.gapFillRadius = 100;
       c.gapFillPasses = 3;
       c.bridgeRadius = 70;
       c.singularRadius = 40;
     }},
    {"extraction: narrow windows", 500, false,
     [](AlgoContext& c) {
       // The opposite end: windows of zero to two pixels, where a running sum has almost nothing
       // to add or drop.
       c.localMeanRadius = 0;
       c.contrastRadius = 2;
       c.binariseMeanRadiusA = 1;
       c.binariseMeanRadiusB = 0;
       c.orientationRadius = 1;
       c.gapFillRadius = 0;
       c.bridgeRadius = 2;
       c.acceptThreshold = 255;
     }},
};

struct Extracted {
  int32_t status = 0;
  std::vector<uint8_t> features;
  std::vector<uint8_t> raster;
};

Extracted Extract(const fpgen::GreyImage& image, int32_t resolution, const AlgoContext& context) {
  Extracted e;
  // ExtractFeatures writes the processed picture into its raster, so it gets a copy and the shared
  // impression stays as generated.
  e.raster = image.pixels;
  e.features.assign(512, 0);
  int32_t length = 0;
  e.status = ExtractFeatures(image.width, image.height, e.raster, resolution, e.features, length, &context);
  // Keeps just the bytes written. A refused call leaves the length at 0 and gives an empty vector;
  // the max keeps a negative length from turning into a huge size.
  e.features.resize(static_cast<size_t>(std::max(length, 0)));
  return e;
}

// The scalar path and each vector level this processor runs.
class GoldenDigestTest : public ::testing::TestWithParam<SimdLevel> {
 protected:
  // Held as a member because googletest builds a new fixture for each test, so the level is in
  // force for exactly one test body.
  ScopedSimdLevel level_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(EveryPath, GoldenDigestTest,
                         ::testing::ValuesIn(AvailableSimdLevels().begin(), AvailableSimdLevels().end()),
                         [](const ::testing::TestParamInfo<SimdLevel>& info) {
                           // The name becomes part of the test name, where googletest accepts only
                           // letters, digits and underscores and needs each one to be unique.
                           return std::string(SimdLevelName(info.param));
                         });

TEST_P(GoldenDigestTest, ExtractionAndImageQualityKeepEveryResultByte) {
  std::vector<Pinned> found;
  for (const Impression& impression : Impressions()) {
    // The inputs are pinned as well. If these digests move, the generator has changed, and the
    // differences further down say nothing about the algorithm.
    found.push_back({impression.name.c_str(), Digest().Add(impression.image.pixels).value()});
  }
  AddStageDigests(found);
  AddOtherSettingsDigests(found);
  for (const Variant& variant : kVariants) {
    // A new context for each variant, so no setting carries over to the next.
    AlgoContext context;
    variant.apply(context);
    Digest d;
    for (const Impression& impression : Impressions()) {
      if (!variant.every_impression && !impression.sample) continue;
      const Extracted e = Extract(impression.image, variant.resolution, context);
      // The feature length goes in before the bytes, which fixes where the features end and the
      // raster begins. The status is included because a rejected extraction still writes both.
      d.Add(e.status).Add(static_cast<int64_t>(e.features.size())).Add(e.features).Add(e.raster);
    }
    found.push_back({variant.name, d.value()});
  }
  Digest quality;
  for (const Impression& impression : Impressions()) {
    // Leaves out the 17x16 crop; the 40x37 one stays in.
    if (impression.image.width < 24 || impression.image.height < 24) continue;
    // A value the call does not set then enters the digest as -1 and not as an arbitrary number.
    int32_t value = -1;
    quality.Add(ImageQuality(impression.image.width, impression.image.height, impression.image.pixels, &value));
    quality.Add(value);
  }
  found.push_back({"image quality", quality.value()});
  // The order is that of the calls above: impressions, stages, settings, variants, quality. One
  // table serves all vector levels, so a difference at a single level points to that level's code,
  // and one at every level to the algorithm or its input.
  const std::vector<Pinned> pinned = {
      {"finger 0 impression 0", 0xbdf605f4c9bdab0e},
      {"finger 0 impression 1", 0xa1c84c133b63a6bd},
      {"finger 0 impression 2", 0xd14e198cd19838bb},
      {"tall", 0x545c52e49861fda0},
      {"finger 1 impression 0", 0xcff763dcfc8eb4e4},
      {"finger 1 impression 1", 0xa99e6b01602b4681},
      {"finger 1 impression 2", 0x82782cd08342c802},
      {"finger 2 impression 0", 0xe31d6b68b9e56d00},
      {"finger 2 impression 1", 0x5ccfa4016714328a},
      {"crop 40x37", 0x7f2218f13b5aacbb},
      {"crop 17x16", 0xce588c848de64468},
      {"stage: smooth", 0x0d70bd4653eeb591},
      {"stage: local mean", 0x1616e56520157e1c},
      {"stage: contrast", 0xa4c1b8073eb60f61},
      {"stage: block field", 0x05566a32cab20889},
      {"stage: block singular points", 0x0303bd4a8a3e4392},
      {"stage: orientation field", 0x10ec2ce32e753a8b},
      {"stage: refined singular points", 0x8abb3f7df4d9801d},
      {"stage: segmentation", 0x13f57c62e7aa1709},
      {"stage: oriented smoothing", 0xd0cb58b1e81ef7dc},
      {"stage: binarisation", 0x4bf262d5e6edf098},
      {"stage: gap filling", 0xbb5e4bae5727b062},
      {"stage: bridge strength", 0x0d408f94dd3b1c3b},
      {"stage: bridging", 0x726057646a1d7e6b},
      {"stage: second binarisation", 0x3faa0168b35ad691},
      {"stage: majority", 0x1288dbac8c57350e},
      {"stage: ridge density", 0x3a1d2496a3df7dd9},
      {"stage: thinning", 0x5d37adcca9e9ee7a},
      {"stage: ridge breaks", 0x5acd2498a47f7dd3},
      {"stage: bifurcations", 0x67802654a6412758},
      {"stage: minutiae", 0xfb1f5b1a6eb583d0},
      {"stage: validated minutiae", 0x8807c4ddeaf01a32},
      {"settings: box means", 0x95e34e843c1911a5},
      {"settings: contrast", 0x56de1f60933c9c5d},
      {"settings: orientation fields", 0x1f3b13fecf315e24},
      {"settings: local mean binarisation", 0x61ca78eadd9e961c},
      {"settings: gap filling", 0x3e8ac99246e15555},
      {"settings: bridging", 0x0a136a34996da6c2},
      {"extraction: profile", 0x9c9478d7645c412f},
      {"extraction: 1000 dpi", 0xb56d3bb3e17bc9c4},
      {"extraction: local mean binarisation", 0xa3f27550ecbb583b},
      {"extraction: wide windows", 0x4ad306ef3a9325a6},
      {"extraction: narrow windows", 0x17a50a34355fcf4f},
      {"image quality", 0x9fec3c3e1cb1e717},
  };
  ExpectPinned(found, pinned);
}

// The status goes in first, so refused pairs are pinned too; their other fields are whatever
// MatchFeatures leaves in a new MatchResult. The index pairs are added in the order the matcher
// lists them, so a mere reordering also changes the digest.
void AddMatch(Digest& d, std::span<const uint8_t> t1, std::span<const uint8_t> t2, AlgoContext& context) {
  MatchResult result;
  d.Add(MatchFeatures(t1, t2, &result, &context));
  d.Add(result.score).Add(result.rotation).Add(result.dx).Add(result.dy).Add(result.pairCount);
  for (int32_t i = 0; i < result.pairCount; ++i) d.Add(result.firstIndex[i]).Add(result.secondIndex[i]);
}

// Generated minutia sets, each with an impression of it in the benchmark's poses.
std::vector<std::vector<uint8_t>> GeneratedTemplates() {
  std::vector<std::vector<uint8_t>> list;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    fpgen::MinutiaSetOptions options;
    // Gives 27, 34, 41 and so on up to 76 minutiae for seed 8, all below the 90 that a packed
    // block can take.
    options.count = 20 + static_cast<int32_t>(seed * 7 % 60);
    const ParsedFeatures master = fpgen::GenerateMinutiaSet(seed, options);
    // A master and its impression stand next to each other, so the 16 templates hold eight related
    // pairs among many unrelated ones.
    list.push_back(Pack(master));
    list.push_back(Pack(fpgen::MakeMinutiaImpression(master, fpgen::EverydayPose(seed), seed).features));
  }
  return list;
}

// Every ordered pair of the extracted and of the generated templates on one
// context each (so the matcher meets each template many times), with the
// profile and with every stage run; the merges of three impressions.
TEST_P(GoldenDigestTest, MatchingAndMergingKeepEveryResult) {
  // Extracted at the vector level under test. A fault in the extraction therefore changes the
  // extracted and merge digests here as well, while the generated ones, which use no image, still
  // match and show that the matcher is unchanged.
  std::vector<std::vector<uint8_t>> extracted;
  const AlgoContext profile;
  for (const Impression& impression : Impressions())
    extracted.push_back(Extract(impression.image, 500, profile).features);
  std::vector<std::vector<uint8_t>> generated = GeneratedTemplates();

  std::vector<Pinned> found;
  for (bool every_stage : {false, true}) {
    // One context lasts for both template sets, so what the matcher keeps in it from earlier pairs
    // is part of what is tested. The order of the pairs must stay as it is for the same reason.
    ContextPtr context = NewContext();
    if (every_stage) {
      // Lowers the reject level to zero and stretches the rematch range from 0 to 1048576, so that
      // weak and strong pairs alike go through the later stages.
      context->earlyRejectLevel = 0;
      context->rematchLow = 0;
      context->rematchHigh = 1 << 20;
    }
    for (const auto* templates : {&extracted, &generated}) {
      Digest d;
      for (const auto& t1 : *templates) {
        for (const auto& t2 : *templates) AddMatch(d, t1, t2, *context);
      }
      // Comparing addresses is enough to tell which of the two lists the loop is on.
      const bool from_images = templates == &extracted;
      found.push_back({every_stage ? (from_images ? "extracted, every stage" : "generated, every stage")
                                   : (from_images ? "extracted, profile" : "generated, profile"),
                       d.value()});
    }
  }

  // Merging gets a context of its own, so its digest does not depend on the matches before.
  ContextPtr context = NewContext();
  Digest merges;
  // Impressions 0..2 are the loop's, 4..6 the whorl's.
  for (size_t first : {size_t{0}, size_t{4}}) {
    // The first two orders use the same three templates, since the result may depend on which
    // comes first. The third shifts by one: from 0 it takes in the tall loop impression at 3, the
    // same finger, but from 4 it reaches 7, an arch, and so pins a merge with a foreign finger.
    for (const auto& order : {std::array{0, 1, 2}, std::array{2, 0, 1}, std::array{1, 2, 3}}) {
      std::vector<uint8_t> out(512, 0);
      int32_t length = 0;
      merges.Add(MergeTemplates(extracted[first + order[0]], extracted[first + order[1]], extracted[first + order[2]],
                                out, &length, context.get()));
      // The length is digested as returned, and clamped only where it sizes the span, so a bad
      // value cannot make the span run past the buffer.
      merges.Add(length).Add(std::span<const uint8_t>(out.data(), static_cast<size_t>(std::clamp(length, 0, 512))));
    }
  }
  found.push_back({"merges", merges.value()});
  const std::vector<Pinned> pinned = {
      {"extracted, profile", 0x66a5d052484c601e},
      {"generated, profile", 0x62720f2f41f72bd7},
      {"extracted, every stage", 0xe2b2b97bc8f5210e},
      {"generated, every stage", 0xe815f0260fbc0331},
      {"merges", 0x0d98e61717569d93},
  };
  ExpectPinned(found, pinned);
}

}  // namespace
}  // namespace qz::fpalgo
