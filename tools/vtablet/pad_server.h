// The feeder side of the virtual tablet's socket: listens where
// QZ_VIRTUAL_TABLET points, answers the driver's reports through a
// PadSimulator and plays strokes and keys as input reports.
#ifndef QZ_TOOLS_VTABLET_PAD_SERVER_H_
#define QZ_TOOLS_VTABLET_PAD_SERVER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/vtablet/pad_simulator.h"

namespace qz::vtablet {

struct PlayScript {
  std::vector<Stroke> strokes;
  std::vector<tablet::PadKey> keys;  // pressed after the strokes
  int reports_per_second = 200;
  // A model that takes no commands starts playing this long after the
  // driver connects, once the driver has settled into its session.
  int uncommanded_start_delay_ms = 1000;
};

class PadServer {
 public:
  // Listens on a SOCK_SEQPACKET socket at `path`, replacing a stale socket
  // there (but nothing else). nullptr with `*error` set on failure.
  static std::unique_ptr<PadServer> Listen(const std::string& path, std::string* error);
  ~PadServer();
  PadServer(const PadServer&) = delete;
  PadServer& operator=(const PadServer&) = delete;

  // Accepts one driver and serves it until it hangs up or `*stop` turns true:
  // every report it sends is answered; `script` is played once, when the pad
  // first enters sign mode (after `uncommanded_start_delay_ms` for a model that takes no commands).
  // `note` hears a line about each report received. False on socket errors.
  bool ServeOne(PadSimulator& pad, const PlayScript& script, const std::atomic<bool>* stop = nullptr,
                const std::function<void(const std::string&)>& note = nullptr);

 private:
  PadServer(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
};

}  // namespace qz::vtablet

#endif  // QZ_TOOLS_VTABLET_PAD_SERVER_H_
