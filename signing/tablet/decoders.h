// The model decoders: they turn each input report of the open tablet into pen
// and key packets, recognise the tablet's acknowledgements and refusals of
// commands, and answer the pad's key reports. Pure code over the report bytes
// and a context; the reader thread runs them, one report at a time.
#ifndef QZ_SIGNING_TABLET_DECODERS_H_
#define QZ_SIGNING_TABLET_DECODERS_H_

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "signing/tablet/tablet_types.h"

namespace qz::tablet {

// What the decoders act on.
class DecoderContext {
 public:
  virtual ~DecoderContext() = default;
  virtual void WritePacket(const tagPenPacket& packet) = 0;
  virtual void ClearPackets() = 0;
  virtual void SignalAck() = 0;
  virtual void SignalNack() = 0;
  // Sends a feature report to the tablet (the driver hands it to its writer,
  // so the reader thread never waits for the tablet); false on failure.
  virtual bool SendFeatureReport(std::span<const uint8_t> report) = 0;
  // A line for the driver log (code 0: none).
  virtual void Log(std::string_view text, uint32_t code) = 0;
  // The driver log's line for a feature report that could not be sent.
  virtual void LogCommandFailure(int command_type) = 0;
  // A line for the trace sink only.
  virtual void Trace(std::string_view text) = 0;
  // A millisecond time stamp for the packets.
  virtual int32_t NowMs() = 0;
};

// Decoder state per model. It lives for the process; opening and closing the
// tablet do not reset it.
struct DecoderState {
  struct Model1 {
    int state = 0;  // -1 after a lift or proximity report, 0 hovering, 1 touching
    int32_t last_x = 0;
    int32_t last_y = 0;      // scaled
    int32_t last_raw_y = 0;
  } model1;
  bool model2_edge = false;
  struct Point {
    int32_t x = 0;
    int32_t y = 0;
  };
  Point model4_last;
  bool model5_contact = false;
  Point model5_last;
  // Set by the display pad's OK key, cleared by each enter or leave command
  // (from the command sender's thread).
  std::atomic<bool> model5_ok_once{false};
};

// The command type logged when an echo to the tablet cannot be sent.
inline constexpr int kEchoCommandType = 7;

// Decodes one input report (report id first) of `model` (1..5). Reports that
// are too short, or of an unknown model, are ignored.
void DecodeReport(int model, std::span<const uint8_t> report, DecoderState& state, DecoderContext& context);

void DecodeReportModel1(std::span<const uint8_t> report, DecoderState& state, DecoderContext& context);
void DecodeReportModel2(std::span<const uint8_t> report, DecoderState& state, DecoderContext& context);
void DecodeReportModel3(std::span<const uint8_t> report, DecoderState& state, DecoderContext& context);
void DecodeReportModel4(std::span<const uint8_t> report, DecoderState& state, DecoderContext& context);
void DecodeReportModel5(std::span<const uint8_t> report, DecoderState& state, DecoderContext& context);
void DecodeReplyModel1(std::span<const uint8_t> report, DecoderState& state, DecoderContext& context);
void DecodeReplyModel2(std::span<const uint8_t> report, DecoderState& state, DecoderContext& context);
void DecodeReplyModel3(std::span<const uint8_t> report, DecoderState& state, DecoderContext& context);

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_DECODERS_H_
