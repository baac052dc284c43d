// The signing window's session logic: opening and closing signing sessions,
// the OK, re-sign and clear operations and the three results of a confirmed
// signature. It implements the session operations and drives the on-screen
// window through a WindowHost; its pen reader (pen_reader.h), its fingerprint
// capture (finger_capture.h) and its area picture (area_picture.h) do the rest.
//
// A session hands out only its own signer's ink: opening one drops whatever
// an earlier signer left (ink, fingerprint, an unfetched confirmation), and a
// session's initMode, sourceData and fingerFap are read once, when it opens,
// so later requests cannot change what its buttons do. A failed or refused
// open leaves a confirmed signature waiting, and the program's log says why
// it failed. A pad pulled out mid-session is taken back when it is plugged in
// again (pad_reconnect.h), with the ink written before; the title says so
// while it is away.
//
// Threads: the HTTP server thread, the UI thread, the pen-reader thread and
// the capture thread call in. Flags are atomics; the canvas cache, the stroke
// trace, the pen state and the pictures are guarded by the area picture's ink
// mutex (the ink engine has its own); opening, closing, confirming, clearing
// and re-signing run one at a time under the session lock, which the pen
// reader and the capture thread leave to any other thread waiting for it. No WindowHost call
// is made while the ink mutex is held, so the UI thread may paint at any time. A close joins the pen-reader thread before the
// tablet closes, except when the close runs on that thread (the pad's OK key);
// the next session joins it.
#ifndef QZ_SIGNING_WINDOW_SIGN_WINDOW_H_
#define QZ_SIGNING_WINDOW_SIGN_WINDOW_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imaging/canvas.h"
#include "signing/ink/image_export.h"
#include "signing/ink/sign_data.h"
#include "signing/session/request_params.h"
#include "signing/session/session_operations.h"
#include "signing/window/area_picture.h"
#include "signing/window/finger_capture.h"
#include "signing/window/pad_reconnect.h"
#include "signing/window/pen_reader.h"
#include "signing/window/sign_window_deps.h"

namespace qz::window {

inline constexpr uint16_t kDisplayPadProductId = 0x5B14;
inline constexpr char kSignDataRefusedText[] = "笔迹数据有误，无法重现";
// The title of a session whose sign data was refused says what the signer
// can still do: nothing here, so close and sign afresh.
inline constexpr char kSignDataRefusedTitle[] = "笔迹数据有误，无法重现，请关闭后重新签名";
// The title of a replay session: the signer has the sign data drawn first,
// then confirms it.
inline constexpr char kReplayTitle[] = "请点“重现笔迹”，再点“确定”！";

// What the painting of the window needs besides the area picture.
struct PaintInfo {
  int32_t area_width = 0;
  int32_t area_height = 0;
  bool button_strip_below = false;
  std::string title;  // UTF-8; empty draws nothing
};

class SignWindow final : public session::SessionOperations {
 public:
  explicit SignWindow(const SignWindowDeps& deps);
  // Closes a session that is still open, joins the pen-reader thread and
  // stops the ink engine.
  ~SignWindow() override;
  SignWindow(const SignWindow&) = delete;
  SignWindow& operator=(const SignWindow&) = delete;

  int InitializeSignSession(const session::ParamChange& request) override;
  // Opens a session with the values in force.
  int InitializeSignSession() { return InitializeSignSession(nullptr); }
  void OnBnClickedBtnClo() override;
  void ClearSign() override;
  int GetDeviceStatus() override;
  // Shown, or a signature confirmed since and waiting: a poll that found no
  // confirmation a moment before must hear "poll again", not "no window". It
  // waits for a confirmation's close, which publishes the confirmation only
  // once the window is hidden.
  bool IsWindowShown() override;
  void ResetSignConfirmation() override;
  bool IsSignConfirmed() override;
  bool TakeSignConfirmation() override;
  void RestoreSignConfirmation() override;
  bool IsSignDataRefused() override;
  std::optional<std::string> GetSignImageDataUrl(const session::RequestParams& request) override;
  std::string GetRecognizedText(const session::RequestParams& request) override;
  std::string GetSignDataBase64() override;

  // OK: confirms and closes, or re-arms the pad, or asks for the fingerprint;
  // nothing with no session open.
  void OnBnClickedBtnCon();
  // Re-sign in initMode 0, replay of sourceData in initMode 1. The replay
  // decodes and draws a slice at a time without holding the session, so a
  // close (the close button, "/QZFinalize", OK) or a clear stops it: one that
  // comes before its sign data is loaded leaves nothing loaded, one after it
  // stops the drawing between slices. It also draws the layer the export
  // takes. Sign data the replay cannot draw whole is refused at the session's
  // open: the window says so and OK and the replay button are disabled.
  void OnBnClickedBtnResign();
  // Stops a replay in progress at its next slice, for a close that would
  // otherwise wait behind it on the same thread; with `for_good` no replay
  // draws any more (the program is ending).
  void InterruptReplay(bool for_good = false);
  // Fingerprint button: in fingerFap 1 without ink only a prompt, otherwise
  // CaptureFinger; nothing with no session open.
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
  void PaintArea(const std::function<void(imaging::Canvas& area)>& paint);
  PaintInfo CurrentPaintInfo();
  // In fingerFap 2 the fingerprint prompt flashes once at the next paint.
  bool TakeFingerprintTip();

  // For tests: the current stroke trace and whether the pen reader runs.
  std::vector<int16_t> StrokeTraceValues() { return reader_.TraceValues(); }
  bool IsPenReading() const { return reader_.reading(); }
  bool IsSessionOpen() const { return session_open_; }
  bool IsCapturing() const { return capture_.capturing(); }
  // For tests: the threads other than the pen reader's and the capture's
  // that wait for the session lock.
  int SessionWaiters() const { return session_waiters_; }
  // For tests: waits until no capture thread is left to join.
  void JoinFinishedCapture() { capture_.JoinUnlessSelf(); }

 private:
  std::unique_lock<std::mutex> LockSession();
  // The open from the point where the session counts as open, with its
  // values and fingerFap; throws std::bad_alloc when memory runs short.
  int OpenLocked(session::RequestParams params, int32_t finger_fap);
  // A session that did not open: its area is dropped; returns `code`.
  int FailOpen(int code);
  void ConfirmLocked();
  void CloseLocked();
  void OnClose();
  void ClearSignLocked();
  // `source` read and checked; nullopt, noted as refused, when it is missing
  // or would not replay whole.
  std::optional<ink::ParsedSignData> ReadSourceData(const session::SharedBytes& source);
  // The replay of `source`, loaded into the engine unless the replay epoch
  // has moved from `epoch`; nullopt when there is nothing to draw, with
  // `refused` set when the data was refused.
  std::optional<ink::SlicedReplay> LoadReplay(const session::SharedBytes& source, const session::RequestParams& params,
                                              uint64_t epoch, bool& refused);
  void DrawReplay(ink::SlicedReplay& replay, uint64_t epoch);
  void ShowPadTexts(const session::RequestParams& params);
  // The pen reader's, while the session's pad is gone.
  void TakeTabletBack();

  SignWindowDeps deps_;

  std::atomic<bool> session_open_{false};
  std::atomic<bool> sign_confirmed_{false};
  std::atomic<bool> tablet_open_{false};
  std::atomic<bool> need_show_fpr_tip_{false};
  std::atomic<uint64_t> generation_{0};
  // Moves on at every close and interruption; a replay stops when it moved.
  std::atomic<uint64_t> replay_epoch_{0};
  std::atomic<bool> replays_stopped_{false};
  // The open session's sourceData cannot be replayed.
  std::atomic<bool> sign_data_refused_{false};
  // The recogniser has been set up at least once.
  std::atomic<bool> recognition_ready_{false};

  std::mutex session_mutex_;
  // Threads waiting for session_mutex_ other than the pen reader and the
  // capture thread, which let them go first.
  std::atomic<int> session_waiters_{0};
  // The open session's values, read when it opened.
  std::atomic<int32_t> session_init_mode_{0};
  std::atomic<int32_t> session_finger_fap_{0};
  session::SharedBytes session_source_;  // under session_mutex_

  AreaPicture picture_;
  PadReconnect reconnect_;
  PenReader reader_;
  FingerCapture capture_;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_SIGN_WINDOW_H_
