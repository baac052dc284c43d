/*
 * Carries out the scanner library's calls on shared state: flags and counts tell what has been set
 * up, and two locks guard the work. capture_lock_ covers exchanges with the scanner and the
 * filling of image_buffer_; algorithm_lock_ covers the algorithm and crc_table_. A captured finger
 * stays in image_buffer_, from which FeatureExtract makes a record that TemplateGeneralize and
 * Verify accept. Captures need DeviceInit and then OpenDevice; template calls need KeldaInit.
 */
#include "fpscan/device/scan_library.h"

#include <algorithm>
#include <cstring>

#include "fpscan/device/packet.h"
#include "fpscan/device/raw_image.h"
#include "fpscan/device/scan_error.h"
#include "fpscan/device/scanner_protocol.h"

namespace qz::fpscan {
namespace {

constexpr int kMassStorage = static_cast<int>(TransportKind::kMassStorage);
constexpr int kVendor = static_cast<int>(TransportKind::kVendor);

}  // namespace

ScanLibrary::ScanLibrary(ScannerBus* bus, FingerprintAlgorithm* algorithm, const base::Clock* clock)
    : bus_(bus), algorithm_(algorithm), clock_(clock) {}

ScanLibrary::~ScanLibrary() = default;

ScanLibrary& ScanLibrary::Instance() {
  static ScanLibrary library(&SystemScannerBus(), &FixedPointAlgorithm(), &base::SystemClock());
  return library;
}

void ScanLibrary::SetMessagePump(std::function<void()> pump) {
  std::lock_guard lock(pump_mutex_);
  pump_ = std::move(pump);
}

ScanLibraryState ScanLibrary::state() const {
  // Each value is loaded on its own, so the result may mix moments when other threads are at work.
  return {initialised_.load(), device_count_.load(), open_count_.load(), algorithm_ready_.load(),
          capture_running_.load()};
}

// Looks the handle up instead of dereferencing it, so a null or unknown one gives nullptr. The
// returned reference keeps the device alive if another thread closes it during the call.
std::shared_ptr<ScanDevice> ScanLibrary::FindDevice(void* handle) {
  std::lock_guard lock(devices_mutex_);
  const auto it = devices_.find(handle);
  return it == devices_.end() ? nullptr : it->second;
}

void ScanLibrary::MarkLost(ScanDevice* device) {
  // The exchange lets just the first report lower the count. CloseDevice relies on this and does
  // not count a lost device again.
  if (!device->lost.exchange(true)) open_count_.fetch_sub(1);
}

int ScanLibrary::RunCapture(ScanDevice* device, int32_t timeout) {
  CaptureHooks hooks;
  hooks.clock = clock_;
  hooks.pump_messages = [this] {
    // The pump is copied under the lock and called outside it, so it may itself call
    // SetMessagePump without a deadlock.
    std::function<void()> pump;
    {
      std::lock_guard lock(pump_mutex_);
      pump = pump_;
    }
    if (pump) pump();
  };
  // A lost device is only marked. It stays in devices_ until CloseDevice, so its handle is still
  // recognised there.
  hooks.close_device = [this](ScanDevice* d) { MarkLost(d); };
  return CaptureLoop(device, timeout, image_buffer_, hooks);
}

int32_t ScanLibrary::DeviceInit() {
  const int32_t count = GetDeviceCount();
  device_count_ = count;
  if (count < 0) return kScanNoDevice;
  // Both devices are opened for this call alone and go away on return; callers get theirs from
  // OpenDevice. One that opens is enough, and mass storage is preferred.
  std::unique_ptr<ScanDevice> mass_storage = OpenScanDevice(*bus_, kMassStorage, 0);
  std::unique_ptr<ScanDevice> vendor = OpenScanDevice(*bus_, kVendor, 0);
  if (mass_storage == nullptr && vendor == nullptr) return kScanNotAuthorised;
  initialised_ = 1;
  ScanDevice* device = mass_storage != nullptr ? mass_storage.get() : vendor.get();
  // The scanner answers one exchange at a time: these two must not fall
  // between the packets of a capture running on another thread.
  std::lock_guard lock(capture_lock_);
  // The outcome of the two exchanges is not looked at: kScanOk means that a scanner could be
  // opened, not that it answered.
  SendParamCommand(device, kBroadcastAddress, 1, 0);
  std::array<uint8_t, kInfoBlockSize> block{};
  size_t length = 0;
  ReadInfoBlock(device, kBroadcastAddress, 1, block, &length);
  return kScanOk;
}

// Clears the flag and nothing else. Open devices and their count stay, so handles from before work
// again after the next DeviceInit.
int32_t ScanLibrary::DeviceFree() {
  if (initialised_ == 0) return kScanNotInitialised;
  initialised_ = 0;
  return kScanOk;
}

int32_t ScanLibrary::GetDeviceCount() {
  const int vendor = bus_->CountVendorDevices();
  const int mass_storage = bus_->CountMassStorageDevices();
  if (vendor <= 0 && mass_storage <= 0) return kScanNoDevice;
  // The larger count, not the sum: 1 vendor and 2 mass storage devices give 2. This matches
  // OpenDevice, which tries one index on both kinds.
  return std::max(vendor, mass_storage);
}

int32_t ScanLibrary::OpenDevice(void** handle, int32_t index) {
  if (initialised_ == 0) return kScanNotInitialised;
  if (handle == nullptr) return kScanOtherError;
  std::unique_ptr<ScanDevice> device = OpenScanDevice(*bus_, kMassStorage, index);
  // The index is used again on the vendor side, so a vendor scanner is reached only where no mass
  // storage device opens at that index.
  if (device == nullptr) device = OpenScanDevice(*bus_, kVendor, index);
  if (device == nullptr) {
    *handle = nullptr;
    return kScanOtherError;
  }
  std::shared_ptr<ScanDevice> shared = std::move(device);
  {
    std::lock_guard lock(devices_mutex_);
    // The device's address is both the key and the handle handed out.
    devices_[shared.get()] = shared;
  }
  *handle = shared.get();
  open_count_.fetch_add(1);
  return kScanOk;
}

int32_t ScanLibrary::CloseDevice(void* handle) {
  if (initialised_ == 0) return kScanNotInitialised;
  std::shared_ptr<ScanDevice> device = FindDevice(handle);
  // A null handle passes this test; further down it lowers the open count without removing a
  // device.
  if (device == nullptr && handle != nullptr) return kScanNotOpen;
  // MarkLost has already taken this device off the count, so it is only removed from the map.
  if (device != nullptr && device->lost) {
    std::lock_guard lock(devices_mutex_);
    devices_.erase(handle);
    return kScanOk;
  }
  if (open_count_ <= 0) return kScanNotOpen;
  if (device != nullptr) {
    std::lock_guard lock(devices_mutex_);
    devices_.erase(handle);
  }
  open_count_.fetch_sub(1);
  return kScanOk;
}

int32_t ScanLibrary::GetErrorInfo(int32_t code, char* text) {
  const std::string_view message = ScanErrorText(code);
  std::memcpy(text, message.data(), message.size());
  // The message carries no terminator, so text needs one byte more than the longest message: 42 +
  // 1 = 43.
  text[message.size()] = '\0';
  return kScanOk;
}

int32_t ScanLibrary::GetImageInfo(void*, int32_t* width, int32_t* height, int32_t* dpi) {
  if (initialised_ == 0) return kScanNotInitialised;
  if (width == nullptr || height == nullptr || dpi == nullptr) return kScanBadArgument;
  *width = kRawImageWidth;
  *height = kRawImageHeight;
  *dpi = kRawImageDpi;
  return kScanOk;
}

int32_t ScanLibrary::GetDeviceInfo(void*, char* text) {
  if (initialised_ == 0) return kScanNotInitialised;
  if (device_count_ == 0) return kScanNoDevice;
  if (open_count_ <= 0) return kScanNotOpen;
  std::memcpy(text, kScanDeviceInfoText.data(), kScanDeviceInfoText.size());
  text[kScanDeviceInfoText.size()] = '\0';
  return kScanOk;
}

int32_t ScanLibrary::SetLedStatus() {
  return initialised_ == 0 ? kScanNotInitialised : kScanNotImplemented;
}

int32_t ScanLibrary::CaptureStateError() const {
  // The order decides which error is reported when several apply: set-up first, then presence,
  // then opening.
  if (initialised_ == 0) return kScanNotInitialised;
  if (device_count_ == 0) return kScanNoDevice;
  if (open_count_ <= 0) return kScanNotOpen;
  return kScanOk;
}

int32_t ScanLibrary::BeginCapture(void* handle) {
  // State errors are answered before the lock is taken, so such a call does not wait for a capture
  // on another thread.
  if (const int32_t error = CaptureStateError(); error != kScanOk) return error;
  std::shared_ptr<ScanDevice> device = FindDevice(handle);
  if (device == nullptr) return kScanOtherError;
  std::lock_guard lock(capture_lock_);
  capture_running_ = 1;
  const int rc = RunCapture(device.get(), 0);
  capture_running_ = 0;
  return rc < 0 ? kScanCaptureBusy : rc;
}

int32_t ScanLibrary::GetFPRawData(void* handle, int32_t timeout, uint8_t* raw) {
  if (const int32_t error = CaptureStateError(); error != kScanOk) return error;
  if (raw == nullptr) return kScanBadArgument;
  std::lock_guard lock(capture_lock_);
  // Blanks the buffer so that a capture that delivers nothing yields 0xFF bytes instead of the
  // previous finger.
  image_buffer_.fill(0xFF);
  std::shared_ptr<ScanDevice> device = FindDevice(handle);
  if (device == nullptr) return kScanOtherError;
  // The flag is set and cleared under capture_lock_, so a second thread waits at the lock for the
  // running capture rather than being told it is busy.
  if (capture_running_ != 0) return kScanCaptureBusy;
  capture_running_ = 1;
  const int c = RunCapture(device.get(), timeout);
  // Copied before the result is judged: raw is overwritten even when kScanCaptureTimeout is
  // returned.
  std::memcpy(raw, image_buffer_.data(), kRawImageSize);
  capture_running_ = 0;
  if (timeout != 0) return c != 0 ? kScanCaptureTimeout : kScanOk;
  // With timeout 0 a missing finger is no error. The caller recognises it by an image that is all
  // 0xFF.
  if (c == kNoFingerCode) std::memset(raw, 0xFF, kRawImageSize);
  return kScanOk;
}

int32_t ScanLibrary::GetFPBmpData(void* handle, int32_t timeout, uint8_t* bmp) {
  if (const int32_t error = CaptureStateError(); error != kScanOk) return error;
  if (bmp == nullptr) return kScanBadArgument;
  std::lock_guard lock(capture_lock_);
  image_buffer_.fill(0xFF);
  // A null handle just blanks the kept image: bmp is not written and the call succeeds.
  if (handle == nullptr) return kScanOk;
  std::shared_ptr<ScanDevice> device = FindDevice(handle);
  if (device == nullptr) return kScanOtherError;
  if (capture_running_ != 0) return kScanCaptureBusy;
  capture_running_ = 1;
  const int c = RunCapture(device.get(), timeout);
  BuildBmpImage(image_buffer_.data(), kRawImageWidth, kRawImageHeight, bmp);
  capture_running_ = 0;
  // Unlike in GetFPRawData, a nonzero outcome is reported here for timeout 0 too, and bmp has been
  // written by then.
  return c != 0 ? kScanCaptureTimeout : kScanOk;
}

int32_t ScanLibrary::KeldaInit(void** handle) {
  std::lock_guard lock(algorithm_lock_);
  void* context = algorithm_->CreateContext();
  if (handle != nullptr) {
    *handle = context;
  } else {
    // With nowhere to return the context it is freed at once, but the algorithm still counts as
    // ready.
    algorithm_->FreeContext(context);
  }
  algorithm_ready_ = 1;
  return kScanOk;
}

int32_t ScanLibrary::KeldaFree(void* handle) {
  if (algorithm_ready_ == 0) return kScanAlgorithmNotReady;
  if (handle == nullptr) return kScanBadArgument;
  std::lock_guard lock(algorithm_lock_);
  algorithm_->FreeContext(handle);
  // The flag is not a count: freeing one context makes the calls that check it refuse the others
  // until KeldaInit runs again.
  algorithm_ready_ = 0;
  return kScanOk;
}

// Works on the image that the last capture left in image_buffer_, so a capture has to come first.
// The record keeps only the low 8 bits of tag: 300 becomes 44.
int32_t ScanLibrary::FeatureExtract(void* handle, int32_t tag, uint8_t* record) {
  if (handle == nullptr || record == nullptr) return kScanBadArgument;
  if (algorithm_ready_ == 0) return kScanAlgorithmNotReady;
  std::lock_guard lock(algorithm_lock_);
  // Cleared first, so a failed extraction leaves zeros rather than an older template.
  std::memset(record, 0, kTemplateRecordSize);
  std::array<uint8_t, kFeatureDataMaxSize> features{};
  int length = 0;
  const int r = algorithm_->ExtractFeatures(kRawImageWidth, kRawImageHeight, image_buffer_.data(), kRawImageDpi,
                                            features.data(), &length, handle);
  if (r < 0) return kScanExtractFailed;
  crc_table_ = BuildCrc8Table();
  // The length comes from the algorithm and is clamped to the features array before it is used as
  // a size.
  BuildTemplateRecord(features, static_cast<uint8_t>(tag), static_cast<uint8_t>(r),
                      static_cast<size_t>(std::clamp(length, 0, static_cast<int>(kFeatureDataMaxSize))), crc_table_,
                      record);
  return kScanOk;
}

int32_t ScanLibrary::TemplateGeneralize(void* handle, const uint8_t* t1, const uint8_t* t2, const uint8_t* t3,
                                        uint8_t* out) {
  if (handle == nullptr || t1 == nullptr || t2 == nullptr || t3 == nullptr || out == nullptr) {
    return kScanBadArgument;
  }
  if (algorithm_ready_ == 0) return kScanAlgorithmNotReady;
  // `out` may be one of the inputs: read them all before it is written.
  std::array<TemplateRecord, 3> inputs;
  std::memcpy(inputs[0].data(), t1, kTemplateRecordSize);
  std::memcpy(inputs[1].data(), t2, kTemplateRecordSize);
  std::memcpy(inputs[2].data(), t3, kTemplateRecordSize);
  // From here on a damaged input or a failed merge leaves out all zero.
  std::memset(out, 0, kTemplateRecordSize);
  std::lock_guard lock(algorithm_lock_);
  crc_table_ = BuildCrc8Table();
  std::array<std::array<uint8_t, kFeatureDataMaxSize>, 3> blocks{};
  for (size_t i = 0; i < 3; ++i) {
    if (!TemplateRecordIntact(crc_table_, inputs[i].data())) return kScanBadArgument;
    // The bytes of a block beyond the record's data area stay 0 from its initialisation.
    std::memcpy(blocks[i].data(), inputs[i].data() + kTemplateDataOffset, kTemplateDataCapacity);
  }
  std::array<uint8_t, kFeatureDataMaxSize> merged{};
  int length = 0;
  const int r = algorithm_->MergeTemplates(blocks[0].data(), blocks[1].data(), blocks[2].data(), merged.data(),
                                           &length, handle);
  if (r < 0) return kScanMergeFailed;
  // Byte 8 of the first input is passed where FeatureExtract passes its tag, so the merged record
  // takes over that of t1.
  BuildTemplateRecord(merged, inputs[0][8], kMergedRecordResult,
                      static_cast<size_t>(std::clamp(length, 0, static_cast<int>(kFeatureDataMaxSize))), crc_table_,
                      out);
  return kScanOk;
}

int32_t ScanLibrary::Verify(void* handle, int32_t level, const uint8_t* t1, const uint8_t* t2, int32_t* score) {
  if (handle == nullptr || t1 == nullptr || t2 == nullptr || score == nullptr || level < 1 || level > 5) {
    return kScanBadArgument;
  }
  if (algorithm_ready_ == 0) return kScanAlgorithmNotReady;
  std::lock_guard lock(algorithm_lock_);
  crc_table_ = BuildCrc8Table();
  if (!TemplateRecordIntact(crc_table_, t1) || !TemplateRecordIntact(crc_table_, t2)) return kScanBadArgument;
  // The matcher reads the feature data in place, past each record's header, hence the check of
  // both records beforehand.
  const int s = algorithm_->MatchTemplates(t1 + kTemplateDataOffset, t2 + kTemplateDataOffset, handle);
  *score = s;
  // The score must exceed the threshold, which is 47 at level 1 and 95 at level 5. At level 3 it
  // is 71, so 72 passes and 71 fails. The score is handed out in either case.
  return s > 12 * level + 35 ? kScanOk : kScanMatchFailed;
}

int32_t ScanLibrary::RawToBmp(const uint8_t* raw, uint8_t* bmp, int32_t width, int32_t height) {
  if (initialised_ == 0) return kScanNotInitialised;
  if (algorithm_ready_ == 0) return kScanAlgorithmNotReady;
  // Besides keeping the output within 74,806 bytes, this stops negative sides, which would become
  // huge sizes once cast to size_t.
  if (width < 1 || width > kRawImageWidth || height < 1 || height > kRawImageHeight) return kScanBadArgument;
  BuildBmpImage(raw, width, height, bmp);
  return kScanOk;
}

int32_t ScanLibrary::BmpToRaw(const uint8_t* bmp, uint8_t* raw, int32_t* width, int32_t* height) {
  if (initialised_ == 0) return kScanNotInitialised;
  if (algorithm_ready_ == 0) return kScanAlgorithmNotReady;
  *width = kRawImageWidth;
  *height = kRawImageHeight;
  // The header is not read, so the reported sides are constants and bmp must hold a 256 x 288
  // 8-bit image.
  BmpToRawImage(bmp, raw);
  return kScanOk;
}

int32_t ScanLibrary::ImgQuality(int32_t width, int32_t height, const uint8_t* raw, int32_t* quality) {
  // Takes no context and checks no flag, so it can be called before DeviceInit and KeldaInit; the
  // lock still keeps it apart from other algorithm calls.
  std::lock_guard lock(algorithm_lock_);
  return algorithm_->ImageQuality(width, height, raw, quality) < 0 ? kScanPoorQuality : kScanOk;
}

}  // namespace qz::fpscan
