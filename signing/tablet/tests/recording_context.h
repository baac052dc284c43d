// A decoder context that records what the decoders did, for tests.
#ifndef QZ_SIGNING_TABLET_TESTS_RECORDING_CONTEXT_H_
#define QZ_SIGNING_TABLET_TESTS_RECORDING_CONTEXT_H_

#include <string>
#include <vector>

#include "signing/tablet/decoders.h"

namespace qz::tablet {

// Records decoder callbacks in public fields, by appending arguments to vectors or raising
// counters, for a test to compare afterwards. Order is kept within each vector but not between
// different kinds of callback.
class RecordingContext final : public DecoderContext {
 public:
  void WritePacket(const tagPenPacket& packet) override { packets.push_back(packet); }
  // Leaves `packets` alone, so packets written before a clear can still be checked.
  void ClearPackets() override { ++clears; }
  void SignalAck() override { ++acks; }
  void SignalNack() override { ++nacks; }
  bool SendFeatureReport(std::span<const uint8_t> report) override {
    // Copied, since a span does not own its bytes, and recorded even when the send is made to
    // fail.
    features.emplace_back(report.begin(), report.end());
    return feature_ok;
  }
  void Log(std::string_view text, uint32_t code) override {
    // A zero code adds no suffix; 0x102 is logged in decimal, as "#258".
    logs.push_back(std::string(text) + (code != 0 ? "#" + std::to_string(code) : ""));
  }
  void LogCommandFailure(int command_type) override { failures.push_back(command_type); }
  void Trace(std::string_view text) override { traces.emplace_back(text); }
  // Constant, so results that depend on the time repeat exactly.
  int32_t NowMs() override { return 77; }

  std::vector<tagPenPacket> packets;
  int clears = 0;
  int acks = 0;
  int nacks = 0;
  // Set to false before the call to simulate a failed send.
  bool feature_ok = true;
  std::vector<std::vector<uint8_t>> features;
  std::vector<std::string> logs;
  std::vector<int> failures;
  std::vector<std::string> traces;
};

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_TESTS_RECORDING_CONTEXT_H_
