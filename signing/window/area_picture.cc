/*
 * Keeps the layers of a signing area and composes them in one cached canvas under one mutex.
 * LoadBackground decodes and fits the picture with the mutex free, then takes it to store the
 * result. The canvases are made on demand at the size last set, and a new cache starts with
 * background and border. Finger and replay calls draw on top of it, and Paint hands it out. Close
 * clears the ready flag with the canvases, so PlaceFinger and EnsureCacheIfReady refuse until a
 * session begins again.
 */
#include "signing/window/area_picture.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "imaging/codec.h"
#include "signing/common/base64.h"

namespace qz::window {
namespace {

// Overwrites the alpha byte, whatever it held: 0x00336699 becomes 0xFF336699.
imaging::Argb Opaque(uint32_t color) {
  return color | 0xFF000000u;
}

// Where a picture sits in the area: at the top-left corner in its own size,
// or scaled down to fit when it is wider or higher.
imaging::RectF FittedRect(const imaging::Image& picture, const AreaSize& area) {
  const float pw = static_cast<float>(picture.width());
  const float ph = static_cast<float>(picture.height());
  if (pw <= area.width && ph <= area.height) return {0, 0, pw, ph};
  // The smaller ratio keeps the proportions and fits both sides: 800 x 301 in an area of 400 x 200
  // scales by 0.5 to 400 x 150.5.
  const float s = std::min(area.width / pw, area.height / ph);
  return {0, 0, pw * s, ph * s};
}

// The picture the Base64 text holds; nullopt for none, or one of no pixels.
std::optional<imaging::Image> DecodeBackground(const session::SharedBytes& text) {
  const std::vector<uint8_t> bytes = signing::Base64DecodeString(text);
  if (bytes.empty()) return std::nullopt;
  std::optional<imaging::Image> picture = imaging::DecodeImage(bytes);
  if (!picture || picture->empty()) return std::nullopt;
  return picture;
}

}  // namespace

AreaSize AreaPicture::Size() {
  base::MutexLock lock(mutex_);
  return {area_.width(), area_.height()};
}

// The fingerprint picture is not part of this; it stays until DropFinger, DropFingerLocked or
// RemoveFinger.
void AreaPicture::Close() {
  base::MutexLock lock(mutex_);
  area_ready_ = false;
  cache_.reset();
  area_surface_.reset();
  background_.reset();
  background_rect_ = {};
}

bool AreaPicture::LoadBackground(const session::RequestParams& params, const AreaSize& area) {
  {
    // The last session's picture goes first: the two are never held at once.
    base::MutexLock lock(mutex_);
    background_.reset();
    background_rect_ = {};
  }
  // Decoding and scaling work on locals without the mutex, so painting need not wait for them. A
  // failure on the way leaves the background empty, as it was reset above.
  std::optional<imaging::Image> picture;
  imaging::RectF rect;
  try {
    std::optional<imaging::Image> decoded = DecodeBackground(params.backPage);
    if (decoded) {
      rect = FittedRect(*decoded, area);
      if (rect.width == decoded->width() && rect.height == decoded->height()) {
        picture = std::move(decoded);
      } else {
        picture = ScaleDown(*decoded, rect);
        if (!picture) return false;
        // The copy has whole-pixel sides, so the rectangle takes its size to keep later draws
        // unscaled: a fitted 400 x 150.5 becomes 400 x 151.
        rect = {0, 0, static_cast<float>(picture->width()), static_cast<float>(picture->height())};
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  base::MutexLock lock(mutex_);
  background_ = std::move(picture);
  background_rect_ = background_ ? rect : imaging::RectF{};
  return true;
}

// Drawn unscaled at the canvas's origin, the copy gives each pixel the value
// the full picture drawn into `rect` gives it, the partly covered edge pixels
// included: the canvas is whole pixels large enough to hold `rect`.
std::optional<imaging::Image> AreaPicture::ScaleDown(const imaging::Image& picture, const imaging::RectF& rect) const {
  // An area with a zero side makes the scale 0; the canvas still gets one pixel each way.
  const int width = std::max(1, static_cast<int>(std::ceil(rect.width)));
  const int height = std::max(1, static_cast<int>(std::ceil(rect.height)));
  const std::unique_ptr<imaging::Canvas> canvas = make_canvas_(width, height);
  if (!canvas) return std::nullopt;
  canvas->DrawImage(picture, rect);
  imaging::Image scaled = canvas->Snapshot();
  if (scaled.empty()) return std::nullopt;
  return scaled;
}

void AreaPicture::GiveBackgroundLocked(ink::InkEngine& ink) {
  if (!background_) return;
  ink.SetBackground(*background_, background_rect_.x, background_rect_.y, background_rect_.width,
                    background_rect_.height);
}

bool AreaPicture::EnsureCacheLocked(const session::RequestParams& params) {
  const int width = std::max(area_.width(), 1);
  const int height = std::max(area_.height(), 1);
  // Existing canvases are kept without comparing them to area_, so a changed size shows only in
  // those made after Close. After a failure, the next call makes just the missing one.
  if (!cache_) {
    cache_ = make_canvas_(width, height);
    if (cache_) DrawBackgroundLocked(*cache_, params);
  }
  if (!area_surface_) area_surface_ = make_canvas_(width, height);
  return cache_ && area_surface_;
}

void AreaPicture::RepaintBackgroundLocked(const session::RequestParams& params) {
  if (cache_) DrawBackgroundLocked(*cache_, params);
}

void AreaPicture::RepaintBackground(const session::RequestParams& params) {
  base::MutexLock lock(mutex_);
  RepaintBackgroundLocked(params);
}

// The order matters: the opaque fill wipes earlier ink and fingerprint, the picture covers the
// fill, and the border goes last so that the picture cannot hide it.
void AreaPicture::DrawBackgroundLocked(imaging::Canvas& canvas, const session::RequestParams& params) {
  const float w = static_cast<float>(canvas.width());
  const float h = static_cast<float>(canvas.height());
  canvas.FillRect({0, 0, w, h}, Opaque(params.backcolor));
  if (background_) canvas.DrawImage(*background_, background_rect_);
  const imaging::Argb border = Opaque(params.bordercolor);
  const float b = static_cast<float>(kBorderWidth);
  canvas.FillRect({0, 0, w, b}, border);
  canvas.FillRect({0, h - b, w, b}, border);
  canvas.FillRect({0, 0, b, h}, border);
  canvas.FillRect({w - b, 0, b, h}, border);
}

bool AreaPicture::HasFinger() {
  base::MutexLock lock(mutex_);
  return finger_picture_.has_value();
}

void AreaPicture::DropFinger() {
  base::MutexLock lock(mutex_);
  DropFingerLocked();
}

// The cache is one flat picture, so taking the fingerprint out means painting the background again
// and then the ink over it. Without a cache the picture is still forgotten, but the result is
// false as nothing drawn has changed.
bool AreaPicture::RemoveFinger(const session::RequestParams& params, ink::InkEngine& ink) {
  base::MutexLock lock(mutex_);
  if (!finger_picture_) return false;
  finger_picture_.reset();
  if (!cache_) return false;
  DrawBackgroundLocked(*cache_, params);
  if (ink.HasInk()) ink.Redraw(*cache_, params.backcolor & 0xFFFFFF, kBorderWidth);
  return true;
}

bool AreaPicture::PlaceFinger(imaging::Image picture, const session::RequestParams& params, ink::InkEngine& ink,
                              const std::function<bool()>& wanted) {
  base::MutexLock lock(mutex_);
  // Close needs the same mutex, so the area cannot go away between this test and the drawing.
  if (!area_ready_ || !wanted()) return false;
  finger_picture_ = std::move(picture);
  EnsureCacheLocked(params);
  ink.DrawFinger(cache_.get(), &*finger_picture_);
  return true;
}

bool AreaPicture::EnsureCacheIfReady(const session::RequestParams& params) {
  base::MutexLock lock(mutex_);
  return area_ready_ && EnsureCacheLocked(params);
}

// The mutex is held for one slice at a time, so max_work limits how long a paint has to wait for a
// replay.
size_t AreaPicture::DrawReplaySlice(ink::SlicedReplay& replay, int64_t max_work, const std::function<bool()>& wanted) {
  base::MutexLock lock(mutex_);
  if (!wanted() || !cache_) return 0;
  return replay.DrawSlice(*cache_, max_work);
}

void AreaPicture::Paint(const session::RequestParams& params, const std::function<void(imaging::Canvas& area)>& paint) {
  base::MutexLock lock(mutex_);
  if (cache_) {
    paint(*cache_);
    return;
  }
  // This canvas lasts for one call and is not stored in cache_, so painting does not create the
  // session's canvases. If it cannot be made, `paint` is not run.
  auto empty = make_canvas_(std::max(area_.width(), 1), std::max(area_.height(), 1));
  if (!empty) return;
  DrawBackgroundLocked(*empty, params);
  paint(*empty);
}

}  // namespace qz::window
