// A simulated scanner that speaks the packet protocol: it takes command
// packets, answers with acknowledgements or raw data, and delivers images from
// an ImageSource. It backs the fake transports of the tests and the virtual
// scanner that LUMFPSCAN_VIRTUAL enables. Thread-safe.
#ifndef QZ_FPSCAN_DEVICE_SCANNER_SIMULATOR_H_
#define QZ_FPSCAN_DEVICE_SCANNER_SIMULATOR_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "fpscan/device/packet.h"
#include "fpscan/device/scsi_transport.h"
#include "fpscan/device/vendor_transport.h"

namespace qz::fpscan {

inline constexpr uint8_t kInstructionCapture = 0x01;
inline constexpr uint8_t kInstructionSetParam = 0x07;
inline constexpr uint8_t kInstructionReadInfo = 0x08;
inline constexpr uint8_t kInstructionUpload = 0x0A;

// Supplies 256 x 288 8-bit rasters (rows from the top) for the simulator.
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  // The next image, or false when no finger lies on the sensor.
  virtual bool NextImage(std::vector<uint8_t>* raster) = 0;
};

// Hands out queued rasters once each; empty: no finger.
class QueuedImageSource final : public ImageSource {
 public:
  void Push(std::vector<uint8_t> raster);
  bool NextImage(std::vector<uint8_t>* raster) override;

 private:
  std::mutex mutex_;
  std::deque<std::vector<uint8_t>> images_;
};

class ScannerSimulator {
 public:
  explicit ScannerSimulator(std::shared_ptr<ImageSource> images);

  // Host to scanner: one command packet. Malformed packets are dropped.
  void Receive(std::span<const uint8_t> packet);
  // Scanner to host: up to buffer.size() of the bytes the scanner has to send
  // (0 when it has nothing to say).
  size_t Send(std::span<uint8_t> buffer);
  // The two bytes the scanner answers the identify command with.
  std::string identity() const;

  // Faults and scripts for tests.
  void ScriptCaptureCodes(std::deque<uint8_t> codes);  // answered by the next captures
  void set_silent(bool silent);                        // nothing is answered
  void set_reply_identifier(uint8_t identifier);       // identifier of acknowledgements
  void set_send_limit(size_t bytes);                   // at most this many bytes per Send
  void set_identity(std::string identity);

  // Instruction codes received, in order.
  std::vector<uint8_t> instructions() const;

 private:
  void QueueAck(uint8_t code);

  mutable std::mutex mutex_;
  std::shared_ptr<ImageSource> images_;
  std::vector<uint8_t> frame_;
  std::vector<uint8_t> outgoing_;
  size_t outgoing_pos_ = 0;
  std::deque<uint8_t> scripted_codes_;
  bool silent_ = false;
  uint8_t reply_identifier_;
  size_t send_limit_ = SIZE_MAX;
  std::string identity_ = "U3";
  std::vector<uint8_t> instructions_;
};

// The simulator behind the vendor transport: announcements are recorded (or
// refused on request), bulk-out feeds Receive, bulk-in reads Send.
class SimulatedUsbLink final : public UsbLink {
 public:
  explicit SimulatedUsbLink(std::shared_ptr<ScannerSimulator> scanner) : scanner_(std::move(scanner)) {}

  int VendorControlOut(uint8_t request, std::span<const uint8_t> data, unsigned timeout_ms) override;
  int BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeout_ms) override;
  uint8_t bulk_in_endpoint() const override { return 0x81; }
  uint8_t bulk_out_endpoint() const override { return 0x02; }

  struct Announcement {
    uint8_t request;
    std::vector<uint8_t> block;
    unsigned timeout_ms;
  };
  // Shared with the test that made the link, which keeps observing it after
  // the transport took the link over.
  struct Log {
    std::vector<Announcement> announcements;
    std::vector<int> bulk_in_lengths;
    bool refuse_announcements = false;
  };
  std::shared_ptr<Log> log() const { return log_; }

 private:
  std::shared_ptr<ScannerSimulator> scanner_;
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

// The simulator behind the SCSI transport: a fake SG_IO that serves the
// identify, write and read opcodes.
class SimulatedSgIoPort final : public SgIoPort {
 public:
  explicit SimulatedSgIoPort(std::shared_ptr<ScannerSimulator> scanner) : scanner_(std::move(scanner)) {}
  int Ioctl(sg_io_hdr_t* header) override;

 private:
  std::shared_ptr<ScannerSimulator> scanner_;
};

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_SCANNER_SIMULATOR_H_
