#include "signing/window/area_picture.h"

#include <algorithm>
#include <vector>

#include "imaging/codec.h"
#include "signing/common/base64.h"

namespace qz::window {
namespace {

imaging::Argb Opaque(uint32_t color) {
  return color | 0xFF000000u;
}

}  // namespace

AreaSize AreaPicture::Size() {
  base::MutexLock lock(mutex_);
  return {area_.width(), area_.height()};
}

void AreaPicture::Close() {
  base::MutexLock lock(mutex_);
  area_ready_ = false;
  cache_.reset();
  area_surface_.reset();
}

void AreaPicture::LoadBackground(const session::RequestParams& params, const AreaSize& area) {
  const std::vector<uint8_t> bytes = signing::Base64DecodeString(params.backPage);
  std::optional<imaging::Image> picture;
  if (!bytes.empty()) picture = imaging::DecodeImage(bytes);
  base::MutexLock lock(mutex_);
  background_ = std::move(picture);
  background_rect_ = {};
  if (!background_ || background_->width() <= 0 || background_->height() <= 0) {
    background_.reset();
    return;
  }
  const float pw = static_cast<float>(background_->width());
  const float ph = static_cast<float>(background_->height());
  if (pw > area.width || ph > area.height) {
    const float s = std::min(area.width / pw, area.height / ph);
    background_rect_ = {0, 0, pw * s, ph * s};
  } else {
    background_rect_ = {0, 0, pw, ph};
  }
}

void AreaPicture::GiveBackgroundLocked(ink::InkEngine& ink) {
  if (!background_) return;
  ink.SetBackground(*background_, background_rect_.x, background_rect_.y, background_rect_.width,
                    background_rect_.height);
}

bool AreaPicture::EnsureCacheLocked(const session::RequestParams& params) {
  const int width = std::max(area_.width(), 1);
  const int height = std::max(area_.height(), 1);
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
  auto empty = make_canvas_(std::max(area_.width(), 1), std::max(area_.height(), 1));
  if (!empty) return;
  DrawBackgroundLocked(*empty, params);
  paint(*empty);
}

}  // namespace qz::window
