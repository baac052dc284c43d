// A pad pulled out mid-session and put back, and a session that did not
// open: what the window does and what the program's log says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "signing/common/app_log.h"
#include "signing/common/base64.h"
#include "signing/ink/sign_data.h"
#include "signing/window/tests/fake_tablet.h"
#include "signing/window/tests/sign_window_fixture.h"
#include "testing/scoped_env.h"

namespace qz::window {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = tablet::OpenFailure::Kind;

constexpr char kSigningTitle[] = "书写完毕后点“确定”！";

class PadReplugTest : public SignWindowTest {
 protected:
  PadReplugTest() {
    // The tries to take the pad back are paced on the test's clock.
    window_.reset();
    deps_.clock = &clock_;
    window_ = std::make_unique<SignWindow>(deps_);
  }

  // The texts of the program's log, each line without its time stamp.
  std::vector<std::string> LogTexts() {
    std::istringstream log(qz::testing::ReadWholeFile(*signing::AppLogPath()));
    std::vector<std::string> texts;
    for (std::string line; std::getline(log, line);) {
      const size_t space = line.find(' ');
      texts.push_back(space == std::string::npos ? std::string() : line.substr(space + 1));
    }
    return texts;
  }

  bool TitleIs(const std::string& title) {
    return WaitFor([&] { return window_->CurrentPaintInfo().title == title; });
  }
  size_t Tries() { return tablet_.ReopenedProducts().size(); }
  // Waits until the pen reader has read some more times.
  bool ReadsGoOn() {
    const int reads = tablet_.reads;
    return WaitFor([&] { return tablet_.reads > reads + 20; });
  }

  qz::testing::TempStateHome state_;
};

// A bumped cable: the stroke in progress ends where it got to and the title
// says the pad is away; once it is back, the session's model opens again
// with the session's texts and the session goes on taking ink. The confirmed
// image and sign data hold the ink from before the pull and after it.
TEST_F(PadReplugTest, APadPutBackGoesOnTakingInkAndKeepsTheInkBefore) {
  tablet_.product_id = kDisplayPadProductId;
  OpenArea600x400();
  Set([](session::RequestParams& p) {
    p.nImageType = 3;
    p.setText.highest_index = 0;
    p.setText.items[0] = {5, 6, u"请签名"};
  });
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  ASSERT_EQ(tablet_.Texts().size(), 1u);
  tablet_.Push({Pen(DevX(100), DevY(100), 400), Pen(DevX(300), DevY(100), 400)});  // the pen still down
  tablet_.Pull();
  ASSERT_TRUE(TitleIs(kPadAwayTitle));
  EXPECT_THAT(window_->StrokeTraceValues(), ElementsAre(100, 100, 300, 100, 300, 100, -1, 0));

  tablet_.PutBack();
  clock_.AdvanceMs(PadReconnect::kTryIntervalMs);
  ASSERT_TRUE(TitleIs(kSigningTitle));
  EXPECT_THAT(tablet_.ReopenedProducts(), ElementsAre(kDisplayPadProductId, kDisplayPadProductId));
  ASSERT_TRUE(WaitFor([&] { return tablet_.Texts().size() == 2; }));
  EXPECT_EQ(tablet_.Texts()[1], tablet_.Texts()[0]);

  tablet_.Push({Pen(DevX(100), DevY(300), 400), Pen(DevX(300), DevY(300), 400), Pen(DevX(300), DevY(300), 0),
                Key(tablet::kPadKeyOk)});
  ASSERT_TRUE(WaitFor([&] { return window_->IsSignConfirmed(); }));
  const imaging::Image picture =
      DecodeDataUrl(window_->GetSignImageDataUrl(params_.Snapshot()).value(), "data:image/png;base64,");
  EXPECT_GT(InkInBox(picture, 150, 95, 250, 105), 0) << "the ink before the pull";
  EXPECT_GT(InkInBox(picture, 150, 295, 250, 305), 0) << "the ink after it";
  EXPECT_EQ(InkInBox(picture, 0, 120, 600, 280), 0);
  const std::optional<ink::ParsedSignData> data =
      ink::ParseSignData(signing::Base64DecodeString(window_->GetSignDataBase64()));
  ASSERT_TRUE(data);
  std::vector<uint8_t> strokes;  // the down and up records, in order
  for (const ink::tagPenPoint& record : data->records) {
    if (ink::IsType(record, ink::PenPointType::kDown) || ink::IsType(record, ink::PenPointType::kUp)) {
      strokes.push_back(record.type);
    }
  }
  const uint8_t down = ink::TypeByte(ink::PenPointType::kDown);
  const uint8_t up = ink::TypeByte(ink::PenPointType::kUp);
  EXPECT_THAT(strokes, ElementsAre(down, up, down, up));

  const std::vector<std::string> log = LogTexts();
  EXPECT_THAT(log, Contains("tablet 5B14 gone mid-session: taken back when it is plugged in again"));
  EXPECT_THAT(log, Contains("tablet opened again"));
}

// While the pad is away it is asked for a few times a second, not at every
// read. One that is back but cannot be opened says why in the log, once,
// and in the title; one that opened but did not answer sign mode is not
// asked again until it is pulled out once more.
TEST_F(PadReplugTest, TriesArePacedAndAPadThatCannotBeOpenedAgainSaysWhyOnce) {
  OpenArea600x400();
  ASSERT_EQ(window_->InitializeSignSession(), 0);
  tablet_.Pull();
  ASSERT_TRUE(TitleIs(kPadAwayTitle));
  ASSERT_TRUE(ReadsGoOn());
  EXPECT_EQ(Tries(), 1u);
  clock_.AdvanceMs(PadReconnect::kTryIntervalMs - 1);
  ASSERT_TRUE(ReadsGoOn());
  EXPECT_EQ(Tries(), 1u);
  clock_.AdvanceMs(1);
  ASSERT_TRUE(WaitFor([&] { return Tries() == 2; }));

  tablet_.PutBack(tablet::kTabletNoDevice, {Kind::kNotOpened, EACCES, "no access to /dev/hidraw7: the rule"});
  for (size_t tries = 3; tries <= 5; ++tries) {
    clock_.AdvanceMs(PadReconnect::kTryIntervalMs);
    ASSERT_TRUE(WaitFor([&] { return Tries() == tries; }));
  }
  EXPECT_TRUE(TitleIs(kPadNotReopenedTitle));
  const std::vector<std::string> log = LogTexts();
  EXPECT_EQ(std::count(log.begin(), log.end(), "tablet not opened again: no access to /dev/hidraw7: the rule"), 1);

  tablet_.PutBack(tablet::kTabletNoAcknowledgement, {Kind::kNoAnswer, 0, "no answer"});
  clock_.AdvanceMs(PadReconnect::kTryIntervalMs);
  ASSERT_TRUE(WaitFor([&] { return Tries() == 6; }));
  clock_.AdvanceMs(10 * PadReconnect::kTryIntervalMs);
  ASSERT_TRUE(ReadsGoOn());
  EXPECT_EQ(Tries(), 6u);
  EXPECT_EQ(window_->CurrentPaintInfo().title, kPadNotReopenedTitle);
  EXPECT_THAT(LogTexts(), Contains("tablet not opened again: no answer"));
  window_->OnBnClickedBtnClo();
  EXPECT_EQ(window_->CurrentPaintInfo().title, kSigningTitle);
}

// A session that does not open says why in the program's log, beside the
// lines it always wrote.
TEST_F(PadReplugTest, AFailedOpenSaysWhyInTheProgramsLog) {
  tablet_.absent = 1;
  tablet_.usb_devices_seen = 7;
  EXPECT_EQ(window_->InitializeSignSession(), -1);
  EXPECT_THAT(LogTexts(), Contains("QZInit: no supported tablet found (7 USB devices looked at)"));

  tablet_.absent = 0;
  tablet_.open_result = tablet::kTabletNoDevice;
  tablet_.open_failure = {Kind::kNotOpened, EACCES, "no access to /dev/hidraw3: the rule"};
  EXPECT_EQ(window_->InitializeSignSession(), -3);
  const std::vector<std::string> log = LogTexts();
  const auto fail = std::find(log.begin(), log.end(), "QZInit fail");
  ASSERT_NE(fail, log.end());
  ASSERT_NE(fail + 1, log.end());
  EXPECT_EQ(fail[1], "QZInit: tablet not opened: no access to /dev/hidraw3: the rule");
}

}  // namespace
}  // namespace qz::window
