// The scanner's commands over a ScanDevice and the capture loop that waits for
// a finger and uploads the image. Results follow the scanner's own codes: a
// command answers the scanner's confirmation code or -1 (not sent), -2 (no
// reply), -3 (the reply is not an acknowledgement), -4 (bad argument).
#ifndef QZ_FPSCAN_DEVICE_SCANNER_PROTOCOL_H_
#define QZ_FPSCAN_DEVICE_SCANNER_PROTOCOL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/clock.h"
#include "fpscan/device/scanner_bus.h"

namespace qz::fpscan {

// Waits the packet layer hands the transports (milliseconds; the capture
// command's wait stands for "as short as the transport allows").
inline constexpr int kCaptureReplyWait = 160000;
inline constexpr int kParamReplyWaitMs = 8000;
inline constexpr int kDataWaitMs = 2000;
inline constexpr size_t kReplyReadSize = 64;
inline constexpr size_t kInfoBlockSize = 512;

// Sends `inner` (a packet made by MakeCommandPacket) to `device` with
// `address`. 1 sent, 0 not (a missing or lost device, a packet over 350 bytes,
// a transport failure).
int iSendData(ScanDevice* device, uint32_t address, std::span<const uint8_t> inner);

// Reads a reply of up to `count` bytes (at most 1024) and parses it into
// `reply`; `*parsed`, when given, is the parsed length. 1 when a reply was
// read and parsed, 0 when not.
int iGetData(ScanDevice* device, std::span<uint8_t> reply, size_t count, int wait, size_t* parsed = nullptr);

int CaptureCommand(ScanDevice* device, uint32_t address);
// Parameter 1..3, value 0..65535 (only its low 16 bits are sent).
int SendParamCommand(ScanDevice* device, uint32_t address, int parameter, int value);
// Reads the 512-byte information block into `block` (at least 512 bytes);
// `*length` is set to 512. -4 bad argument, -1 not sent, else the transport's result.
int ReadInfoBlock(ScanDevice* device, uint32_t address, int parameter, std::span<uint8_t> block, size_t* length);
// Uploads the image into the first 73,728 bytes of `image`. -1 when the buffer
// is too small or the command was not sent, else the transport's result.
int UploadImage(ScanDevice* device, uint32_t address, std::span<uint8_t> image, size_t* length);

struct CaptureHooks {
  const base::Clock* clock = nullptr;
  // Runs at every poll; lets the caller's thread serve its own events (and so
  // re-enter the library).
  std::function<void()> pump_messages;
  // Gives the device up after a failed timed capture, as closing it would.
  std::function<void(ScanDevice*)> close_device;
};

// Polls for a finger and uploads the image into `image` (at least 73,728
// bytes). `timeout` in seconds, of which the low 8 bits count; 0: one capture
// command and one upload, answering the command's code. Above 0: polls until
// the scanner took an image (0), a command failed (the device is given up: 2)
// or more than the timeout passed (-12). 3 when the upload failed; 1 for a
// missing device; -900 for a missing buffer.
int CaptureLoop(ScanDevice* device, int32_t timeout, std::span<uint8_t> image, const CaptureHooks& hooks);

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_SCANNER_PROTOCOL_H_
