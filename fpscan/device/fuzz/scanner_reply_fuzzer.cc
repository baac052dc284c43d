// Feeds arbitrary bytes to the reply parser and the acknowledgement check,
// and as the answers of a simulated scanner to the capture command over both
// transports.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fpscan/device/packet.h"
#include "fpscan/device/scanner_protocol.h"

namespace {

using namespace qz::fpscan;

void Check(bool condition) {
  if (!condition) std::abort();
}

// A transport whose every read answers with the fuzzer's bytes.
class ReplayTransport final : public ScanTransport {
 public:
  ReplayTransport(TransportKind kind, std::span<const uint8_t> bytes) : kind_(kind), bytes_(bytes) {}
  TransportKind kind() const override { return kind_; }
  int WritePacket(std::span<const uint8_t>, int) override { return 0; }
  int ReadReply(std::span<uint8_t> buffer, int, size_t* received) override {
    *received = std::min(buffer.size(), bytes_.size());
    std::copy_n(bytes_.begin(), *received, buffer.begin());
    return 0;
  }
  int ReadData(std::span<uint8_t>, int) override { return 1; }
  int ReadImage(std::span<uint8_t>) override { return 1; }

 private:
  TransportKind kind_;
  std::span<const uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> raw(data, size);
  std::vector<uint8_t> inner(kMaxPacketSize);
  const size_t n = ParseUsbReply(raw, inner);
  Check(n <= inner.size() && (n == 0 || n <= size - 6));
  const int code = CheckAck(kPacketAck, std::span(inner).first(n));
  Check(code >= -3 && code <= 255);

  for (TransportKind kind : {TransportKind::kVendor, TransportKind::kMassStorage}) {
    ScanDevice device;
    device.kind = kind;
    device.transport = std::make_unique<ReplayTransport>(kind, raw);
    const int rc = CaptureCommand(&device, kBroadcastAddress);
    Check(rc >= -3 && rc <= 255);
  }
  return 0;
}
