// The scanner library's process-wide state and the behaviour of its 21
// exports: each export checks its preconditions in a fixed order and answers
// the first failing check's ScanErrorCode. Device handles are checked against
// the devices this library opened and has not freed, so a stale or foreign
// handle is treated as a missing device and never touched.
#ifndef QZ_FPSCAN_DEVICE_SCAN_LIBRARY_H_
#define QZ_FPSCAN_DEVICE_SCAN_LIBRARY_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "base/clock.h"
#include "fpscan/device/algorithm_port.h"
#include "fpscan/device/scanner_bus.h"
#include "fpscan/device/template_record.h"

namespace qz::fpscan {

inline constexpr size_t kImageBufferSize = 92160;

// `ScanLibraryState`: a snapshot of the flags and counters.
struct ScanLibraryState {
  int32_t initialised = 0;
  int32_t deviceCount = 0;
  int32_t openCount = 0;
  int32_t algorithmReady = 0;
  int32_t captureRunning = 0;
};

class ScanLibrary {
 public:
  ScanLibrary(ScannerBus* bus, FingerprintAlgorithm* algorithm, const base::Clock* clock);
  ~ScanLibrary();
  ScanLibrary(const ScanLibrary&) = delete;
  ScanLibrary& operator=(const ScanLibrary&) = delete;

  // The instance behind the exports: the machine's scanners and the
  // fixed-point algorithm.
  static ScanLibrary& Instance();

  // Called at every poll of a capture on the capturing thread; none by default.
  void SetMessagePump(std::function<void()> pump);

  // Sends its two commands under the capture lock, so that they never fall
  // between the packets of a capture on another thread.
  int32_t DeviceInit();
  int32_t DeviceFree();
  int32_t OpenDevice(void** handle, int32_t index);
  int32_t CloseDevice(void* handle);
  // Copies the code's text and its terminator (at most 43 bytes) to `text`.
  static int32_t GetErrorInfo(int32_t code, char* text);
  int32_t GetImageInfo(void* handle, int32_t* width, int32_t* height, int32_t* dpi);
  int32_t BeginCapture(void* handle);
  int32_t GetFPRawData(void* handle, int32_t timeout, uint8_t* raw);
  // A NULL handle answers 0 and writes nothing; one the library never gave
  // or has freed answers -910, as in the other capture exports.
  int32_t GetFPBmpData(void* handle, int32_t timeout, uint8_t* bmp);
  // Copies the device text and its terminator (46 bytes) to `text`.
  int32_t GetDeviceInfo(void* handle, char* text);
  int32_t SetLedStatus();
  int32_t GetDeviceCount();

  int32_t KeldaInit(void** handle);
  int32_t KeldaFree(void* handle);
  int32_t FeatureExtract(void* handle, int32_t tag, uint8_t* record);
  // `out` may be one of the inputs.
  int32_t TemplateGeneralize(void* handle, const uint8_t* t1, const uint8_t* t2, const uint8_t* t3, uint8_t* out);
  int32_t Verify(void* handle, int32_t level, const uint8_t* t1, const uint8_t* t2, int32_t* score);
  // Sides must be 1..256 by 1..288.
  int32_t RawToBmp(const uint8_t* raw, uint8_t* bmp, int32_t width, int32_t height);
  int32_t BmpToRaw(const uint8_t* bmp, uint8_t* raw, int32_t* width, int32_t* height);
  int32_t ImgQuality(int32_t width, int32_t height, const uint8_t* raw, int32_t* quality);

  ScanLibraryState state() const;
  // The capture buffer; read it only while no capture runs.
  std::span<const uint8_t> image_buffer() const { return image_buffer_; }

 private:
  std::shared_ptr<ScanDevice> FindDevice(void* handle);
  // Gives a device up once: its count is dropped; the record stays until the
  // caller closes its handle.
  void MarkLost(ScanDevice* device);
  int RunCapture(ScanDevice* device, int32_t timeout);
  // The capture exports' common checks: initialised, a scanner, an open device.
  int32_t CaptureStateError() const;

  ScannerBus* bus_;
  FingerprintAlgorithm* algorithm_;
  const base::Clock* clock_;

  std::atomic<int32_t> initialised_{0};
  std::atomic<int32_t> device_count_{0};
  std::atomic<int32_t> open_count_{0};
  std::atomic<int32_t> algorithm_ready_{0};
  std::atomic<int32_t> capture_running_{0};

  std::recursive_mutex capture_lock_;
  std::recursive_mutex algorithm_lock_;
  std::array<uint8_t, kImageBufferSize> image_buffer_{};
  Crc8Table crc_table_{};

  std::mutex devices_mutex_;
  std::map<void*, std::shared_ptr<ScanDevice>> devices_;
  std::mutex pump_mutex_;
  std::function<void()> pump_;
};

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_SCAN_LIBRARY_H_
