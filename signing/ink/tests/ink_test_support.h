// Helpers shared by the ink engine's tests: a private state folder for the
// engine log, and shorthands for records and drawn lines.
#ifndef QZ_SIGNING_INK_TESTS_INK_TEST_SUPPORT_H_
#define QZ_SIGNING_INK_TESTS_INK_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "imaging/recording_canvas.h"
#include "signing/ink/ink_types.h"
#include "testing/scoped_env.h"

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
  qz::testing::TempStateHome state_home_;
  const std::filesystem::path root_ = state_home_.path();
};

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_TESTS_INK_TEST_SUPPORT_H_
