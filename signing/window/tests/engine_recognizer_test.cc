#include "signing/window/engine_recognizer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/recog_image/recog_image.h"

namespace qz::window {
namespace {

namespace fs = std::filesystem;

// One short stroke, then the end of the trace.
const std::vector<int16_t> kTrace = {10, 10, 20, 12, 30, 15, -1, 0, -1, -1};

class EngineRecognizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qz_engine_recognizer_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path WriteImage(const std::vector<uint8_t>& bytes) {
    const fs::path path = dir_ / kRecognitionDataName;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  fs::path dir_;
};

TEST_F(EngineRecognizerTest, MissingOrUnusableDataLeavesNoImageAndNoCandidates) {
  for (const fs::path& path : {dir_ / "absent.bin", WriteImage({1, 2, 3, 4, 5, 6, 7, 8})}) {
    EngineRecognizer recognizer({path});
    recognizer.StartSession();
    EXPECT_EQ(recognizer.context().image, nullptr) << path;
    const bool recognized = recognizer.Recognize(kTrace);
    const auto candidates = recognizer.FetchCandidates(10);
    EXPECT_TRUE(!recognized || !candidates || candidates->empty()) << path;
  }
}

TEST_F(EngineRecognizerTest, AValidImageFoundOnTheSecondPathIsAttachedForLineRecognition) {
  const fs::path image = WriteImage(recog_image::DataImageBuilder::Chinese().Build());
  EngineRecognizer recognizer({dir_ / "absent.bin", image});
  recognizer.StartSession();
  const recog::RecogContext& context = recognizer.context();
  EXPECT_NE(context.image, nullptr);
  EXPECT_NE(context.character_model, 0u);
  EXPECT_EQ(context.language, 1u);
  EXPECT_EQ(context.mode, uint32_t{recog::kRecogModeLine});
  EXPECT_EQ(context.range_flags, 15u);
  EXPECT_EQ(recog::RecogCheckContext(&context), 0);
  EXPECT_TRUE(recognizer.Recognize(kTrace));
  EXPECT_TRUE(recognizer.FetchCandidates(10).has_value());
}

}  // namespace
}  // namespace qz::window
