// Feeds arbitrary report sequences to the model decoders. The first byte picks
// the model; the rest is cut into reports of that model's input length.
#include <cstddef>
#include <cstdint>
#include <span>

#include "signing/tablet/decoders.h"
#include "signing/tablet/supported_tablets.h"

namespace {

class NullContext final : public qz::tablet::DecoderContext {
 public:
  void WritePacket(const qz::tablet::tagPenPacket& packet) override {
    // Fails the run on any packet with a coordinate outside 0..65535, whatever the model.
    if (packet.x < 0 || packet.x > 0xFFFF || packet.y < 0 || packet.y > 0xFFFF) __builtin_trap();
  }
  void ClearPackets() override {}
  void SignalAck() override {}
  void SignalNack() override {}
  bool SendFeatureReport(std::span<const uint8_t> report) override { return !report.empty(); }
  void Log(std::string_view, uint32_t) override {}
  void LogCommandFailure(int) override {}
  void Trace(std::string_view) override {}
  int32_t NowMs() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The modulo makes every first byte valid: 7 % 5 is row 2, so model 3 with 8-byte reports.
  const auto& tablet = qz::tablet::kSupportedTablets[data[0] % qz::tablet::kSupportedTablets.size()];
  std::span<const uint8_t> rest(data + 1, size - 1);
  // One state serves all reports of an input, so sequences can build on each other, but each input
  // starts fresh.
  qz::tablet::DecoderState state;
  NullContext context;
  while (!rest.empty()) {
    // The last piece may be short: 19 bytes at length 8 give 8, 8 and 3.
    const size_t length = std::min<size_t>(tablet.input_report_length, rest.size());
    qz::tablet::DecodeReport(tablet.model, rest.first(length), state, context);
    rest = rest.subspan(length);
  }
  return 0;
}
