// A virtual tablet the benchmark drives point by point: it listens on the
// virtual tablet's socket, answers the driver's reports through a
// PadSimulator on its own thread, and sends a pen report when asked,
// telling the moment it went out.
#ifndef QZ_BENCH_SIGNING_LIVE_PAD_H_
#define QZ_BENCH_SIGNING_LIVE_PAD_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/vtablet/pad_simulator.h"

namespace qz::bench {

class LivePad {
 public:
  // Listens at `path` as the model `tablet`; nullptr when it cannot.
  static std::unique_ptr<LivePad> Listen(const std::string& path, const tablet::SupportedTablet& tablet);
  ~LivePad();
  LivePad(const LivePad&) = delete;
  LivePad& operator=(const LivePad&) = delete;

  // True while a driver is connected and has put the pad in sign mode.
  bool InSignMode();
  // Sends the report of `point` (or of the pen lifting); the time just
  // before it was sent, or nullopt when no driver is connected.
  std::optional<std::chrono::steady_clock::time_point> SendPen(vtablet::PenPoint point);
  bool SendLift();
  // Sends the reports of a press of `key`.
  bool SendKey(tablet::PadKey key);
  // Sends pen reports as fast as the driver takes them, for `duration`; the
  // number sent.
  long Flood(std::chrono::milliseconds duration);
  // Presses `key` as fast as the driver takes the reports, until `stop` turns
  // true or the driver hangs up; the number of presses.
  long FloodKey(tablet::PadKey key, const std::atomic<bool>& stop);
  // The pad is pulled out and stays out: the driver's connection ends and
  // nothing listens on the socket any more, so the driver finds no pad.
  void Hangup();
  // The pad stops taking data: what the driver sends stays unread.
  void StopTakingData() { taking_data_ = false; }

 private:
  LivePad(int fd, std::string path, const tablet::SupportedTablet& tablet);
  void Serve();
  bool SendLocked(const vtablet::Bytes& report);

  const int listen_fd_;
  const std::string path_;
  const tablet::SupportedTablet tablet_;
  std::mutex mutex_;
  std::optional<vtablet::PadSimulator> pad_;  // afresh for each driver
  int connection_ = -1;
  bool listening_ = true;  // under mutex_; only Serve closes the socket
  std::atomic<bool> unplugged_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> taking_data_{true};
  std::thread thread_;
};

}  // namespace qz::bench

#endif  // QZ_BENCH_SIGNING_LIVE_PAD_H_
