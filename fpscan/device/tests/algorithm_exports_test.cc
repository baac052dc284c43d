// The algorithm exports of the shared library through its C interface: their
// checks and codes, the records they take and give, and matching, merging and
// extraction on synthetic fingers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "fpscan/algo/algo_context.h"
#include "fpscan/algo/features.h"
#include "fpscan/device/lumfpscan_api.h"
#include "fpscan/device/raw_image.h"
#include "fpscan/device/template_record.h"
#include "fpscan/device/tests/test_images.h"
#include "testing/fpgen/impression.h"
#include "testing/fpgen/master_finger.h"
#include "testing/fpgen/minutia_sets.h"

namespace qz::fpscan {
namespace {

// CRC-8, polynomial 0xD5, bit by bit: an oracle apart from the library's table.
uint8_t BitwiseCrc8(std::span<const uint8_t> bytes) {
  uint8_t crc = 0;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0xD5 : crc << 1);
  }
  return crc;
}

bool Sealed(const TemplateRecord& record) {
  return record[511] == BitwiseCrc8(std::span<const uint8_t>(record.data(), 511));
}

// Makes an altered record acceptable again, so that a test can change a header byte without
// failing the checksum.
void Reseal(TemplateRecord& record) {
  record[511] = BitwiseCrc8(std::span<const uint8_t>(record.data(), 511));
}

// High byte first: 0x01 and 0xD4 give 256 + 212 = 468.
int32_t DeclaredLength(const TemplateRecord& record) {
  return record[41] << 8 | record[42];
}

// Header, length and padding of a record the library built.
void ExpectWellFormed(const TemplateRecord& record, uint8_t tag, uint8_t result) {
  EXPECT_TRUE(Sealed(record));
  const std::array<uint8_t, 7> magic = {'K', 'P', 'X', 0x01, 0x01, 0x20, 0x41};
  EXPECT_TRUE(std::equal(magic.begin(), magic.end(), record.begin()));
  EXPECT_EQ(record[7], tag);
  EXPECT_EQ(record[8], result);
  EXPECT_TRUE(std::all_of(record.begin() + 9, record.begin() + 39, [](uint8_t b) { return b == 0xFF; }));
  const int32_t length = DeclaredLength(record);
  // BuildTemplateRecord's index arithmetic puts five-byte entries after the first 7 bytes of the
  // data, so a length of 7 would leave no room for one.
  EXPECT_GT(length, 7);
  EXPECT_LE(length, 468);
  EXPECT_EQ(record[39], record[43 + 5]) << "the minutia count's low byte";
  // The range is empty at the greatest length, as 43 + 468 = 511.
  EXPECT_TRUE(std::all_of(record.begin() + 43 + length, record.begin() + 511, [](uint8_t b) { return b == 0; }));
}

// Builds a record straight from features, with no image and no library handle. The packing context
// is a local one, apart from the context the exports are tested with.
TemplateRecord RecordOf(const fpalgo::ParsedFeatures& features, uint8_t tag, uint8_t result) {
  const fpalgo::AlgoContext context;
  std::array<uint8_t, kFeatureDataMaxSize> data{};
  const int32_t length = fpalgo::PackFeatures(features, data, context);
  TemplateRecord record{};
  BuildTemplateRecord(data, tag, result, static_cast<size_t>(length), BuildCrc8Table(), record.data());
  return record;
}

// The seed stands for the finger: the tests use different seeds for strangers, and ImpressionOf on
// one set for further prints of the same finger.
fpalgo::ParsedFeatures MasterSet(uint64_t seed) {
  fpgen::MinutiaSetOptions options;
  options.count = 40;
  options.minSpacing = 20;
  return fpgen::GenerateMinutiaSet(seed, options);
}

// Another impression of `master`: turned, shifted, jittered, a few minutiae
// lost and a few added.
fpalgo::ParsedFeatures ImpressionOf(const fpalgo::ParsedFeatures& master, uint64_t seed, int32_t rotation) {
  fpgen::MinutiaTransform t;
  t.rotation = rotation;
  t.dx = 7;
  t.dy = -5;
  t.jitter = 1.0;
  t.directionJitter = 2;
  t.dropPercent = 10;
  t.spurious = 3;
  t.width = t.height = 600;
  return fpgen::MakeMinutiaImpression(master, t, seed).features;
}

// Gives each test one initialised context with the library's flag up. Teardown ignores the code of
// the free, because some tests have already freed the context or lowered the flag, and the free
// then returns -220.
class AlgorithmExports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LUMFPSCAN_KeldaInit(&context_), 0);
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override { LUMFPSCAN_KeldaFree(context_); }

  // The score Verify gives at `level`, and its result in `result`.
  int32_t Score(const TemplateRecord& a, const TemplateRecord& b, int32_t level, int32_t* result) {
    // Stands for "not written". Verify leaves the score alone when it refuses the arguments or the
    // flag is down, and the tests recognise that by this value.
    int32_t score = INT_MIN;
    *result = LUMFPSCAN_Verify(context_, level, a.data(), b.data(), &score);
    return score;
  }

  void* context_ = nullptr;
};

// Runs one table of calls with the flag up and again after the free, so each row shows which check
// comes first. Bad arguments to extract, merge and verify give -900 both times, so they are
// checked before the flag. Freeing null gives -900 and then -220, so there the flag is checked
// first.
TEST_F(AlgorithmExports, ChecksArgumentsBeforeStateInAFixedOrder) {
  const TemplateRecord t = RecordOf(MasterSet(1), 1, 0);
  TemplateRecord out{};
  int32_t score = 0;
  struct Case {
    std::string name;
    std::function<int32_t()> call;
    int32_t ready;      // while a context is initialised
    int32_t not_ready;  // after it was freed
  };
  // The lambdas read context_ when called, so the second pass hands in the freed handle, which the
  // flag must stop before it is used. Only the last two rows have valid arguments. Levels 1 to 5
  // are in range, with 0, 6 and INT_MIN outside it.
  const std::vector<Case> cases = {
      {"free null", [&] { return LUMFPSCAN_KeldaFree(nullptr); }, -900, -220},
      {"extract null handle", [&] { return LUMFPSCAN_FeatureExtract(nullptr, 0, out.data()); }, -900, -900},
      {"extract null record", [&] { return LUMFPSCAN_FeatureExtract(context_, 0, nullptr); }, -900, -900},
      {"merge null handle",
       [&] { return LUMFPSCAN_TemplateGeneralize(nullptr, t.data(), t.data(), t.data(), out.data()); }, -900, -900},
      {"merge null t1", [&] { return LUMFPSCAN_TemplateGeneralize(context_, nullptr, t.data(), t.data(), out.data()); },
       -900, -900},
      {"merge null t2", [&] { return LUMFPSCAN_TemplateGeneralize(context_, t.data(), nullptr, t.data(), out.data()); },
       -900, -900},
      {"merge null t3", [&] { return LUMFPSCAN_TemplateGeneralize(context_, t.data(), t.data(), nullptr, out.data()); },
       -900, -900},
      {"merge null out", [&] { return LUMFPSCAN_TemplateGeneralize(context_, t.data(), t.data(), t.data(), nullptr); },
       -900, -900},
      {"verify null handle", [&] { return LUMFPSCAN_Verify(nullptr, 3, t.data(), t.data(), &score); }, -900, -900},
      {"verify null t1", [&] { return LUMFPSCAN_Verify(context_, 3, nullptr, t.data(), &score); }, -900, -900},
      {"verify null t2", [&] { return LUMFPSCAN_Verify(context_, 3, t.data(), nullptr, &score); }, -900, -900},
      {"verify null score", [&] { return LUMFPSCAN_Verify(context_, 3, t.data(), t.data(), nullptr); }, -900, -900},
      {"verify level 0", [&] { return LUMFPSCAN_Verify(context_, 0, t.data(), t.data(), &score); }, -900, -900},
      {"verify level 6", [&] { return LUMFPSCAN_Verify(context_, 6, t.data(), t.data(), &score); }, -900, -900},
      {"verify level min", [&] { return LUMFPSCAN_Verify(context_, INT_MIN, t.data(), t.data(), &score); }, -900, -900},
      {"verify level 5", [&] { return LUMFPSCAN_Verify(context_, 5, t.data(), t.data(), &score); }, 0, -220},
      {"merge", [&] { return LUMFPSCAN_TemplateGeneralize(context_, t.data(), t.data(), t.data(), out.data()); }, 0,
       -220},
  };
  // The refused free of null comes first and must leave the flag up, or the valid calls at the end
  // of the table would give -220 instead of 0.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.ready) << c.name;
  ASSERT_EQ(LUMFPSCAN_KeldaFree(context_), 0);
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.not_ready) << c.name << " after free";
  // A second free of the same handle is stopped by the flag and so never reaches the released
  // context.
  EXPECT_EQ(LUMFPSCAN_KeldaFree(context_), -220);
  EXPECT_EQ(LUMFPSCAN_FeatureExtract(context_, 0, out.data()), -220);
}

// Init raises a single flag and a successful free lowers it, whichever context is involved. The
// test frees the first of two contexts, finds the second refused, and then raises the flag with a
// third.
TEST_F(AlgorithmExports, OneFlagForAllContexts) {
  const TemplateRecord t = RecordOf(MasterSet(2), 1, 0);
  void* second = nullptr;
  ASSERT_EQ(LUMFPSCAN_KeldaInit(&second), 0);
  ASSERT_EQ(LUMFPSCAN_KeldaFree(context_), 0);
  // The first handle is gone, so the fixture must hold the live one from here on.
  context_ = second;
  int32_t result = 0;
  EXPECT_EQ(Score(t, t, 1, &result), INT_MIN);
  EXPECT_EQ(result, -220) << "the second context is still live, but the flag is down";
  TemplateRecord out{};
  EXPECT_EQ(LUMFPSCAN_FeatureExtract(context_, 0, out.data()), -220);
  EXPECT_EQ(LUMFPSCAN_TemplateGeneralize(context_, t.data(), t.data(), t.data(), out.data()), -220);
  // This refused free must not release the context, since it has to match again once the flag is
  // up.
  EXPECT_EQ(LUMFPSCAN_KeldaFree(context_), -220);

  void* third = nullptr;
  ASSERT_EQ(LUMFPSCAN_KeldaInit(&third), 0);
  // 95 is the bar of level 5, 12 * 5 + 35, and a score must be above it to pass.
  EXPECT_GT(Score(t, t, 5, &result), 95);
  EXPECT_EQ(result, 0) << "the second context works again once the flag is up";
  EXPECT_EQ(LUMFPSCAN_KeldaFree(third), 0);
}

// A non-null pointer that is no context passes the null check but must be neither read as one nor
// written to. Each export answers with its own failure code, the one it also gives for a poor
// score (-230), a rejected image (-221) or a merge that fails (-222).
TEST_F(AlgorithmExports, HandlesTheAlgorithmDidNotMakeAreRefusedNotUsed) {
  const TemplateRecord t = RecordOf(MasterSet(2), 1, 0);
  std::array<uint8_t, 4096> foreign{};
  TemplateRecord out;
  // The filler makes it visible that the failed extraction clears the whole record.
  out.fill(0xAB);
  int32_t score = 0;
  EXPECT_EQ(LUMFPSCAN_Verify(foreign.data(), 1, t.data(), t.data(), &score), -230);
  // Unlike a refusal for bad arguments, this failure does write the score, so a caller can tell it
  // from an ordinary mismatch with the same -230.
  EXPECT_EQ(score, fpalgo::kAlgoNoContext);
  EXPECT_EQ(LUMFPSCAN_FeatureExtract(foreign.data(), 0, out.data()), -221);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(LUMFPSCAN_TemplateGeneralize(foreign.data(), t.data(), t.data(), t.data(), out.data()), -222);
  // Still all zero, so none of the three calls wrote through the handle.
  EXPECT_TRUE(std::all_of(foreign.begin(), foreign.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(LUMFPSCAN_KeldaFree(foreign.data()), 0) << "frees nothing, lowers the flag";
  EXPECT_EQ(LUMFPSCAN_Verify(context_, 1, t.data(), t.data(), &score), -220);
  void* raises_the_flag = nullptr;
  // Init raises the flag for earlier contexts too, so the fixture's own context can be tried again
  // below.
  ASSERT_EQ(LUMFPSCAN_KeldaInit(&raises_the_flag), 0);
  EXPECT_EQ(LUMFPSCAN_Verify(context_, 5, t.data(), t.data(), &score), 0) << "the real context was kept";
}

// A level passes when the score is above 12 * level + 35, which runs from 47 at level 1 to 95 at
// level 5. A genuine score above 95 therefore passes all five levels, and an impostor score of 47
// or less fails all five.
TEST_F(AlgorithmExports, VerifyGradesTheMatcherScoreByLevel) {
  const fpalgo::ParsedFeatures master = MasterSet(3);
  const TemplateRecord enrolled = RecordOf(master, 1, 0);
  const TemplateRecord genuine = RecordOf(ImpressionOf(master, 4, 8), 2, 0);
  const TemplateRecord impostor = RecordOf(MasterSet(5), 3, 0);
  int32_t result = 0;
  const int32_t genuine_score = Score(enrolled, genuine, 1, &result);
  const int32_t impostor_score = Score(enrolled, impostor, 1, &result);
  EXPECT_GT(genuine_score, 95);
  EXPECT_LE(impostor_score, 47);
  for (const int32_t score : {genuine_score, impostor_score}) {
    // The score can serve as the key because the expectations above keep the two values apart.
    const TemplateRecord& other = score == genuine_score ? genuine : impostor;
    for (int32_t level = 1; level <= 5; ++level) {
      // The level moves only the bar, so the score itself must stay the same throughout.
      EXPECT_EQ(Score(enrolled, other, level, &result), score) << level;
      EXPECT_EQ(result, score > 12 * level + 35 ? 0 : -230) << "level " << level << ", score " << score;
    }
  }
}

TEST_F(AlgorithmExports, VerifyRefusesRecordsWhoseCrcDoesNotHold) {
  const TemplateRecord good = RecordOf(MasterSet(6), 1, 0);
  int32_t result = 0;
  // Covers the first header byte, the first data byte, one inside the data, the last byte under
  // the checksum and the checksum itself. One flipped bit always changes a CRC, so each of these
  // must be noticed, whichever of the two arguments holds the bad record.
  for (const size_t byte : {size_t{0}, size_t{43}, size_t{300}, size_t{510}, size_t{511}}) {
    TemplateRecord bad = good;
    bad[byte] ^= 0x10;
    EXPECT_EQ(Score(bad, good, 3, &result), INT_MIN) << "score untouched, byte " << byte;
    EXPECT_EQ(result, -900) << byte;
    EXPECT_EQ(Score(good, bad, 3, &result), INT_MIN) << byte;
    EXPECT_EQ(result, -900) << byte;
  }
  TemplateRecord other_magic = good;
  other_magic[0] = 'Q';
  // Without a new seal the record would be refused for its checksum, and the test would say
  // nothing about the changed header.
  Reseal(other_magic);
  EXPECT_GT(Score(other_magic, good, 5, &result), 95) << "the CRC alone decides";
  EXPECT_EQ(result, 0);
}

TEST_F(AlgorithmExports, GeneralizeMergesThreeImpressionsIntoOneSealedRecord) {
  const fpalgo::ParsedFeatures master = MasterSet(7);
  // Tag 4 and result 9 differ on purpose, so that the merged tag shows which of the two bytes is
  // carried over.
  const TemplateRecord t1 = RecordOf(ImpressionOf(master, 8, 0), 4, 9);
  const TemplateRecord t2 = RecordOf(ImpressionOf(master, 9, 6), 5, 0);
  const TemplateRecord t3 = RecordOf(ImpressionOf(master, 10, -5), 6, 0);
  TemplateRecord merged;
  merged.fill(0xAB);
  ASSERT_EQ(LUMFPSCAN_TemplateGeneralize(context_, t1.data(), t2.data(), t3.data(), merged.data()), 0);
  ExpectWellFormed(merged, 9, 255);  // the tag is byte 8 of the first input

  int32_t result = 0;
  // A fourth impression, not among the inputs, must pass even the strictest level, while a
  // stranger below must fail even the loosest.
  EXPECT_GT(Score(merged, RecordOf(ImpressionOf(master, 11, 4), 7, 0), 5, &result), 95);
  EXPECT_EQ(result, 0);
  Score(merged, RecordOf(MasterSet(12), 7, 0), 1, &result);
  EXPECT_EQ(result, -230);
}

// The output may share memory with any input. As the merge also clears its output on failure, it
// must have taken what it needs from the inputs before it touches the output. Comparing whole
// records with the one written apart would reveal any input lost too early.
TEST_F(AlgorithmExports, GeneralizeIntoOneOfItsOwnInputs) {
  const fpalgo::ParsedFeatures master = MasterSet(21);
  const std::array<TemplateRecord, 3> inputs = {RecordOf(ImpressionOf(master, 22, 0), 4, 9),
                                                RecordOf(ImpressionOf(master, 23, 5), 5, 0),
                                                RecordOf(ImpressionOf(master, 24, -4), 6, 0)};
  TemplateRecord apart{};
  ASSERT_EQ(LUMFPSCAN_TemplateGeneralize(context_, inputs[0].data(), inputs[1].data(), inputs[2].data(), apart.data()),
            0);
  for (size_t aliased = 0; aliased < 3; ++aliased) {
    // A fresh copy each round, since the call overwrites one of its inputs.
    std::array<TemplateRecord, 3> records = inputs;
    EXPECT_EQ(LUMFPSCAN_TemplateGeneralize(context_, records[0].data(), records[1].data(), records[2].data(),
                                           records[aliased].data()),
              0)
        << "output over input " << aliased + 1;
    EXPECT_EQ(records[aliased], apart) << "output over input " << aliased + 1;
  }
}

// Covers a merge that fails on a finger that does not belong (-222) and one refused for a broken
// checksum (-900). Both must clear the output, unlike Verify, which leaves the score untouched
// when a checksum is wrong.
TEST_F(AlgorithmExports, GeneralizeFailuresLeaveTheOutputZero) {
  const fpalgo::ParsedFeatures master = MasterSet(13);
  const TemplateRecord t1 = RecordOf(master, 1, 0);
  const TemplateRecord t2 = RecordOf(ImpressionOf(master, 14, 3), 1, 0);
  const TemplateRecord stranger = RecordOf(MasterSet(15), 1, 0);
  TemplateRecord broken = t2;
  broken[200] ^= 1;
  const auto all_zero = [](const TemplateRecord& r) {
    return std::all_of(r.begin(), r.end(), [](uint8_t b) { return b == 0; });
  };
  TemplateRecord out;
  out.fill(0xAB);
  EXPECT_EQ(LUMFPSCAN_TemplateGeneralize(context_, t1.data(), t2.data(), stranger.data(), out.data()), -222);
  EXPECT_TRUE(all_zero(out));
  // Filled again because the first failure left zeros, which would hide a second call that wrote
  // nothing.
  out.fill(0xAB);
  EXPECT_EQ(LUMFPSCAN_TemplateGeneralize(context_, t1.data(), t2.data(), broken.data(), out.data()), -900);
  EXPECT_TRUE(all_zero(out));
}

// A virtual scanner over a folder of synthetic finger images, opened through
// the exports; each capture takes the next image by file name.
class ScannerImages : public AlgorithmExports {
 protected:
  void SetUp() override {
    AlgorithmExports::SetUp();
    // The scanner bus reads this variable on each call, so it must be set before Open and stay set
    // while the device is being looked up.
    ASSERT_EQ(setenv("LUMFPSCAN_VIRTUAL", folder_.path().c_str(), 1), 0);
  }
  // Undoes the setup in reverse: the device is closed before the device layer is freed, and the
  // variable goes after both, so that later tests in this process do not meet the virtual scanner.
  // device_ is still null in a test that never opened it.
  void TearDown() override {
    if (device_ != nullptr) LUMFPSCAN_CloseDevice(device_);
    LUMFPSCAN_DeviceFree();
    unsetenv("LUMFPSCAN_VIRTUAL");
    AlgorithmExports::TearDown();
  }

  static fpgen::GreyImage Impression(const fpgen::MasterFinger& finger, double rotation, double dx, uint64_t seed) {
    fpgen::ImpressionSpec plan;
    plan.transform.rotationDegrees = rotation;
    plan.transform.dx = dx;
    plan.distortion = 1.0;
    plan.noise = 6;
    plan.contactCut = 0.9;
    return fpgen::RenderImpression(finger, plan, seed);
  }
  // The name sets the place in the capture order, so "a.pgm" is captured before "b.pgm".
  void Add(const std::string& name, const std::vector<uint8_t>& raster) {
    testing::WriteFile(folder_.path() / name, testing::EncodePgm(raster));
  }
  void Open() {
    ASSERT_EQ(LUMFPSCAN_DeviceInit(), 0);
    ASSERT_EQ(LUMFPSCAN_OpenDevice(&device_, 0), 0);
  }
  // FeatureExtract takes no image argument: it works on the capture the library holds, so this
  // must run before an extraction. The returned copy serves only the quality check. A failure is
  // recorded with EXPECT, as ASSERT is limited to functions returning void.
  std::vector<uint8_t> Capture() {
    std::vector<uint8_t> raw(kRawImageSize);
    EXPECT_EQ(LUMFPSCAN_GetFPRawData(device_, 1, raw.data()), 0);
    return raw;
  }

  testing::TempFolder folder_;
  void* device_ = nullptr;
};

TEST_F(ScannerImages, ExtractedTemplatesMatchTheSameFingerOnly) {
  const fpgen::MasterFinger finger = fpgen::GrowMasterFinger({}, 21);
  const fpgen::MasterFinger other = fpgen::GrowMasterFinger({}, 22);
  Add("a.pgm", Impression(finger, 0, 0, 1).pixels);
  Add("b.pgm", Impression(finger, 7, 10, 2).pixels);
  Add("c.pgm", Impression(other, 0, 0, 3).pixels);
  Open();
  std::array<TemplateRecord, 3> records;
  // The passes take the files in name order, so records 0 and 1 come from one finger, the second
  // print turned and shifted, and record 2 from another.
  for (size_t i = 0; i < records.size(); ++i) {
    const std::vector<uint8_t> raw = Capture();
    int32_t quality = -1;
    EXPECT_EQ(LUMFPSCAN_ImgQuality(256, 288, raw.data(), &quality), 0);
    EXPECT_GT(quality, 50) << i;
    records[i].fill(0xAB);
    // Only the low byte of the number is kept as the tag: 0x1231 becomes 0x31.
    ASSERT_EQ(LUMFPSCAN_FeatureExtract(context_, 0x1230 + static_cast<int32_t>(i), records[i].data()), 0) << i;
    ExpectWellFormed(records[i], static_cast<uint8_t>(0x30 + i), 0);
    EXPECT_GE(records[i][39], 15) << "minutiae found in image " << i;
  }
  int32_t result = 0;
  // 71 is the bar of level 3, 12 * 3 + 35.
  EXPECT_GT(Score(records[0], records[1], 3, &result), 71);
  EXPECT_EQ(result, 0);
  Score(records[0], records[2], 1, &result);
  EXPECT_EQ(result, -230);
}

// There is no new capture between the two extractions. The first overwrites its input image, so
// the second may find features or fail with -221. It cannot repeat the first record either way,
// since a failure leaves zeros.
TEST_F(ScannerImages, ASecondExtractionWorksOnTheProcessedImage) {
  Add("a.pgm", Impression(fpgen::GrowMasterFinger({}, 23), 0, 0, 4).pixels);
  Open();
  Capture();
  TemplateRecord first, second;
  ASSERT_EQ(LUMFPSCAN_FeatureExtract(context_, 1, first.data()), 0);
  const int32_t again = LUMFPSCAN_FeatureExtract(context_, 1, second.data());
  EXPECT_TRUE(again == 0 || again == -221) << again;
  EXPECT_NE(first, second) << "the capture was replaced by the skeleton";
}

TEST_F(ScannerImages, ARejectedImageLeavesTheRecordZero) {
  // One even grey has no ridges. Its quality of 0 is a valid measurement, so that call succeeds,
  // whereas the extraction refuses the image and clears the record.
  Add("blank.pgm", std::vector<uint8_t>(kRawImageSize, 200));
  Open();
  const std::vector<uint8_t> raw = Capture();
  int32_t quality = -1;
  EXPECT_EQ(LUMFPSCAN_ImgQuality(256, 288, raw.data(), &quality), 0);
  EXPECT_EQ(quality, 0);
  TemplateRecord record;
  record.fill(0xAB);
  EXPECT_EQ(LUMFPSCAN_FeatureExtract(context_, 1, record.data()), -221);
  EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; }));
}

// Uses no fixture, so no context or device is set up here. The smallest side tried with success is
// 24, and a width of 23 is refused. The pair of negative sizes has the same product as 256 x 288,
// so a check of the product alone would let it through.
TEST(ImgQualityExport, NeedsNoStateAndRefusesImagesItCannotMeasure) {
  const std::vector<uint8_t> raw(kRawImageSize, 128);
  struct Case {
    int32_t width, height;
    const uint8_t* raw;
    bool with_quality;
    int32_t expected;
  };
  const Case cases[] = {
      {256, 288, raw.data(), true, 0},     {24, 24, raw.data(), true, 0},        {23, 288, raw.data(), true, -211},
      {256, 0, raw.data(), true, -211},    {-256, -288, raw.data(), true, -211}, {256, 288, nullptr, true, -211},
      {256, 288, raw.data(), false, -211},
  };
  for (const Case& c : cases) {
    // A value no measurement gives in these cases, so it shows that a refused call leaves the
    // output alone.
    int32_t quality = -7;
    EXPECT_EQ(LUMFPSCAN_ImgQuality(c.width, c.height, c.raw, c.with_quality ? &quality : nullptr), c.expected)
        << c.width << "x" << c.height;
    if (c.expected != 0) {
      EXPECT_EQ(quality, -7);
    }
  }
}

}  // namespace
}  // namespace qz::fpscan
