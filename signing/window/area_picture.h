// The signing area's picture: the canvas cache the window paints from, the
// surface the ink engine draws the live ink on, the background picture and
// the fingerprint picture. One mutex, the ink mutex, guards them, the pen
// reader's state that goes with them and every call that draws into them;
// methods named ...Locked need it held, the others take it. Canvases come
// from the factory the window is given, so this side knows no toolkit.
//
// The background picture is kept at the size it is drawn at: one larger than
// the area is scaled down once, when the session opens, and repaints and the
// ink engine's exports draw that copy pixel for pixel, with the same pixels
// as the full-size picture drawn scaled would give.
#ifndef QZ_SIGNING_WINDOW_AREA_PICTURE_H_
#define QZ_SIGNING_WINDOW_AREA_PICTURE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "base/mutex.h"
#include "imaging/canvas.h"
#include "imaging/image.h"
#include "signing/ink/image_export.h"
#include "signing/ink/ink_engine.h"
#include "signing/session/request_params.h"
#include "signing/window/session_geometry.h"

namespace qz::window {

inline constexpr int kBorderWidth = 2;

// A width by height canvas of transparent pixels, or nullptr.
using CanvasFactory = std::function<std::unique_ptr<imaging::Canvas>(int width, int height)>;

class AreaPicture {
 public:
  explicit AreaPicture(CanvasFactory make_canvas) : make_canvas_(std::move(make_canvas)) {}
  AreaPicture(const AreaPicture&) = delete;
  AreaPicture& operator=(const AreaPicture&) = delete;

  base::Mutex& mutex() QZ_RETURN_CAPABILITY(mutex_) { return mutex_; }

  // A session opens: the area takes points again.
  void BeginSessionLocked() QZ_REQUIRES(mutex_) { area_ready_ = true; }
  void SetAreaLocked(const imaging::Rect& area) QZ_REQUIRES(mutex_) { area_ = area; }
  const imaging::Rect& areaLocked() const QZ_REQUIRES(mutex_) { return area_; }
  AreaSize Size();
  // Whether a session's area is there to draw into.
  bool readyLocked() const QZ_REQUIRES(mutex_) { return area_ready_; }
  // A session closes: no area, no canvases, no background picture (the ink
  // engine keeps its copy for the exports of a confirmed signature).
  void Close();

  // Decodes the background picture from the Base64 `backPage` and fits it
  // into `area` (at the top-left corner, scaled down to fit when it is wider
  // or higher), or forgets it. The full-size decode does not outlive the
  // call. False when memory ran short; there is then no picture.
  bool LoadBackground(const session::RequestParams& params, const AreaSize& area);
  // Gives the background picture to the engine, for its exports.
  void GiveBackgroundLocked(ink::InkEngine& ink) QZ_REQUIRES(mutex_);

  // Creates the canvases for the area if they are not there yet; false when
  // they cannot be made.
  bool EnsureCacheLocked(const session::RequestParams& params) QZ_REQUIRES(mutex_);
  // EnsureCacheLocked while a session's area is there; false when none is.
  bool EnsureCacheIfReady(const session::RequestParams& params);
  // The cache painted anew with the background and border only.
  void RepaintBackgroundLocked(const session::RequestParams& params) QZ_REQUIRES(mutex_);
  void RepaintBackground(const session::RequestParams& params);
  // nullptr while there is none.
  imaging::Canvas* cacheLocked() QZ_REQUIRES(mutex_) { return cache_.get(); }
  imaging::Canvas* liveSurfaceLocked() QZ_REQUIRES(mutex_) { return area_surface_.get(); }
  // Draws the records of `replay` that fit in `max_work` units into the cache
  // while `wanted` (asked under the mutex) says so; how many it drew, 0 when
  // it did not draw.
  size_t DrawReplaySlice(ink::SlicedReplay& replay, int64_t max_work, const std::function<bool()>& wanted);

  bool HasFinger();
  void DropFinger();
  void DropFingerLocked() QZ_REQUIRES(mutex_) { finger_picture_.reset(); }
  // Forgets the fingerprint and repaints the cache without it; true when the
  // area changed.
  bool RemoveFinger(const session::RequestParams& params, ink::InkEngine& ink);
  // Places the fingerprint picture beside the ink while a session's area is
  // there and `wanted` (asked under the mutex) says so; false when it did not.
  bool PlaceFinger(imaging::Image picture, const session::RequestParams& params, ink::InkEngine& ink,
                   const std::function<bool()>& wanted);

  // Runs `paint` with the cache, or an empty area while there is none.
  void Paint(const session::RequestParams& params, const std::function<void(imaging::Canvas& area)>& paint);

 private:
  void DrawBackgroundLocked(imaging::Canvas& canvas, const session::RequestParams& params) QZ_REQUIRES(mutex_);
  // `picture` drawn into `rect` on a canvas just large enough, as a picture
  // of its own; nullopt when there is no memory for it.
  std::optional<imaging::Image> ScaleDown(const imaging::Image& picture, const imaging::RectF& rect) const;

  const CanvasFactory make_canvas_;
  base::Mutex mutex_;
  bool area_ready_ QZ_GUARDED_BY(mutex_) = false;
  imaging::Rect area_ QZ_GUARDED_BY(mutex_);
  std::unique_ptr<imaging::Canvas> cache_ QZ_GUARDED_BY(mutex_);
  // The surface the engine draws the live ink on, standing for the area on
  // screen: the engine keeps the strokes it drew as smooth records. The window
  // itself paints from cache_.
  std::unique_ptr<imaging::Canvas> area_surface_ QZ_GUARDED_BY(mutex_);
  // At most the area's size: drawn at background_rect_, its own size.
  std::optional<imaging::Image> background_ QZ_GUARDED_BY(mutex_);
  imaging::RectF background_rect_ QZ_GUARDED_BY(mutex_);
  std::optional<imaging::Image> finger_picture_ QZ_GUARDED_BY(mutex_);
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_AREA_PICTURE_H_
