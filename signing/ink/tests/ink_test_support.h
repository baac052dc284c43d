// Helpers shared by the ink engine's tests: a private state folder for the
// engine log, and shorthands for records and drawn lines.
#ifndef QZ_SIGNING_INK_TESTS_INK_TEST_SUPPORT_H_
#define QZ_SIGNING_INK_TESTS_INK_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "imaging/recording_canvas.h"
#include "signing/ink/ink_types.h"

namespace qz::ink {

constexpr uint16_t Word(int level, int pressure) {
  return static_cast<uint16_t>(level << 12 | pressure);
}

inline std::vector<imaging::DrawLineCall> Lines(const imaging::RecordingCanvas& canvas) {
  std::vector<imaging::DrawLineCall> lines;
  for (const auto& call : canvas.calls())
    if (const auto* line = std::get_if<imaging::DrawLineCall>(&call)) lines.push_back(*line);
  return lines;
}

inline std::vector<uint8_t> Types(const std::vector<tagPenPoint>& points) {
  std::vector<uint8_t> types;
  for (const tagPenPoint& p : points) types.push_back(p.type);
  return types;
}

// Points the state folder (and so the engine log) at a fresh folder per test.
class StateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::temp_directory_path() / ("qz_ink_test_" + std::to_string(::getpid()) + "_" + info->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    ::setenv("XDG_STATE_HOME", root_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
};

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_TESTS_INK_TEST_SUPPORT_H_
