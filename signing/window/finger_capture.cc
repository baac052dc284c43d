// The signing window's fingerprint capture: the start on the button or at a
// fingerprint-only session open, the capture thread that polls the live-scan
// library, and the hand-over of the red fingerprint to the area.
#include <system_error>
#include <vector>

#include "base/trace.h"
#include "platform/private_file.h"
#include "signing/common/app_log.h"
#include "signing/ink/pen_api.h"
#include "signing/window/bitmap_loading.h"
#include "signing/window/finger_image_lib.h"
#include "signing/window/sign_window.h"

namespace qz::window {
namespace {

using signing::WriteAppLog;

constexpr char kFingerBmpName[] = "PlmFgr.bmp";
constexpr char kFingerPngName[] = "vnfinger.png";

}  // namespace

base::Clock& SignWindow::Clock() const { return deps_.clock != nullptr ? *deps_.clock : base::SystemClock(); }

void SignWindow::FlashCaptureFailed() {
  deps_.host->Repaint();
  deps_.host->FlashPrompt("指纹采集失败");
}

void SignWindow::CaptureFinger() {
  std::lock_guard capture(capture_mutex_);
  if (capturing_) return;
  if (!finger_mode_sent_) {
    deps_.tablet->FingerMode();
    finger_mode_sent_ = true;
  }
  WriteAppLog("CaptureFinger");
  if (deps_.finger_folder.empty()) {
    WriteAppLog("CaptureFinger no state folder");
    FlashCaptureFailed();
    return;
  }
  RemoveFingerFiles();

  const int init = deps_.live_scan.Init();
  if (init != 1) {
    WriteAppLog("LUMFPSCAN_DeviceInit fail code = " + std::to_string(init));
    FlashCaptureFailed();
    return;
  }
  const int channel = deps_.live_scan.GetChannelCount();
  if (channel < 1) {
    WriteAppLog("LUMFPSCAN_GetDeviceCount  code = " + std::to_string(channel));
    FlashCaptureFailed();
    return;
  }
  channel_ = channel;

  bool repaint_area = false;
  {
    std::lock_guard ink(ink_mutex_);
    if (finger_picture_) {
      finger_picture_.reset();
      if (cache_) {
        const http::RequestParams params = deps_.params->Snapshot();
        DrawBackgroundLocked(*cache_, params);
        if (ink::Pen_HasInk()) ink::Pen_Redraw(*cache_, params.backcolor & 0xFFFFFF, kBorderWidth);
        repaint_area = true;
      }
    }
  }
  if (repaint_area) deps_.host->Repaint();
  deps_.host->Repaint();
  deps_.host->FlashPrompt("请按手指采集指纹");
  base::Trace("fingerprint capture started");

  JoinCaptureLocked();
  capturing_ = true;
  const uint64_t generation = generation_;
  try {
    capture_ = std::thread([this, generation] { ReadFingerThread(generation); });
  } catch (const std::system_error&) {
    capturing_ = false;
    FlashCaptureFailed();
  }
}

void SignWindow::ReadFingerThread(uint64_t generation) {
  // Set and cleared by the thread itself, as for the pen reader.
  capture_id_ = std::this_thread::get_id();
  const int64_t start = Clock().NowMs();
  const int channel = channel_;
  std::vector<uint8_t> image(kFingerBmpBytes, 0);
  bool arrived = false;
  while (capturing_) {
    int answer = deps_.live_scan.BeginCapture(channel);
    if (answer == 1) {
      answer = deps_.live_scan.GetFPBmpData_Red(channel, image.data());
      if (answer == 1) {
        arrived = true;
        break;
      }
    }
    if (Clock().NowMs() - start > int64_t{capture_timeout_s_} * 1000) {
      WriteAppLog("QZGetFPBmpData code = " + std::to_string(answer));
      break;
    }
  }
  // An image that arrives after the session closed belongs to no session.
  if (arrived && capturing_ && generation_ == generation) {
    const std::filesystem::path bmp_path = deps_.finger_folder / kFingerBmpName;
    WriteAppLog(bmp_path.string());
    if (platform::WritePrivateFile(bmp_path, image) != 0) WriteAppLog("write bmp file failed");
    const std::filesystem::path png_path = deps_.finger_folder / kFingerPngName;
    if (CFingerImageLib(deps_.image_tool_library).ReddenFingerImage(image, kFingerWidth, kFingerHeight,
                                                                     png_path.string()) != 0) {
      WriteAppLog("指纹图像红化失败");
    } else {
      deps_.sleeper->SleepMs(100);
      ComFinger(generation);
    }
  }
  deps_.live_scan.Close();
  capturing_ = false;
  capture_timeout_s_ = kCaptureTimeoutSeconds;
  WriteAppLog("ReadFingerThread exit");
  base::Trace(arrived ? "fingerprint capture ended with an image" : "fingerprint capture ended without an image");
  capture_id_ = std::thread::id{};
}

int SignWindow::ComFinger(uint64_t generation) {
  const std::filesystem::path png_path = deps_.finger_folder / kFingerPngName;
  std::error_code error;
  if (!std::filesystem::exists(png_path, error)) {
    WriteAppLog("vnfinger.png doesn't exist");
    return 0;
  }
  std::optional<imaging::Image> picture = LoadBitmapFromFile(png_path);
  if (!picture) {
    WriteAppLog("load vnfinger fail");
    return 0;
  }
  {
    const http::RequestParams params = deps_.params->Snapshot();
    std::lock_guard ink(ink_mutex_);
    if (!area_ready_ || generation_ != generation) return 0;
    finger_picture_ = std::move(picture);
    EnsureCacheLocked(params);
    ink::Pen_DrawFinger(cache_.get(), &*finger_picture_);
  }
  deps_.host->Repaint();
  deps_.tablet->ClearForFinger();
  deps_.sleeper->SleepMs(1000);
  OnBnClickedBtnCon();
  finger_mode_sent_ = false;
  return 1;
}

void SignWindow::RemoveFingerFiles() {
  if (deps_.finger_folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(deps_.finger_folder / kFingerBmpName, ignored);
  std::filesystem::remove(deps_.finger_folder / kFingerPngName, ignored);
}

void SignWindow::StopCapture() {
  std::thread running;
  {
    std::lock_guard capture(capture_mutex_);
    if (!capturing_ && !capture_.joinable()) return;
    capturing_ = false;
    if (capture_.joinable() && capture_.get_id() != std::this_thread::get_id()) running = std::move(capture_);
  }
  if (running.joinable()) running.join();
}

// Called with the capture mutex held and capturing_ clear: the thread joined
// here has passed every point where it takes the capture mutex.
void SignWindow::JoinCaptureLocked() {
  if (capture_.joinable() && capture_.get_id() != std::this_thread::get_id()) capture_.join();
}

void SignWindow::JoinCaptureUnlessSelf() {
  // The thread may still be closing the session it confirmed, which takes
  // the capture mutex: join it outside.
  std::thread finished;
  {
    std::lock_guard capture(capture_mutex_);
    if (capture_.joinable() && capture_.get_id() != std::this_thread::get_id()) finished = std::move(capture_);
  }
  if (finished.joinable()) finished.join();
}

void SignWindow::JoinFinishedCapture() { JoinCaptureUnlessSelf(); }

}  // namespace qz::window
