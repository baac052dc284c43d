/*
 * Takes a fingerprint from the scanner into the signing area. Capture prepares the scanner and
 * starts a thread; ReadFingerThread polls until an image, a stop or the timeout, and has the image
 * recoloured into a PNG, which ComFinger places before it calls confirm_. capturing_ is both the
 * running flag and the stop signal, and the session number copied at the start ties the result to
 * its session.
 */
#include "signing/window/finger_capture.h"

#include <system_error>
#include <vector>

#include "base/trace.h"
#include "platform/files.h"
#include "signing/common/app_log.h"
#include "signing/window/bitmap_loading.h"
#include "signing/window/finger_image_lib.h"

namespace qz::window {
namespace {

using signing::WriteAppLog;

constexpr char kFingerBmpName[] = "PlmFgr.bmp";
constexpr char kFingerPngName[] = "vnfinger.png";

}  // namespace

FingerCapture::FingerCapture(const SignWindowDeps& deps, AreaPicture& picture, const std::atomic<uint64_t>& generation,
                             std::function<void()> confirm)
    : deps_(deps), picture_(picture), generation_(generation), confirm_(std::move(confirm)) {}

base::Clock& FingerCapture::Clock() const {
  return deps_.clock != nullptr ? *deps_.clock : base::SystemClock();
}

void FingerCapture::FlashCaptureFailed() {
  deps_.host->Repaint();
  deps_.host->FlashPrompt("指纹采集失败");
}

void FingerCapture::Capture() {
  // Held for the whole start, so two callers cannot both find capturing_ clear and start a thread.
  base::MutexLock capture(capture_mutex_);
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

  if (picture_.RemoveFinger(deps_.params->Snapshot(), *deps_.ink)) deps_.host->Repaint();
  deps_.host->Repaint();
  deps_.host->FlashPrompt("请按手指采集指纹");
  base::Trace("fingerprint capture started");

  // A finished thread stays joinable until it is joined, and assigning a new one over it would end
  // the process.
  JoinLocked();
  // Every capture waits its full time, whatever a close left of the last one.
  capture_timeout_s_ = kCaptureTimeoutSeconds;
  // Set before the thread exists, because its loop runs only while this is true.
  capturing_ = true;
  const uint64_t generation = generation_;
  try {
    capture_ = std::thread([this, generation] { ReadFingerThread(generation); });
  } catch (const std::system_error&) {
    capturing_ = false;
    FlashCaptureFailed();
  }
}

void FingerCapture::ReadFingerThread(uint64_t generation) {
  // Set and cleared by the thread itself, as for the pen reader.
  capture_id_ = std::this_thread::get_id();
  const int64_t start = Clock().NowMs();
  const int channel = channel_;
  // 1078 header bytes and 256 * 360 = 92160 pixels make the 93238 bytes that ReddenFingerImage
  // requires.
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
    // Read anew after each failed try, so the 0 from TimeOutNow ends the loop once a millisecond
    // has passed; the usual 30 allows 30000 ms.
    if (Clock().NowMs() - start > int64_t{capture_timeout_s_} * 1000) {
      WriteAppLog("QZGetFPBmpData code = " + std::to_string(answer));
      break;
    }
  }
  // An image that arrives after the session closed belongs to no session.
  if (arrived && capturing_ && generation_ == generation) {
    const std::filesystem::path bmp_path = deps_.finger_folder / kFingerBmpName;
    WriteAppLog(bmp_path.string());
    // A failed write is only logged, since the recolouring works from the image in memory.
    if (platform::WritePrivateFile(bmp_path, image) != 0) WriteAppLog("write bmp file failed");
    const std::filesystem::path png_path = deps_.finger_folder / kFingerPngName;
    if (CFingerImageLib(deps_.image_tool_library)
            .ReddenFingerImage(image, kFingerWidth, kFingerHeight, png_path.string()) != 0) {
      WriteAppLog("指纹图像红化失败");
    } else {
      deps_.sleeper->SleepMs(100);
      ComFinger(generation);
    }
  }
  deps_.live_scan.Close();
  // Cleared after Close: while it is set, Capture turns a new start away and cannot initialise the
  // scanner just before this thread closes it.
  capturing_ = false;
  WriteAppLog("ReadFingerThread exit");
  base::Trace(arrived ? "fingerprint capture ended with an image" : "fingerprint capture ended without an image");
  capture_id_ = std::thread::id{};
}

int FingerCapture::ComFinger(uint64_t generation) {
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
  // The session number is handed over as a check because the session may have closed while the
  // file was loading.
  if (!picture_.PlaceFinger(std::move(*picture), deps_.params->Snapshot(), *deps_.ink,
                            [&] { return generation_ == generation; })) {
    return 0;
  }
  deps_.host->Repaint();
  deps_.tablet->ClearForFinger();
  deps_.sleeper->SleepMs(1000);
  // Runs on the capture thread, so a Stop or JoinUnlessSelf reached from here must skip the join;
  // a thread cannot join itself.
  confirm_();
  // The next capture sends FingerMode again; a capture that ends before this point leaves the flag
  // as it was.
  finger_mode_sent_ = false;
  return 1;
}

void FingerCapture::RemoveFingerFiles() {
  if (deps_.finger_folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(deps_.finger_folder / kFingerBmpName, ignored);
  std::filesystem::remove(deps_.finger_folder / kFingerPngName, ignored);
}

// Clears the flag and moves the thread out under the mutex, then joins without it, as the capture
// thread may need the mutex to finish. After the move capture_ is not joinable, so a repeated call
// returns early.
void FingerCapture::Stop() {
  std::thread running;
  {
    base::MutexLock capture(capture_mutex_);
    if (!capturing_ && !capture_.joinable()) return;
    capturing_ = false;
    if (capture_.joinable() && capture_.get_id() != std::this_thread::get_id()) running = std::move(capture_);
  }
  if (running.joinable()) running.join();
}

// The thread joined here has passed every point where it takes the capture
// mutex.
void FingerCapture::JoinLocked() {
  if (capture_.joinable() && capture_.get_id() != std::this_thread::get_id()) capture_.join();
}

void FingerCapture::JoinUnlessSelf() {
  // The thread may still be closing the session it confirmed, which takes
  // the capture mutex: join it outside.
  std::thread finished;
  {
    base::MutexLock capture(capture_mutex_);
    if (capture_.joinable() && capture_.get_id() != std::this_thread::get_id()) finished = std::move(capture_);
  }
  if (finished.joinable()) finished.join();
}

}  // namespace qz::window
