// The signing window's pen reader: the thread that reads the tablet's packets
// for one session, the pad's OK and clear keys among them, and the handling
// of each pen point: its mapping into the signing area, the ink drawn and
// recorded, and the stroke trace for recognition. The trace and the pen state
// are guarded by the area picture's ink mutex.
#ifndef QZ_SIGNING_WINDOW_PEN_READER_H_
#define QZ_SIGNING_WINDOW_PEN_READER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "imaging/rect.h"
#include "signing/session/request_params.h"
#include "signing/tablet/tablet_types.h"
#include "signing/window/area_picture.h"
#include "signing/window/session_geometry.h"
#include "signing/window/sign_window_deps.h"
#include "signing/window/stroke_trace.h"

namespace qz::window {

// What the signer is told once a session holds all the ink it takes.
inline constexpr char kInkFullText[] = "笔迹已满，请点“确定”或“重签”";

// What the pad's keys do: OK confirms, clear clears (both on the reader
// thread). Clear keys that come faster than the pad clears are coalesced: of
// the keys taken in one batch (those that arrived while the last clear ran), a
// clear key runs only when no other follows it before an OK key, so the area
// is cleared once after the last of them. While the pad is gone (pulled out),
// `gone` runs on the reader thread after each read that found nothing, once
// the stroke in progress has ended where it got to.
struct PadKeys {
  std::function<void()> ok;
  std::function<void()> clear;
  std::function<void()> gone;
};

class PenReader {
 public:
  // `generation` is the window's session number: a reader started for one
  // session stops when it moves on.
  PenReader(const SignWindowDeps& deps, AreaPicture& picture, const std::atomic<uint64_t>& generation, PadKeys keys);
  PenReader(const PenReader&) = delete;
  PenReader& operator=(const PenReader&) = delete;

  // Starts the thread for session `generation`; false when it cannot start.
  bool Start(uint64_t generation);
  // Whether reading is allowed; a reader thread runs while it is and its
  // session is current.
  bool reading() const { return reading_; }
  void Arm() { reading_ = true; }
  void Stop() { reading_ = false; }
  // Joins the thread unless this is it (the pad's OK key closes from there).
  void JoinUnlessSelf();
  bool OnReaderThread() const { return std::this_thread::get_id() == reader_id_.load(); }

  // A session opens: the area takes points again; until its tablet opens
  // there is none.
  void BeginSession();
  // The signature goes: the trace, the engine's store and the fingerprint
  // picture are empty. For a session that opens and a signature dropped.
  void ForgetSignature();
  // The open session's fingerFap: in 1 a finished stroke enables the
  // fingerprint button.
  void SetFingerFap(int32_t finger_fap) { finger_fap_ = finger_fap; }
  // The session's area; the pen is up.
  void SetArea(const imaging::Rect& area);
  // The session's tablet, and the ink engine started for the area with the
  // session's pen and background.
  void StartInk(const tablet::tagTabletInfo& info, const AreaSize& area, const session::RequestParams& params);
  // The signature cleared: the area shows the background alone, the trace and
  // the engine's store are empty.
  void ClearInk(const session::RequestParams& params);
  tablet::tagTabletInfo TabletInfo();

  // One pen sample: the packed device point (x high, y low 16 bits) and the
  // packet's pressure. A session records at most ink::kMaxSignWork of drawing
  // work, so that its sign data replays whole: a sample that would go beyond
  // it ends the stroke where it got to, and the area takes no more ink until
  // it is cleared; the signer is told.
  void HandlePenPoint(uint32_t packed_point, int32_t pressure, const session::RequestParams& params);
  // Whether the session's bound is reached: no more ink is taken until the
  // signature is cleared or a session opens.
  bool InkFull();

  std::vector<int16_t> TraceValues();
  // The trace with its end mark, as recognition reads it; nullopt when empty.
  std::optional<std::vector<int16_t>> TraceForRecognition();

 private:
  void ReadThread(uint64_t generation);
  bool HandlePenPointLocked(uint32_t packed_point, int32_t pressure, const session::RequestParams& params)
      QZ_REQUIRES(picture_.mutex());
  // One record at `at`: drawn on both surfaces, or recorded when no window shows.
  void EmitLocked(const AreaPoint& at, uint16_t word, ink::PenPointType type, const session::RequestParams& params)
      QZ_REQUIRES(picture_.mutex());
  // Ends the stroke in progress with a move and a pen up at its last point.
  void EndStrokeLocked(uint16_t word, const session::RequestParams& params) QZ_REQUIRES(picture_.mutex());
  // The pad went away: a stroke in progress ends where it got to.
  void EndStrokeOfAGonePad();
  // Whether the records of a sample fit within the session's bound, keeping
  // what the stroke's end needs while the pen stays down.
  bool FitsSessionBound(std::initializer_list<ink::tagPenPoint> records, bool stroke_goes_on) const;

  const SignWindowDeps& deps_;
  AreaPicture& picture_;
  const std::atomic<uint64_t>& generation_;
  const PadKeys keys_;

  std::atomic<bool> reading_{true};
  std::atomic<int32_t> finger_fap_{0};
  std::thread reader_;
  std::atomic<std::thread::id> reader_id_{};

  tablet::tagTabletInfo tablet_info_ QZ_GUARDED_BY(picture_.mutex()){};
  StrokeTrace trace_ QZ_GUARDED_BY(picture_.mutex());
  bool pen_was_down_ QZ_GUARDED_BY(picture_.mutex()) = false;
  bool ink_full_ QZ_GUARDED_BY(picture_.mutex()) = false;  // the session's bound is reached
  AreaPoint last_point_ QZ_GUARDED_BY(picture_.mutex());
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_PEN_READER_H_
