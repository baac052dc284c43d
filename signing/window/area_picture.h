// The signing area's picture: the canvas cache the window paints from, the
// surface the ink engine draws the live ink on, the background picture and
// the fingerprint picture. One mutex, the ink mutex, guards them, the pen
// reader's state that goes with them and every call that draws into them;
// methods named ...Locked need it held, the others take it. Canvases come
// from the factory the window is given, so this side knows no toolkit.
#ifndef QZ_SIGNING_WINDOW_AREA_PICTURE_H_
#define QZ_SIGNING_WINDOW_AREA_PICTURE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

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

  std::mutex& mutex() { return mutex_; }

  // A session opens: the area takes points again and holds no fingerprint.
  void BeginSessionLocked();
  void SetAreaLocked(const imaging::Rect& area) { area_ = area; }
  const imaging::Rect& areaLocked() const { return area_; }
  AreaSize Size();
  // Whether a session's area is there to draw into.
  bool readyLocked() const { return area_ready_; }
  // A session closes: no area, no canvases.
  void Close();

  // Decodes the background picture from the Base64 `backPage` and fits it
  // into `area`, or forgets it.
  void LoadBackground(const session::RequestParams& params, const AreaSize& area);
  // Gives the background picture to the engine, for its exports.
  void GiveBackgroundLocked(ink::InkEngine& ink);

  // Creates the canvases for the area if they are not there yet.
  void EnsureCacheLocked(const session::RequestParams& params);
  // The cache painted anew with the background and border only.
  void RepaintBackgroundLocked(const session::RequestParams& params);
  void RepaintBackground(const session::RequestParams& params);
  // nullptr while there is none.
  imaging::Canvas* cacheLocked() { return cache_.get(); }
  imaging::Canvas* liveSurfaceLocked() { return area_surface_.get(); }

  bool HasFinger();
  void DropFinger();
  // Forgets the fingerprint and repaints the cache without it; true when the
  // area changed.
  bool RemoveFinger(const session::RequestParams& params, ink::InkEngine& ink);
  // Places the fingerprint picture beside the ink.
  void PlaceFingerLocked(imaging::Image picture, const session::RequestParams& params, ink::InkEngine& ink);

  // Runs `paint` with the cache, or an empty area while there is none.
  void Paint(const session::RequestParams& params, const std::function<void(imaging::Canvas& area)>& paint);

 private:
  void DrawBackgroundLocked(imaging::Canvas& canvas, const session::RequestParams& params);

  const CanvasFactory make_canvas_;
  std::mutex mutex_;
  bool area_ready_ = false;
  imaging::Rect area_;
  std::unique_ptr<imaging::Canvas> cache_;
  // The surface the engine draws the live ink on, standing for the area on
  // screen: the engine keeps the strokes it drew as smooth records. The window
  // itself paints from cache_.
  std::unique_ptr<imaging::Canvas> area_surface_;
  std::optional<imaging::Image> background_;
  imaging::RectF background_rect_;
  std::optional<imaging::Image> finger_picture_;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_AREA_PICTURE_H_
