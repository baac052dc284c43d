// Fingerprint capture in the signing window: a scripted live-scan library, an
// image tool library of our own and a private folder for the picture files.
#include <dlfcn.h>
#include <sched.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "imaging/codec.h"
#include "signing/common/base64.h"
#include "signing/window/tests/sign_window_fixture.h"

namespace qz::window {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::StartsWith;

enum class ScanMode { kDeliver, kNothingWhileTimePasses, kNothingUntilStopped };

struct ScanScript {
  std::atomic<int> init_result{1};
  std::atomic<ScanMode> mode{ScanMode::kDeliver};
  std::atomic<int> inits{0}, closes{0}, reads{0};
  std::atomic<int> read_policy{-1};  // the scheduling policy of the capture thread
  base::ManualClock* clock = nullptr;
  std::vector<uint8_t> image;
};
ScanScript* g_scan = nullptr;

int ScanInit() {
  ++g_scan->inits;
  return g_scan->init_result;
}
int ScanClose() {
  ++g_scan->closes;
  return 1;
}
int ScanBegin(int channel) {
  return channel >= 1 ? 1 : 0;
}
int ScanRead(int, unsigned char* buffer) {
  ++g_scan->reads;
  g_scan->read_policy = sched_getscheduler(0);
  switch (g_scan->mode.load()) {
    case ScanMode::kDeliver:
      std::copy(g_scan->image.begin(), g_scan->image.end(), buffer);
      return 1;
    case ScanMode::kNothingWhileTimePasses:
      g_scan->clock->AdvanceMs(1000);
      return 0;
    case ScanMode::kNothingUntilStopped:
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 0;
  }
  return 0;
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The scanner's 8-bit BMP: white, a dark block in the middle, and dark pixels
// in the margins that the recolouring input must not keep (but the last file
// row, which stays as it is).
std::vector<uint8_t> ScannerBmp() {
  std::vector<uint8_t> bmp(kFingerBmpBytes, 255);
  bmp[0] = 'B';
  bmp[1] = 'M';
  PutLe32(bmp, 2, kFingerBmpBytes);
  PutLe32(bmp, 10, 1078);
  PutLe32(bmp, 14, 40);
  PutLe32(bmp, 18, kFingerWidth);
  PutLe32(bmp, 22, kFingerHeight);
  bmp[26] = 1;
  bmp[28] = 8;
  for (int i = 0; i < 256; ++i) bmp[54 + i * 4] = bmp[55 + i * 4] = bmp[56 + i * 4] = static_cast<uint8_t>(i);
  auto at = [&](int row, int col) -> uint8_t& { return bmp[1078 + row * kFingerWidth + col]; };
  for (int row = 100; row < 200; ++row)
    for (int col = 100; col < 150; ++col) at(row, col) = 0;
  at(50, 5) = 0;
  at(50, 250) = 0;
  at(357, 128) = 0;
  at(359, 5) = 0;
  return bmp;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class FingerCaptureTest : public SignWindowTest {
 protected:
  FingerCaptureTest() {
    folder_ = fs::temp_directory_path() / ("qz-finger-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    script_.clock = &clock_;
    script_.image = ScannerBmp();
    g_scan = &script_;
    tool_ = dlopen(QZ_FAKE_IMAGE_TOOL, RTLD_NOW | RTLD_LOCAL);
    set_tool_result_ = reinterpret_cast<void (*)(int32_t)>(dlsym(tool_, "fake_image_tool_set_result"));
    set_tool_result_(0);
    Rebuild(QZ_FAKE_IMAGE_TOOL);
  }
  ~FingerCaptureTest() override {
    window_.reset();
    g_scan = nullptr;
    dlclose(tool_);
    fs::remove_all(folder_);
  }

  void Rebuild(const fs::path& image_tool) {
    window_.reset();
    deps_.live_scan.Init = ScanInit;
    deps_.live_scan.Close = ScanClose;
    deps_.live_scan.BeginCapture = ScanBegin;
    deps_.live_scan.GetFPBmpData_Red = ScanRead;
    deps_.clock = &clock_;
    deps_.finger_folder = folder_;
    deps_.image_tool_library = image_tool;
    window_ = std::make_unique<SignWindow>(deps_);
  }

  void OpenInFingerMode(int finger_fap) {
    OpenArea600x400();
    Set([finger_fap](session::RequestParams& p) { p.fingerFap = static_cast<uint32_t>(finger_fap); });
    ASSERT_EQ(window_->InitializeSignSession(), 0);
  }

  std::vector<std::string> Prompts() {
    std::lock_guard lock(host_.mutex);
    return host_.prompts;
  }

  fs::path folder_;
  ScanScript script_;
  void* tool_ = nullptr;
  void (*set_tool_result_)(int32_t) = nullptr;
};

TEST_F(FingerCaptureTest, FingerprintOnlySessionPlacesTheRedFingerprintAndConfirms) {
  // The picture files live while the session does: keep what they hold when
  // the fingerprint is shown, before the confirmation closes the session.
  std::vector<uint8_t> stored, png;
  host_.on_repaint = [&](int) {
    if (!png.empty() || !fs::exists(folder_ / "vnfinger.png")) return;
    stored = ReadBytes(folder_ / "PlmFgr.bmp");
    png = ReadBytes(folder_ / "vnfinger.png");
  };
  OpenInFingerMode(2);
  ASSERT_TRUE(WaitFor([&] { return window_->IsSignConfirmed(); }));
  window_->JoinFinishedCapture();
  EXPECT_FALSE(window_->IsSessionOpen());
  EXPECT_FALSE(window_->IsCapturing());
  EXPECT_THAT(Prompts(), Contains("请按手指采集指纹"));
  EXPECT_EQ(tablet_.finger_modes, 1);
  EXPECT_EQ(tablet_.clears_for_finger, 1);
  EXPECT_EQ(script_.closes, 2);  // the check at the open and the capture's end
  EXPECT_THAT(sleeper_.sleeps(), Contains(100));
  EXPECT_THAT(sleeper_.sleeps(), Contains(1000));

  host_.on_repaint = nullptr;
  EXPECT_EQ(stored, script_.image);
  // The closed session took its biometric files with it.
  EXPECT_FALSE(fs::exists(folder_ / "PlmFgr.bmp"));
  EXPECT_FALSE(fs::exists(folder_ / "vnfinger.png"));

  // The recolouring saw the margins whitened, all but the last file row.
  const uint8_t* input = nullptr;
  auto last_input = reinterpret_cast<size_t (*)(const uint8_t**)>(dlsym(tool_, "fake_image_tool_last_input"));
  ASSERT_EQ(last_input(&input), kFingerBmpBytes);
  auto seen = [&](int row, int col) { return input[1078 + row * kFingerWidth + col]; };
  EXPECT_EQ(seen(50, 5), 255);
  EXPECT_EQ(seen(50, 250), 255);
  EXPECT_EQ(seen(357, 128), 255);
  EXPECT_EQ(seen(359, 5), 0);
  EXPECT_EQ(seen(150, 120), 0);

  // The PNG: top row first, white transparent, the rest opaque red.
  const auto picture = imaging::DecodeImage(png);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width(), kFingerWidth);
  ASSERT_EQ(picture->height(), kFingerHeight);
  EXPECT_EQ(picture->pixel(120, kFingerHeight - 1 - 150), 0xFFFF0000u);
  EXPECT_EQ(imaging::AlphaOf(picture->pixel(10, 10)), 0);
  EXPECT_EQ(imaging::AlphaOf(picture->pixel(5, 0)), 255);  // the unwhitened last file row

  // With no ink, the confirmation exports the fingerprint.
  session::RequestParams request = params_.Snapshot();
  request.nImageType = 3;
  const std::string url = window_->GetSignImageDataUrl(request).value();
  ASSERT_THAT(url, StartsWith("data:image/png;base64,"));
  const auto exported = imaging::DecodeImage(signing::Base64DecodeString(url.substr(22)));
  ASSERT_TRUE(exported.has_value());
  bool red = false;
  for (imaging::Argb p : exported->pixels()) red = red || (imaging::RedOf(p) > 200 && imaging::GreenOf(p) < 60);
  EXPECT_TRUE(red);
}

// The fingerprint is the signer's: a replay session after theirs, with
// refused data and OK alone, hands out nothing of it.
TEST_F(FingerCaptureTest, AReplaySessionHandsOutNoFingerprintOfTheSignerBefore) {
  OpenInFingerMode(2);
  ASSERT_TRUE(WaitFor([&] { return window_->IsSignConfirmed(); }));
  window_->JoinFinishedCapture();
  ASSERT_TRUE(window_->TakeSignConfirmation());
  ASSERT_THAT(window_->GetSignImageDataUrl(params_.Snapshot()).value(), StartsWith("data:image/png;base64,"));

  ASSERT_EQ(window_->InitializeSignSession([](session::RequestParams& p) {
    p.initMode = 1;
    p.sourceData = "!!!";
  }),
            0);
  window_->OnBnClickedBtnCon();
  EXPECT_FALSE(window_->IsSignConfirmed());
  EXPECT_EQ(window_->GetSignImageDataUrl(params_.Snapshot()), "no Sign");
  window_->OnBnClickedBtnClo();
}

TEST_F(FingerCaptureTest, SignatureThenFingerprintConfirmsWithBoth) {
  OpenInFingerMode(1);
  window_->OnBnClickedBtnFinger();
  EXPECT_THAT(Prompts(), Contains("请先签名再采集指纹"));
  EXPECT_FALSE(window_->IsCapturing());
  Stroke({{100, 100}, {200, 200}, {300, 150}});
  window_->OnBnClickedBtnCon();  // asks for the fingerprint, which the scanner delivers
  ASSERT_TRUE(WaitFor([&] { return window_->IsSignConfirmed(); }));
  window_->JoinFinishedCapture();
  EXPECT_FALSE(window_->IsSessionOpen());
}

// The pad's OK key starts the capture from the pen reader's thread, which may
// run at a real-time priority: the capture's thread must not inherit it.
TEST_F(FingerCaptureTest, ThePadsOkKeyStartsTheCaptureAtTheNormalPriority) {
  OpenInFingerMode(1);
  tablet_.Push({Pen(DevX(100), DevY(100), 400), Pen(DevX(200), DevY(200), 400), Pen(DevX(200), DevY(200), 0),
                Key(tablet::kPadKeyOk)});
  ASSERT_TRUE(WaitFor([&] { return window_->IsSignConfirmed(); }));
  window_->JoinFinishedCapture();
  EXPECT_EQ(script_.read_policy, SCHED_OTHER);
}

// Every capture waits its 30 s, also the first after a closed session (a
// close times out a running capture at once).
TEST_F(FingerCaptureTest, ATimedOutCaptureLeavesTheSessionOpenAndTheButtonStartsAnother) {
  script_.mode = ScanMode::kNothingWhileTimePasses;
  OpenInFingerMode(1);
  window_->OnBnClickedBtnClo();
  OpenInFingerMode(1);
  Stroke({{100, 100}, {200, 200}});
  for (int attempt = 1; attempt <= 2; ++attempt) {
    window_->OnBnClickedBtnFinger();
    ASSERT_TRUE(WaitFor([&] { return !window_->IsCapturing(); }));
    window_->JoinFinishedCapture();
    EXPECT_EQ(script_.reads, 31 * attempt);  // until more than 30 s have passed
    EXPECT_TRUE(window_->IsSessionOpen());
    EXPECT_FALSE(window_->IsSignConfirmed());
  }
  EXPECT_EQ(script_.inits, 4);
  EXPECT_EQ(script_.closes, 4);
  window_->OnBnClickedBtnClo();
}

TEST_F(FingerCaptureTest, OneCaptureAtATimeAndTheCloseStopsIt) {
  script_.mode = ScanMode::kNothingUntilStopped;
  OpenInFingerMode(1);
  Stroke({{100, 100}, {200, 200}});
  window_->OnBnClickedBtnFinger();
  window_->OnBnClickedBtnFinger();
  EXPECT_TRUE(window_->IsCapturing());
  EXPECT_EQ(script_.inits, 2);  // the open's check and one capture
  window_->OnBnClickedBtnClo();
  EXPECT_FALSE(window_->IsCapturing());
  EXPECT_EQ(script_.closes, 2);
  EXPECT_FALSE(window_->IsSignConfirmed());
}

TEST_F(FingerCaptureTest, FailuresPlaceNothingAndConfirmNothing) {
  struct Case {
    const char* name;
    int init_result;
    int channels;
    int32_t tool_result;
    const char* tool;
    bool thread_runs;
  } cases[] = {
      {"scanner not ready", 0, 1, 0, QZ_FAKE_IMAGE_TOOL, false},
      {"no channel", 1, 0, 0, QZ_FAKE_IMAGE_TOOL, false},
      {"recolouring fails", 1, 1, -110, QZ_FAKE_IMAGE_TOOL, true},
      {"incomplete tool library", 1, 1, 0, QZ_FAKE_IMAGE_TOOL_INCOMPLETE, true},
      {"no tool library", 1, 1, 0, "/nonexistent/libLumImageTool.so", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild(c.tool);
    set_tool_result_(c.tool_result);
    script_.init_result = c.init_result;
    script_.reads = 0;
    g_channel_count = c.channels;
    // An earlier capture's picture must not survive a failed one.
    std::ofstream(folder_ / "vnfinger.png") << "old";
    OpenArea600x400();
    Set([](session::RequestParams& p) { p.fingerFap = 1; });
    ASSERT_EQ(window_->InitializeSignSession(), 0);
    Stroke({{100, 100}, {200, 200}});
    window_->OnBnClickedBtnFinger();
    ASSERT_TRUE(WaitFor([&] { return !window_->IsCapturing(); }));
    window_->JoinFinishedCapture();
    EXPECT_EQ(script_.reads > 0, c.thread_runs);
    EXPECT_FALSE(fs::exists(folder_ / "vnfinger.png"));
    EXPECT_EQ(fs::exists(folder_ / "PlmFgr.bmp"), c.thread_runs);
    if (!c.thread_runs) {
      EXPECT_THAT(Prompts(), Contains("指纹采集失败"));
    }
    EXPECT_TRUE(window_->IsSessionOpen());
    EXPECT_FALSE(window_->IsSignConfirmed());
    window_->OnBnClickedBtnClo();
    fs::remove(folder_ / "PlmFgr.bmp");
  }
}

}  // namespace
}  // namespace qz::window
