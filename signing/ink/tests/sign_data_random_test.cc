// Seeded random sign data, plain and mutated, through everything a replay
// session can do with it: load, export every kind, replay, rescale. Run under
// AddressSanitizer and UndefinedBehaviorSanitizer it shows that hostile data
// is refused or bounded.
#include <gtest/gtest.h>

#include <random>

#include "imaging/cairo_canvas.h"
#include "imaging/codec.h"
#include "signing/ink/ink_engine.h"
#include "signing/ink/sign_data.h"
#include "signing/ink/tests/ink_test_support.h"
#include "testing/mutator.h"

namespace qz::ink {
namespace {

// Draws a canvas of 1..160 by 1..120 and up to 299 records. At least about four in five types fall
// in 0..6, the rest are arbitrary bytes, and ordinary positions run up to 19 past the width and
// height.
std::vector<uint8_t> RandomSignData(std::mt19937& rng) {
  const auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const int width = 1 + below(160), height = 1 + below(120);
  const int levels[] = {1024, 2048, 4096, 1 + below(16384)};
  std::vector<tagPenPoint> records;
  const int count = below(300);
  for (int i = 0; i < count; ++i) {
    tagPenPoint p;
    p.type = static_cast<uint8_t>(below(10) < 8 ? below(7) : below(256));
    // One record in 3000 jumps far away, so even the longest data, 299 records, has no such jump
    // about nine times in ten.
    const bool far = below(3000) == 0;
    p.x = static_cast<uint16_t>(far ? 65535 - below(3) : below(width + 20));
    p.y = static_cast<uint16_t>(far ? below(65536) : below(height + 20));
    p.word = static_cast<uint16_t>(below(65536));
    records.push_back(p);
  }
  return EncodeSignData({levels[below(4)], below(16), width, height, 0}, records);
}

void Exercise(const std::vector<uint8_t>& data, std::mt19937& rng) {
  InkEngine engine;
  // Loading and parsing must agree: data the engine refuses has to be refused by the parser too.
  if (engine.LoadSignData(data) == 0) {
    EXPECT_FALSE(ParseSignData(data));
    return;
  }
  const PenEngine loaded = engine.MainSnapshot();
  // The header takes 20 bytes and a record 7, so the store cannot hold more points than the data
  // carried: 300 points need at least 2120 bytes.
  ASSERT_LE(20 + 7 * loaded.points.size(), data.size());
  for (const int kind : {0, 1, 2, 3, 4, 9}) {
    std::vector<uint8_t> file;
    if (engine.SaveImage(&file, static_cast<SignImageKind>(kind))) {
      const auto image = imaging::DecodeImage(file);
      ASSERT_TRUE(image) << kind;
      EXPECT_EQ(image->width(), loaded.canvas.width());
    }
  }
  auto surface = imaging::CairoCanvas::Create(loaded.canvas.width(), loaded.canvas.height());
  ASSERT_TRUE(surface);
  engine.Redraw(*surface, 0xFFFFFF, std::uniform_int_distribution<int>(-3, 5)(rng));
  std::uniform_int_distribution<int> side(-20, 300);
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> file;
    const imaging::Rect target{0, 0, side(rng), side(rng)};
    if (engine.SaveImageToRect(&file, SignImageKind::kPng, target)) {
      const auto image = imaging::DecodeImage(file);
      ASSERT_TRUE(image);
      // Sides run from -20 to 300, so empty and inverted targets occur; -20 and 0 both give a
      // picture 1 pixel wide, 300 gives 300.
      EXPECT_EQ(image->width(), std::clamp(target.width(), 1, 8192));
    }
    const PenEngine after = engine.MainSnapshot();
    // Scaling to a rectangle must leave the stored points and canvas as loaded, so the second
    // export starts from the same state as the first.
    ASSERT_EQ(after.points, loaded.points);
    ASSERT_EQ(after.canvas, loaded.canvas);
  }
  std::vector<uint8_t> saved;
  if (engine.SaveSignData(&saved)) {
    EXPECT_EQ(ParseSignData(saved)->records, loaded.points);
  }
}

class SignDataRandomTest : public StateDirTest {};

TEST_F(SignDataRandomTest, RandomAndMutatedSignDataIsLoadedOrRefusedAndReplaysSafely) {
  // The fixed seed makes these draws repeatable. Exercise draws from the same generator, so an
  // added or removed draw there changes the data of the later rounds.
  std::mt19937 rng(20261217);
  testing::Mutator mutator(4);
  for (int round = 0; round < 25; ++round) {
    const std::vector<uint8_t> data = RandomSignData(rng);
    Exercise(data, rng);
    Exercise(mutator.Mutate(data), rng);
    Exercise(mutator.RandomBytes(64), rng);
  }
}

}  // namespace
}  // namespace qz::ink
