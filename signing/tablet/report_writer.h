// The writer of one open tablet's reports: a thread of the driver's own that
// writes them to the device in the order they were handed over, so that a
// caller waits only as long as it chose, however long the device holds a
// write. (On hidraw the kernel reports the node always writable, and a write
// the pad does not take blocks in the USB output path for up to 5 s, whatever
// wait was meant.) A report whose caller stopped waiting is still written in
// its turn, so no command is lost or overtaken. A report handed over again
// while the same one is last in the queue is written once, for both callers;
// reports no one waits for (the decoders' key echoes) are not queued twice.
// At most kMaxQueued reports wait: beyond that a report is refused at once.
// Destroying the writer drops what has not started and joins the thread once
// the write in progress returns, which the device bounds (the time it was
// given, 5 s on hidraw).
#ifndef QZ_SIGNING_TABLET_REPORT_WRITER_H_
#define QZ_SIGNING_TABLET_REPORT_WRITER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/event.h"
#include "base/mutex.h"
#include "platform/hid/hid_device.h"

namespace qz::tablet {

enum class ReportKind { kFeature, kOutput };

class ReportWriter {
 public:
  static constexpr size_t kMaxQueued = 64;

  class Write;
  using Handle = std::shared_ptr<Write>;

  // Hears how each write ended, on the writer thread, before its caller does:
  // taken, or not with the errno. Reports dropped at the stop are not told.
  using Done = std::function<void(ReportKind kind, const std::vector<uint8_t>& report, bool waited, bool taken,
                                  int error)>;

  // Starts the thread; throws std::system_error when it cannot.
  ReportWriter(hid::HidDevice& device, Done done);
  // Stops, then joins the thread once the write in progress returns.
  ~ReportWriter();
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  // Queues `report` for a caller that will Await it. The device is given
  // `timeout_ms` for an output report; a feature report has the device's own
  // bound. A refused report is done at once (EAGAIN: the queue is full;
  // ECANCELED: the writer stops).
  Handle Submit(ReportKind kind, std::vector<uint8_t> report, int timeout_ms);
  // Queues `report` for no one to wait on, unless the same report already
  // waits its turn; false when it was not queued.
  bool Post(ReportKind kind, std::vector<uint8_t> report, int timeout_ms);
  // Waits at most `wait_ms` for the write: true once the device took it;
  // false when it did not (`*error` its errno; ECANCELED when the writer
  // stopped first) or was not written in time (`*error` ETIMEDOUT: it stays
  // queued and goes out in its turn).
  static bool Await(const Handle& write, int64_t wait_ms, int* error);
  // Takes no more reports and drops those not yet started (their Await
  // gives ECANCELED); returns at once.
  void Stop();

 private:
  void Run();

  hid::HidDevice& device_;
  const Done done_;
  base::AutoResetEvent work_;
  base::Mutex mutex_;
  std::deque<Handle> queue_ QZ_GUARDED_BY(mutex_);
  bool stopping_ QZ_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_REPORT_WRITER_H_
