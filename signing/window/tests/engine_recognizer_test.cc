#include "signing/window/engine_recognizer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "signing/common/app_log.h"
#include "testing/recog_image/recog_image.h"
#include "testing/recog_image/sample_image.h"
#include "testing/scoped_env.h"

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

  fs::path WriteImage(const std::vector<uint8_t>& bytes, const fs::path& folder = {}) {
    fs::create_directories(dir_ / folder);
    const fs::path path = dir_ / folder / kRecognitionDataName;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  // The lines of the application log that hold `text`.
  static int LogLinesWith(const std::string& text) {
    std::istringstream log(qz::testing::ReadWholeFile(*signing::AppLogPath()));
    int count = 0;
    for (std::string line; std::getline(log, line);) count += line.find(text) != std::string::npos;
    return count;
  }

  qz::testing::TempStateHome state_home_;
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

// A damaged copy in the first place (the working folder) does not switch
// recognition off: the engine refuses it, the next place's image is attached,
// and the log says once which file was refused and why, however many sessions
// follow.
TEST_F(EngineRecognizerTest, AnImageTheEngineRefusesIsPassedOverAndLoggedOnce) {
  const std::vector<uint8_t> image = recog_image::SampleLineImage();
  ASSERT_GT(image.size(), 1000u);
  const fs::path truncated = WriteImage({image.begin(), image.begin() + 1000});
  const fs::path shared = WriteImage(image, "share");
  const std::string refusal = truncated.string() + " (1000 bytes) refused";
  const std::u16string line = u"\u4E2D\u5C71";

  EngineRecognizer recognizer({truncated, shared});
  for (int session = 1; session <= 2; ++session) {
    recognizer.StartSession();
    ASSERT_TRUE(recognizer.Recognize(recog_image::WriteLine(line))) << "session " << session;
    const auto candidates = recognizer.FetchCandidates(10);
    ASSERT_TRUE(candidates && !candidates->empty()) << "session " << session;
    EXPECT_EQ((*candidates)[0], line) << "session " << session;
  }
  EXPECT_EQ(LogLinesWith(refusal), 1);
  EXPECT_EQ(LogLinesWith("truncated"), 1) << "the line says why";

  // With nothing else to fall back on, each session looks again but says it once.
  EngineRecognizer alone({truncated});
  for (int session = 1; session <= 3; ++session) {
    alone.StartSession();
    EXPECT_EQ(alone.context().image, nullptr);
  }
  EXPECT_EQ(LogLinesWith(refusal), 2) << "one line for each recognizer";
}

}  // namespace
}  // namespace qz::window
