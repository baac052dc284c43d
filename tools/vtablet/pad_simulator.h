// Plays a tablet of one of the five models in report bytes: it answers the
// driver's command reports as that model does and turns pen points and pad
// keys into the model's input reports. Used by the vtablet tool and by tests.
#ifndef QZ_TOOLS_VTABLET_PAD_SIMULATOR_H_
#define QZ_TOOLS_VTABLET_PAD_SIMULATOR_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "signing/tablet/supported_tablets.h"
#include "signing/tablet/tablet_types.h"

namespace qz::vtablet {

using Bytes = std::vector<uint8_t>;

// A point in tablet units; pressure 0 is a hover.
struct PenPoint {
  int x = 0;
  int y = 0;
  int pressure = 0;
  friend bool operator==(const PenPoint&, const PenPoint&) = default;
};
using Stroke = std::vector<PenPoint>;

class PadSimulator {
 public:
  // Plays one row of the supported tablets.
  explicit PadSimulator(const tablet::SupportedTablet& tablet);

  const tablet::SupportedTablet& tablet() const { return tablet_; }
  bool in_sign_mode() const { return in_sign_mode_; }
  // Commands answered so far (enter, clear, leave).
  int commands_answered() const { return commands_answered_; }
  // The texts the display pad was asked to show, as sent (GBK).
  const std::vector<std::string>& texts() const { return texts_; }

  // The display pad refuses the next `count` commands.
  void RefuseNext(int count) { refusals_left_ = count; }

  // The input reports the pad sends in answer to one report from the driver
  // ('F' feature or 'O' output, bytes as sent).
  std::vector<Bytes> Answer(char kind, std::span<const uint8_t> report);

  // The reports of a pen touching (or hovering, pressure 0) at `point`; the
  // point is kept inside the range in which the model reports pressure.
  Bytes PenReport(PenPoint point);
  // The report of the pen leaving the surface after the last point.
  Bytes LiftReport();
  // The reports of a pad key; empty when the model has no such key.
  std::vector<Bytes> KeyReports(tablet::PadKey key) const;
  // Every report of `strokes`: each point, then a lift after each stroke.
  std::vector<Bytes> StrokeReports(const std::vector<Stroke>& strokes);

 private:
  Bytes Blank() const { return Bytes(tablet_.input_report_length, 0); }

  const tablet::SupportedTablet tablet_;
  bool in_sign_mode_ = false;
  int commands_answered_ = 0;
  int refusals_left_ = 0;
  PenPoint last_;
  std::vector<std::string> texts_;
};

}  // namespace qz::vtablet

#endif  // QZ_TOOLS_VTABLET_PAD_SIMULATOR_H_
