/*
 * Adapts the pointer-based algorithm port to the span-based functions of fpalgo. Contexts are
 * entered in `live_` when made and removed when freed, and each call that takes a context looks it
 * up there first, so an unknown handle is refused without being dereferenced. The mutex guards the
 * set alone and is not held while the algorithm works; a caller must therefore keep a context
 * unfreed until its calls have returned.
 */
#include "fpscan/device/algorithm_port.h"

#include <mutex>
#include <set>
#include <span>

#include "fpscan/algo/algo_context.h"
#include "fpscan/algo/extraction_pipeline.h"
#include "fpscan/algo/image_quality.h"
#include "fpscan/algo/matcher.h"
#include "fpscan/algo/merge.h"
#include "fpscan/device/template_record.h"

namespace qz::fpscan {
namespace {

using fpalgo::AlgoContext;

// Bytes of a width x height raster at `data`; 0 without data or a side below 1.
size_t RasterSize(const uint8_t* data, int width, int height) {
  if (data == nullptr || width < 1 || height < 1) return 0;
  // Widened before multiplying: 50000 x 50000 is 2500000000, more than an int holds.
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

class FixedPoint final : public FingerprintAlgorithm {
 public:
  // Contexts still live when the library unloads go with it.
  ~FixedPoint() override {
    for (void* context : live_) fpalgo::FreeAlgoContext(static_cast<AlgoContext*>(context));
  }

  void* CreateContext() override {
    AlgoContext* context = fpalgo::CreateAlgoContext();
    // A failed creation is not recorded, so null is never a live context and the other calls
    // refuse it like any unknown handle.
    if (context != nullptr) {
      std::lock_guard lock(mutex_);
      live_.insert(context);
    }
    return context;
  }

  void FreeContext(void* context) override {
    {
      std::lock_guard lock(mutex_);
      // Lookup and removal happen under one lock, so of two threads freeing the same context only
      // one goes on to release it.
      if (live_.erase(context) == 0) return;
    }
    fpalgo::FreeAlgoContext(static_cast<AlgoContext*>(context));
  }

  int ExtractFeatures(int width, int height, uint8_t* image, int dpi, uint8_t* feature_data, int* length,
                      void* context) override {
    AlgoContext* known = Known(context);
    // Returns before `length` is written, so the caller's value stays as it was.
    if (known == nullptr) return fpalgo::kAlgoNoContext;
    const size_t size = RasterSize(image, width, height);
    // Starts at 0 so that `length` gets a defined value even if extraction fails before setting
    // it.
    int32_t written = 0;
    const int32_t r = fpalgo::ExtractFeatures(width, height, std::span<uint8_t>(image, size), dpi,
                                              std::span<uint8_t>(feature_data, kFeatureDataMaxSize), written, known);
    *length = written;
    return r;
  }

  int MergeTemplates(const uint8_t* first, const uint8_t* second, const uint8_t* third, uint8_t* merged, int* length,
                     void* context) override {
    AlgoContext* known = Known(context);
    if (known == nullptr) return fpalgo::kAlgoNoContext;
    int32_t written = 0;
    const int32_t r = fpalgo::MergeTemplates(Block(first), Block(second), Block(third),
                                             std::span<uint8_t>(merged, kFeatureDataMaxSize), &written, known);
    *length = written;
    return r;
  }

  int MatchTemplates(const uint8_t* first, const uint8_t* second, void* context) override {
    AlgoContext* known = Known(context);
    if (known == nullptr) return fpalgo::kAlgoNoContext;
    // Matching gets 468 bytes per block, not the 512 of extraction and merging: that is all the
    // data region of a record holds, and a longer span would reach past it.
    return fpalgo::MatchTemplates(std::span<const uint8_t>(first, kTemplateDataCapacity),
                                  std::span<const uint8_t>(second, kTemplateDataCapacity), known);
  }

  int ImageQuality(int width, int height, const uint8_t* raw, int32_t* quality) override {
    // Needs no context. A null raster or a side below 1 becomes an empty span, which leaves
    // nothing to read.
    return fpalgo::ImageQuality(width, height, std::span<const uint8_t>(raw, RasterSize(raw, width, height)), quality);
  }

 private:
  static std::span<const uint8_t> Block(const uint8_t* data) {
    return std::span<const uint8_t>(data, kFeatureDataMaxSize);
  }

  AlgoContext* Known(void* context) {
    std::lock_guard lock(mutex_);
    // Compares the pointer's value only, so a stale or foreign pointer can be looked up.
    return live_.contains(context) ? static_cast<AlgoContext*>(context) : nullptr;
  }

  std::mutex mutex_;
  std::set<void*> live_;
};

}  // namespace

FingerprintAlgorithm& FixedPointAlgorithm() {
  static FixedPoint algorithm;
  return algorithm;
}

}  // namespace qz::fpscan
