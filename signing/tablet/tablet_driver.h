// The tablet driver: finds and opens one supported tablet through a HID
// backend, runs the reader thread that decodes its reports into the packet
// ring, and sends the commands of the Tablet_ entry points, waiting for the
// tablet's acknowledgement. One command runs at a time; Tablet_GetPoints
// may run beside a command, and pauses like on an empty ring while no
// tablet is open. Reports go to the tablet on a writer thread of the
// driver's own (report_writer.h), so a caller waits for a write only as long
// as it chose and the reader thread never waits for one. A tablet that stops
// taking data or answering holds no caller for long: the texts after a
// command share one short time, and once a write was not taken in time or a
// command not answered, later commands get short waits, and texts and key
// echoes are skipped, until the tablet takes a write or answers again. A
// tablet pulled out mid-session is opened again by Reopen, its model alone,
// wherever it comes back (a hidraw node of another number). The reader thread
// runs at a real-time priority within a budget
// (platform/realtime_budget.h).
#ifndef QZ_SIGNING_TABLET_TABLET_DRIVER_H_
#define QZ_SIGNING_TABLET_TABLET_DRIVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/event.h"
#include "base/mutex.h"
#include "platform/hid/hid_device.h"
#include "signing/tablet/commands.h"
#include "signing/tablet/data_manage.h"
#include "signing/tablet/decoders.h"
#include "signing/tablet/driver_log.h"
#include "signing/tablet/report_writer.h"
#include "signing/tablet/tablet_timings.h"
#include "signing/tablet/tablet_types.h"

namespace qz::tablet {

// The message id Tablet_Open hands out. Pen samples are not posted as window
// messages here; the id is kept for callers that expect one.
inline constexpr int kPenMessageId = 0x7FEA;

// The code an acknowledgement wait logs when it times out.
inline constexpr uint32_t kWaitTimeoutCode = 0x102;

// Why the last Open or Reopen did not open a tablet.
struct OpenFailure {
  enum class Kind {
    kNone,       // it opened (or none was tried)
    kNotFound,   // no such tablet is there, or its node went before it opened
    kNotOpened,  // one is there but cannot be opened (access rights, most often)
    kNoAnswer,   // it opened but did not answer the sign mode command
  };
  Kind kind = Kind::kNone;
  int error = 0;     // the errno of a tablet that did not open, or 0
  std::string text;  // a few words for the program's log
};

struct TabletDriverOptions {
  // Called at every search for a tablet.
  std::function<std::unique_ptr<hid::HidBackend>()> backend_factory;
  const base::Clock* clock = &base::SystemClock();
  base::Sleeper* sleeper = nullptr;  // a RealSleeper when none is given
  const DriverLog* log = nullptr;    // the process-wide driver log when none is given
  TabletTimings timings;
};

class TabletDriver {
 public:
  explicit TabletDriver(TabletDriverOptions options);
  // Stops the reader thread and closes the device, without commands.
  ~TabletDriver();
  TabletDriver(const TabletDriver&) = delete;
  TabletDriver& operator=(const TabletDriver&) = delete;

  // The Tablet_ entry points (see tablet.h).
  int Open(tagTabletInfo* info, int* message_id, void* window);
  // Opens again, after its reader failed (a pad pulled out and put back), a
  // tablet of `product_id` alone, and puts it into sign mode as Open does;
  // another model plugged in meanwhile is not taken. 0, 1 or 4 as Open.
  // Unlike Open it logs nothing while no such tablet can be opened, so it
  // may be asked a few times a second.
  int Reopen(uint16_t product_id, tagTabletInfo* info);
  int Close(void* window);
  int ClearForFinger();
  int FingerMode();
  int StartSign();
  void ShowText(int x, int y, std::string_view text);
  int GetPoints(int max_count, tagPenPacket* buffer);
  int ClearScreen();

  // True while a tablet is open and its reader has not failed.
  bool device_open() const { return device_open_.load(); }
  // Why the last Open or Reopen failed; kNone after one that succeeded.
  OpenFailure open_failure();
  // The packets dropped since the driver started: pushed out of a full ring,
  // or beyond the maximum of a GetPoints. Each drop is also logged and traced.
  int64_t dropped_packets() const { return dropped_packets_.load(); }
  // The ring, for tests that look behind Tablet_GetPoints.
  CDataManage& ring() { return ring_; }

 private:
  class ReaderContext;

  // Opens the first supported tablet, of `product_id` alone unless it is 0;
  // `quiet` logs no failed open. When none opens, `*failure` says why.
  bool FindTablet(uint16_t product_id, bool quiet, OpenFailure* failure) QZ_REQUIRES(command_mutex_);
  int OpenTablet(uint16_t product_id, bool quiet, tagTabletInfo* info) QZ_REQUIRES(command_mutex_);
  void ReleaseDevice() QZ_REQUIRES(command_mutex_);
  void ReaderLoop(hid::HidDevice* device, ReportWriter* writer, int model, size_t report_length);
  // How each write ended (writer thread).
  void WriteDone(bool waited, bool taken, int error);
  // A decoder's key echo, handed to `writer` without waiting (reader thread).
  void PostEcho(ReportWriter& writer, std::span<const uint8_t> report);
  // Counts, logs and traces `count` packets dropped (none: nothing happens).
  void NoteDropped(int64_t count, std::string_view reason);

  void ResetAcknowledgement();
  // Sends `command` to the open model (feature or display-pad report); false
  // when the display pad did not take it.
  bool SendCommand(Command command) QZ_REQUIRES(command_mutex_);
  // Sends `command` and waits for its acknowledgement; 0, or the wait's code.
  uint32_t SendAndAwait(Command command) QZ_REQUIRES(command_mutex_);
  bool WritePadCommand(Command command) QZ_REQUIRES(command_mutex_);
  // Writes `report` on the writer thread, waiting at most `wait_ms` for the
  // tablet to take it, and no longer than the short wait once the tablet is
  // seen to take no data; false with errno set when it did not.
  bool WriteReport(ReportKind kind, std::vector<uint8_t> report, int wait_ms) QZ_REQUIRES(command_mutex_);
  // The wait for a write: short while the tablet takes no data.
  int WriteWaitMs() const;
  // The wait for an answer: `normal_ms`, or less while the tablet takes no
  // data or does not answer.
  int AckWaitMs(int normal_ms) const;

  const TabletDriverOptions options_;
  std::unique_ptr<base::Sleeper> own_sleeper_;
  base::Sleeper& sleeper_;
  const DriverLog& log_;
  const TabletTimings timings_;

  base::AutoResetEvent ack_{true};
  base::AutoResetEvent nack_{true};
  CDataManage ring_;
  DecoderState decoder_state_;

  base::Mutex command_mutex_;
  std::unique_ptr<hid::HidDevice> device_ QZ_GUARDED_BY(command_mutex_);
  int model_ QZ_GUARDED_BY(command_mutex_) = 0;
  std::unique_ptr<ReportWriter> writer_ QZ_GUARDED_BY(command_mutex_);
  std::thread reader_ QZ_GUARDED_BY(command_mutex_);
  // The tablet did not take a write in time, until it takes one again.
  std::atomic<bool> writes_stalled_{false};
  // A command went unanswered, until the tablet answers one again.
  std::atomic<bool> answers_stalled_{false};
  std::atomic<bool> echo_skip_logged_{false};
  // When the texts written since the last command must be done; -1 before the first.
  int64_t text_batch_end_ms_ QZ_GUARDED_BY(command_mutex_) = -1;
  bool batch_skip_logged_ QZ_GUARDED_BY(command_mutex_) = false;
  OpenFailure open_failure_ QZ_GUARDED_BY(command_mutex_);
  std::atomic<bool> device_open_{false};
  std::atomic<int64_t> dropped_packets_{0};
};

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_TABLET_DRIVER_H_
