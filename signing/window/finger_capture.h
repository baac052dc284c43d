// The signing window's fingerprint capture: the start on the button or at a
// fingerprint-only session open, the capture thread that polls the live-scan
// library, and the hand-over of the red fingerprint to the area. At most one
// capture thread runs; a capture belongs to the session it started in.
#ifndef QZ_SIGNING_WINDOW_FINGER_CAPTURE_H_
#define QZ_SIGNING_WINDOW_FINGER_CAPTURE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "base/clock.h"
#include "base/mutex.h"
#include "signing/window/area_picture.h"
#include "signing/window/sign_window_deps.h"

namespace qz::window {

// The scanner's fingerprint BMP: 256 by 360 pixels at 8 bits with a 1078-byte
// header.
inline constexpr int kFingerWidth = 256;
inline constexpr int kFingerHeight = 360;
inline constexpr size_t kFingerBmpBytes = 93238;
inline constexpr int32_t kCaptureTimeoutSeconds = 30;

class FingerCapture {
 public:
  // `generation` is the window's session number; `confirm` is the OK button,
  // pressed once a fingerprint is placed.
  FingerCapture(const SignWindowDeps& deps, AreaPicture& picture, const std::atomic<uint64_t>& generation,
                std::function<void()> confirm);
  FingerCapture(const FingerCapture&) = delete;
  FingerCapture& operator=(const FingerCapture&) = delete;

  // Starts one capture on a thread of its own unless one runs. The capture
  // places the red fingerprint in the area and confirms the session.
  void Capture();
  // Ends a running capture (at its next check) and joins its thread unless
  // this is that thread.
  void Stop();
  // Joins a capture thread that is left, unless this is it.
  void JoinUnlessSelf();
  // A running capture gives up at its next check (the session closes); the
  // next capture starts with its full time again.
  void TimeOutNow() { capture_timeout_s_ = 0; }
  // The pad goes to fingerprint mode again at the next capture.
  void ForgetFingerMode() { finger_mode_sent_ = false; }
  // The capture's picture files: made for one capture, gone when its session is.
  void RemoveFingerFiles();

  bool capturing() const { return capturing_; }
  bool OnCaptureThread() const { return std::this_thread::get_id() == capture_id_.load(); }

 private:
  void ReadFingerThread(uint64_t generation);
  int ComFinger(uint64_t generation);
  // Called with capturing_ clear.
  void JoinLocked() QZ_REQUIRES(capture_mutex_);
  void FlashCaptureFailed();
  base::Clock& Clock() const;

  const SignWindowDeps& deps_;
  AreaPicture& picture_;
  const std::atomic<uint64_t>& generation_;
  const std::function<void()> confirm_;

  std::atomic<bool> capturing_{false};
  std::atomic<int32_t> capture_timeout_s_{kCaptureTimeoutSeconds};
  std::atomic<bool> finger_mode_sent_{false};
  std::atomic<int> channel_{0};
  // Guards starting a capture and the thread object.
  base::Mutex capture_mutex_;
  std::thread capture_ QZ_GUARDED_BY(capture_mutex_);
  std::atomic<std::thread::id> capture_id_{};
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_FINGER_CAPTURE_H_
