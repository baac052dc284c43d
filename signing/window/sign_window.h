// The signing window's session logic: opening and closing signing sessions,
// the pen-reader thread, the mapping of pen points into the signing area, the
// OK, re-sign and clear operations and the three results of a confirmed
// signature. It implements the HTTP interface's WindowOperations and drives
// the on-screen window through a WindowHost.
//
// Threads: the HTTP server thread, the UI thread and the pen-reader thread
// call in. Flags are atomics; the canvas cache, the stroke trace, the pen
// state and the pictures are guarded by one mutex (the ink engine has its
// own); opening, closing and re-signing run one at a time. No WindowHost call
// is made while the ink mutex is held, so the UI thread may paint at any time.
// A close joins the pen-reader thread before the tablet closes, except when
// the close runs on that thread (the pad's OK key); the next session joins it.
#ifndef QZ_SIGNING_WINDOW_SIGN_WINDOW_H_
#define QZ_SIGNING_WINDOW_SIGN_WINDOW_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "imaging/cairo_canvas.h"
#include "imaging/image.h"
#include "signing/http/request_params.h"
#include "signing/http/window_operations.h"
#include "signing/ink/image_export.h"
#include "signing/tablet/tablet_types.h"
#include "signing/window/line_recognizer.h"
#include "signing/window/live_scan.h"
#include "signing/window/session_geometry.h"
#include "signing/window/stroke_trace.h"
#include "signing/window/tablet_port.h"
#include "signing/window/window_host.h"

namespace qz::window {

inline constexpr int kBorderWidth = 2;
inline constexpr uint16_t kDisplayPadProductId = 0x5B14;

struct SignWindowDeps {
  http::RequestParamStore* params = nullptr;
  TabletPort* tablet = nullptr;
  WindowHost* host = nullptr;
  LineRecognizer* recognizer = nullptr;
  LiveScanApi live_scan;  // bound functions of the capture library
  base::Sleeper* sleeper = nullptr;
  base::Clock* clock = nullptr;  // the system clock when null
  WinRect screen;                // the primary screen
  // The image tool library (absolute path) that turns fingerprints red.
  std::filesystem::path image_tool_library;
  // Where "PlmFgr.bmp" and "vnfinger.png" are written (the private state
  // folder) for the time of a session; empty when there is none, and then no
  // fingerprint is captured.
  std::filesystem::path finger_folder;
};

// The scanner's fingerprint BMP: 256 by 360 pixels at 8 bits with a 1078-byte
// header.
inline constexpr int kFingerWidth = 256;
inline constexpr int kFingerHeight = 360;
inline constexpr size_t kFingerBmpBytes = 93238;
inline constexpr int32_t kCaptureTimeoutSeconds = 30;

// What the painting of the window needs besides the area picture.
struct PaintInfo {
  int32_t area_width = 0;
  int32_t area_height = 0;
  bool button_strip_below = false;
  std::string title;  // UTF-8; empty draws nothing
};

class SignWindow final : public http::WindowOperations {
 public:
  explicit SignWindow(const SignWindowDeps& deps);
  // Closes a session that is still open, joins the pen-reader thread and
  // stops the ink engine.
  ~SignWindow() override;
  SignWindow(const SignWindow&) = delete;
  SignWindow& operator=(const SignWindow&) = delete;

  int InitializeSignSession() override;
  void OnBnClickedBtnClo() override;
  void ClearSign() override;
  int GetDeviceStatus() override;
  bool IsWindowShown() override;
  void ResetSignConfirmation() override;
  bool IsSignConfirmed() override;
  bool TakeSignConfirmation() override;
  std::string GetSignImageDataUrl(const http::RequestParams& request) override;
  std::string GetRecognizedText(const http::RequestParams& request) override;
  std::string GetSignDataBase64() override;

  // OK: confirms and closes, or re-arms the pad, or asks for the fingerprint.
  void OnBnClickedBtnCon();
  // Re-sign in initMode 0, replay of sourceData in initMode 1. The replay
  // draws a slice at a time without holding the session, so a close (the
  // close button, "/QZFinalize", OK) stops it between slices.
  void OnBnClickedBtnResign();
  // Stops a replay in progress at its next slice, for a close that would
  // otherwise wait behind it on the same thread; with `for_good` no replay
  // draws any more (the program is ending).
  void InterruptReplay(bool for_good = false);
  // Fingerprint button: in fingerFap 1 without ink only a prompt, otherwise
  // CaptureFinger.
  void OnBnClickedBtnFinger();
  // Starts one fingerprint capture on a thread of its own unless one runs.
  // The capture places the red fingerprint in the area and confirms the
  // session as the OK button does.
  void CaptureFinger();

  // One pen sample: the packed device point (x high, y low 16 bits) and the
  // packet's pressure. Used by the pen-reader thread.
  void OnPenPoint(uint32_t packed_point, int32_t pressure);

  // Runs `paint` with the signing area's picture (the canvas cache, or an
  // empty area while there is none) under the ink mutex.
  void PaintArea(const std::function<void(imaging::CairoCanvas& area)>& paint);
  PaintInfo CurrentPaintInfo();
  // In fingerFap 2 the fingerprint prompt flashes once at the next paint.
  bool TakeFingerprintTip();

  // For tests: the current stroke trace and whether the pen reader runs.
  std::vector<int16_t> StrokeTraceValues();
  bool IsPenReading() const { return pen_reading_; }
  bool IsSessionOpen() const { return session_open_; }
  bool IsCapturing() const { return capturing_; }
  // For tests: waits until no capture thread is left to join.
  void JoinFinishedCapture();

 private:
  std::unique_lock<std::mutex> LockSession();
  void ConfirmLocked();
  void CloseLocked();
  void OnClose();
  void JoinReaderUnlessSelf();
  void ClearSignImpl();
  std::optional<ink::SlicedReplay> ReplaySignData(const http::RequestParams& params);
  void DrawReplay(ink::SlicedReplay& replay, uint64_t epoch);
  void ShowPadTexts(const http::RequestParams& params);
  void LoadBackground(const http::RequestParams& params, const AreaSize& area);
  bool StartPenReader();
  void PenReadThread(uint64_t generation);
  bool HandlePenPointLocked(uint32_t packed_point, int32_t pressure, const http::RequestParams& params);
  void HandlePenPoint(uint32_t packed_point, int32_t pressure, const http::RequestParams& params);
  void DrawBackgroundLocked(imaging::Canvas& canvas, const http::RequestParams& params);
  void EnsureCacheLocked(const http::RequestParams& params);
  tablet::tagTabletInfo TabletInfo();
  void ReadFingerThread(uint64_t generation);
  int ComFinger(uint64_t generation);
  // Ends a running capture (at its next check) and joins its thread unless
  // this is that thread.
  void StopCapture();
  void JoinCaptureUnlessSelf();
  void JoinCaptureLocked();
  // The capture's picture files: made for one capture, gone when its session is.
  void RemoveFingerFiles();
  void FlashCaptureFailed();
  base::Clock& Clock() const;

  SignWindowDeps deps_;

  std::atomic<bool> session_open_{false};
  std::atomic<bool> sign_confirmed_{false};
  std::atomic<bool> tablet_open_{false};
  std::atomic<bool> pen_reading_{true};
  std::atomic<bool> need_show_fpr_tip_{false};
  std::atomic<uint64_t> generation_{0};
  // Moves on at every close and interruption; a replay stops when it moved.
  std::atomic<uint64_t> replay_epoch_{0};
  std::atomic<bool> replays_stopped_{false};

  // Fingerprint capture: at most one capture thread runs; capture_mutex_
  // guards starting it and the thread object.
  std::atomic<bool> capturing_{false};
  std::atomic<int32_t> capture_timeout_s_{kCaptureTimeoutSeconds};
  std::atomic<bool> finger_mode_sent_{false};
  std::atomic<int> channel_{0};
  std::mutex capture_mutex_;
  std::thread capture_;
  std::atomic<std::thread::id> capture_id_{};

  std::mutex session_mutex_;
  std::thread reader_;
  std::atomic<std::thread::id> reader_id_{};

  std::mutex ink_mutex_;
  tablet::tagTabletInfo tablet_info_{};
  bool area_ready_ = false;
  WinRect area_;
  std::unique_ptr<imaging::CairoCanvas> cache_;
  // The surface the engine draws the live ink on, standing for the area on
  // screen: the engine keeps the strokes it drew as smooth records. The window
  // itself paints from cache_.
  std::unique_ptr<imaging::CairoCanvas> area_surface_;
  StrokeTrace trace_;
  bool pen_was_down_ = false;
  AreaPoint last_point_;
  std::optional<imaging::Image> background_;
  imaging::RectF background_rect_;
  std::optional<imaging::Image> finger_picture_;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_SIGN_WINDOW_H_
