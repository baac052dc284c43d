/*
 * Commands take command_mutex_, hand their report to the writer thread and then wait on two
 * events, ack_ and nack_. The tablet's answer comes back the other way: the reader thread decodes
 * input reports, and the ReaderContext sets those events or puts packets into the ring. GetPoints
 * empties the ring without the mutex, so it goes on while a command waits. Two atomic flags,
 * writes_stalled_ and answers_stalled_, carry the tablet's state between the threads and shorten
 * later waits. Events are reset before a command goes out, and the reader is joined before the
 * writer and the device are destroyed.
 */
#include "signing/tablet/tablet_driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/trace.h"
#include "platform/realtime_budget.h"
#include "signing/tablet/supported_tablets.h"

namespace qz::tablet {
namespace {

constexpr std::string_view kRingFull = "Ring full, oldest packets dropped";
constexpr std::string_view kBeyondMaximum = "Packets beyond the maximum dropped";

// Where the seat's user may not open a tablet's node, the rule the install
// brings is missing or not yet applied.
constexpr char kNoAccessText[] =
    "No access to the tablet's hidraw node: the udev rule 70-qztablet.rules (lib/udev/rules.d of the install) "
    "gives it to the user at the seat; install it, then run udevadm trigger or plug the tablet in again";

// A node that is not there (any more): the tablet is away, not refused.
bool IsGoneError(int error) {
  return error == ENOENT || error == ENODEV || error == ENXIO || error == ECONNREFUSED;
}

// Sorts a failed search by errno: refused access and other open errors mean a tablet is there
// (kNotOpened), while 0 or a node that went away means kNotFound. With product_id 0x5A31, three
// interfaces and error 0 the text is "no 5A31 tablet among 3 HID interfaces"; with ENODEV the path
// and reason follow in brackets.
OpenFailure DescribeNoTablet(uint16_t product_id, size_t interfaces, const std::string& failed_path, int error) {
  if (error == EACCES || error == EPERM) {
    return {OpenFailure::Kind::kNotOpened, error,
            "no access to " + failed_path +
                ": install the udev rule 70-qztablet.rules (lib/udev/rules.d of the install), then run udevadm "
                "trigger or plug the tablet in again"};
  }
  if (error != 0 && !IsGoneError(error)) {
    return {OpenFailure::Kind::kNotOpened, error, failed_path + " could not be opened: " + std::strerror(error)};
  }
  char which[16] = "supported";
  if (product_id != 0) std::snprintf(which, sizeof which, "%04X", product_id);
  std::string text = std::string("no ") + which + " tablet among " + std::to_string(interfaces) + " HID interfaces";
  if (error != 0) text += " (" + failed_path + ": " + std::strerror(error) + ")";
  return {OpenFailure::Kind::kNotFound, error, text};
}

}  // namespace

// What the decoders act on while the reader thread runs.
class TabletDriver::ReaderContext final : public DecoderContext {
 public:
  // Takes the start time when the reader thread begins, so NowMs counts from there and starts at
  // zero again with each tablet opened.
  ReaderContext(TabletDriver& driver, ReportWriter& writer)
      : driver_(driver), writer_(writer), start_ms_(driver.options_.clock->NowMs()) {}

  void WritePacket(const tagPenPacket& packet) override { driver_.ring_.WritePacket(packet); }
  void ClearPackets() override { driver_.ring_.Clear(); }
  // The tablet answers: the full waits hold again.
  void SignalAck() override {
    // The flag is cleared before the event is set, so a command thread woken by the event already
    // finds the normal waits restored.
    driver_.answers_stalled_ = false;
    driver_.ack_.Set();
  }
  void SignalNack() override {
    // A refusal is an answer too, so it ends the stalled state just as an acknowledgement does.
    driver_.answers_stalled_ = false;
    driver_.nack_.Set();
  }
  bool SendFeatureReport(std::span<const uint8_t> report) override {
    driver_.PostEcho(writer_, report);
    return true;  // a failed write is logged when it ends
  }
  void Log(std::string_view text, uint32_t code) override { driver_.log_.Write(text, code); }
  void LogCommandFailure(int command_type) override { driver_.log_.LogCommandFailure(command_type, errno); }
  void Trace(std::string_view text) override { base::Trace(text); }
  int32_t NowMs() override { return static_cast<int32_t>(driver_.options_.clock->NowMs() - start_ms_); }

 private:
  TabletDriver& driver_;
  ReportWriter& writer_;
  const int64_t start_ms_;
};

// The initializers read options_, since the parameter has been moved from, and sleeper_ binds to
// own_sleeper_, so the members must stay declared in this order. A sleeper, log or clock passed in
// is held by pointer or reference and must outlive the driver.
TabletDriver::TabletDriver(TabletDriverOptions options)
    : options_(std::move(options)),
      own_sleeper_(options_.sleeper == nullptr ? std::make_unique<base::RealSleeper>() : nullptr),
      sleeper_(options_.sleeper != nullptr ? *options_.sleeper : *own_sleeper_),
      log_(options_.log != nullptr ? *options_.log : ProcessDriverLog()),
      timings_(options_.timings) {}

// Waits for a running command through the mutex. GetPoints does not take that mutex, so its
// callers must have finished before the driver is destroyed.
TabletDriver::~TabletDriver() {
  base::MutexLock hold(command_mutex_);
  ReleaseDevice();
}

// Walks the interfaces until one opens and matches the table of supported tablets, then starts the
// writer and reader threads on it. The backend is destroyed on return while device_ lives on, so a
// device must not depend on the backend that opened it. `failure` is written only when the result
// is false.
bool TabletDriver::FindTablet(uint16_t product_id, bool quiet, OpenFailure* failure) {
  size_t interfaces = 0;
  int open_error = 0;
  std::string failed_path;
  std::unique_ptr<hid::HidBackend> backend = options_.backend_factory ? options_.backend_factory() : nullptr;
  for (const hid::HidInterface& item : backend ? backend->Enumerate() : std::vector<hid::HidInterface>()) {
    ++interfaces;
    // What the system tells of a device without opening it spares opening the others.
    if (product_id != 0 && item.product_id != 0 &&
        (item.vendor_id != kTabletVendorId || item.product_id != product_id)) {
      // An interface listed with product id 0 is not skipped here: its model shows only once it is
      // open, at the check against the matched table row below.
      continue;
    }
    int error = 0;
    std::unique_ptr<hid::HidDevice> device = backend->Open(item, &error);
    if (!device) {
      if (!quiet && item.vendor_id == kTabletVendorId && (item.product_id == 0x5A31 || item.product_id == 0x5A32)) {
        log_.Write("Failed to open device", static_cast<uint32_t>(error));
      }
      // Only a supported tablet's failure is kept for the report; a refused keyboard or mouse node
      // says nothing about the tablet. If several tablets fail, the last one is reported.
      if (item.vendor_id == kTabletVendorId && TabletForProduct(item.product_id) != nullptr) {
        open_error = error;
        failed_path = item.path;
      }
      continue;
    }
    const int row = MatchSupportedTablet(device->attributes());
    if (row < 0) continue;
    const SupportedTablet& tablet = kSupportedTablets[row];
    // Leaving the loop body destroys `device`, which closes a tablet of the wrong model before the
    // next one is tried.
    if (product_id != 0 && tablet.product_id != product_id) continue;

    // The reader thread gets this plain pointer, the writer's and the model as arguments, so it
    // need not read the members guarded by command_mutex_.
    hid::HidDevice* reader_device = device.get();
    device_ = std::move(device);
    model_ = tablet.model;
    writes_stalled_ = false;
    answers_stalled_ = false;
    echo_skip_logged_ = false;
    // Set before the reader starts, because the reader clears it when a read fails; set
    // afterwards, it could hide a failure that came at once.
    device_open_ = true;
    try {
      // The writer must exist before the reader, which posts key echoes to it. If either thread
      // cannot start, the handler below undoes what was built.
      writer_ = std::make_unique<ReportWriter>(
          *device_, [this](ReportKind, const std::vector<uint8_t>&, bool waited, bool taken, int error) {
            WriteDone(waited, taken, error);
          });
      reader_ = std::thread(&TabletDriver::ReaderLoop, this, reader_device, writer_.get(), tablet.model,
                            static_cast<size_t>(tablet.input_report_length));
    } catch (const std::system_error&) {
      device_open_ = false;
      writer_.reset();
      device_.reset();
      *failure = {OpenFailure::Kind::kNotOpened, 0, "the tablet's reader thread could not start"};
      return false;
    }
    sleeper_.SleepMs(timings_.after_find_ms);
    return true;
  }
  *failure = DescribeNoTablet(product_id, interfaces, failed_path, open_error);
  return false;
}

// StopReading ends the reader's blocking read, the join then makes sure nobody uses the writer or
// the device, and only after that are they destroyed. Each step tolerates a part that was not
// created or has already ended.
void TabletDriver::ReleaseDevice() {
  if (device_) device_->StopReading();
  if (reader_.joinable()) reader_.join();
  device_open_ = false;
  writer_.reset();  // before the device it writes to
  device_.reset();
  // Taken after the join, so the count includes what the reader's last packets pushed out.
  NoteDropped(ring_.TakeDropped(), kRingFull);
}

// Runs with or without command_mutex_, so the total is atomic. With 12 dropped earlier and 5 now,
// a full ring logs "Ring full, oldest packets dropped: 5 (17 since start)".
void TabletDriver::NoteDropped(int64_t count, std::string_view reason) {
  if (count <= 0) return;
  const int64_t total = dropped_packets_ += count;
  char text[128];
  std::snprintf(text, sizeof text, "%.*s: %lld (%lld since start)", static_cast<int>(reason.size()), reason.data(),
                static_cast<long long>(count), static_cast<long long>(total));
  log_.Write(text, 0);
  base::TraceF("tablet: %s", text);
}

// Must not take command_mutex_: ReleaseDevice joins this thread while its caller holds that mutex,
// and the two would wait for each other forever.
void TabletDriver::ReaderLoop(hid::HidDevice* device, ReportWriter* writer, int model, size_t report_length) {
  platform::DeviceThreadPriority priority([this](int error) {
    log_.Write("No real-time priority for the tablet's readers: they run at the normal one", static_cast<uint32_t>(error));
  });
  ReaderContext context(*this, *writer);
  // One byte of room beyond the report shows a report that is too long.
  std::vector<uint8_t> buffer(report_length + 1);
  for (;;) {
    hid::ReadResult read = device->ReadInputReport(buffer);
    if (read.status == hid::ReadStatus::kStopped) return;
    if (read.status == hid::ReadStatus::kFailed) {
      log_.Write("Device is removal", static_cast<uint32_t>(read.error));
      // The thread cannot join itself, so it only marks the device as failed; the next OpenTablet
      // or Close sees the flag and releases it.
      device_open_ = false;
      return;
    }
    // Reports of another length are ignored. For a length of 10 the buffer holds 11 bytes, so a
    // read that fills it does not pass as a whole report.
    if (read.length == report_length) {
      DecodeReport(model, std::span<const uint8_t>(buffer.data(), read.length), decoder_state_, context);
    }
    priority.AfterWork();
  }
}

// Discards a late answer to an earlier command, which would otherwise pass for the answer to the
// next one.
void TabletDriver::ResetAcknowledgement() {
  ack_.Reset();
  nack_.Reset();
}

// Each finished write updates the flag, so one report taken is enough to bring back the full
// waits, and any failure, not only a timeout, shortens them.
void TabletDriver::WriteDone(bool waited, bool taken, int error) {
  writes_stalled_ = !taken;
  if (taken) return;
  // A caller that waited logs its own failure.
  if (!waited) log_.LogCommandFailure(kEchoCommandType, error);
}

void TabletDriver::PostEcho(ReportWriter& writer, std::span<const uint8_t> report) {
  // A pad that takes no data would only pile echoes up behind the commands.
  if (writes_stalled_) {
    // The exchange lets only the first skipped echo of a stall be logged; the flag is cleared
    // again by the next echo that is posted.
    if (!echo_skip_logged_.exchange(true)) log_.Write("KeyEcho skipped: the pad takes no data", 0);
    return;
  }
  echo_skip_logged_ = false;
  // The bytes are copied because the write happens on the writer thread, possibly after the
  // decoder's report is gone.
  writer.Post(ReportKind::kFeature, std::vector<uint8_t>(report.begin(), report.end()), timings_.pad_write_wait_ms);
}

int TabletDriver::WriteWaitMs() const {
  return writes_stalled_ ? timings_.pad_stalled_write_wait_ms : timings_.pad_write_wait_ms;
}

int TabletDriver::AckWaitMs(int normal_ms) const {
  if (!writes_stalled_ && !answers_stalled_) return normal_ms;
  // With the default timings a 4000 ms wait becomes 300 ms while stalled; a normal wait that is
  // shorter already is kept.
  return std::min(normal_ms, timings_.stalled_ack_wait_ms);
}

// Waits in short steps instead of once, so that a stall reported by WriteDone for an earlier
// report cuts this wait too. With 3000 ms and steps of 200 ms, a stall noticed at the start of the
// fourth step ends the wait after 800 ms. A wait_ms of 0 or less counts as a timeout, though the
// report has been submitted.
bool TabletDriver::WriteReport(ReportKind kind, std::vector<uint8_t> report, int wait_ms) {
  if (!writer_) {
    errno = ENODEV;
    return false;
  }
  const ReportWriter::Handle write = writer_->Submit(kind, std::move(report), wait_ms);
  // In steps of the short wait: once the tablet is seen to take no data (a
  // write before this one failed), this one too gets no more than that.
  int error = ETIMEDOUT;
  for (int left = wait_ms; left > 0 && error == ETIMEDOUT;) {
    const bool stalled = writes_stalled_;
    // At least 1 ms, or a stalled wait set to 0 would leave `left` unchanged and the loop would
    // not end.
    const int step = std::min(left, std::max(timings_.pad_stalled_write_wait_ms, 1));
    if (ReportWriter::Await(write, step, &error)) return true;
    left -= step;
    if (stalled) break;
  }
  // Not taken in time: it goes out in its turn, but the tablet is late.
  if (error == ETIMEDOUT) writes_stalled_ = true;
  errno = error;
  return false;
}

bool TabletDriver::WritePadCommand(Command command) {
  decoder_state_.model5_ok_once = false;
  text_batch_end_ms_ = -1;  // the texts after a command are a batch of their own
  if (!WriteReport(ReportKind::kOutput, CommandReport(5, command), WriteWaitMs())) {
    log_.Write(command == Command::kLeaveSignMode ? "send StartCmd fail" : "send SignCmd fail", 0);
    return false;
  }
  sleeper_.SleepMs(timings_.pad_after_command_ms);
  return true;
}

// For models other than 5 a failed write is logged but still returns true, so SendAndAwait goes on
// to wait: a report that was only late may yet go out and be answered.
bool TabletDriver::SendCommand(Command command) {
  if (model_ == 5) return WritePadCommand(command);
  std::vector<uint8_t> report = CommandReport(model_, command);
  if (report.empty()) return true;
  if (!WriteReport(ReportKind::kFeature, std::move(report), WriteWaitMs())) {
    log_.LogCommandFailure(CommandType(command), errno);
  }
  return true;
}

// Resets the events before sending, since the answer may arrive before the wait begins. The result
// is 0 for an acknowledgement, 1 for a refusal by a model other than 5, and kWaitTimeoutCode for a
// timeout or a command the display pad did not take.
uint32_t TabletDriver::SendAndAwait(Command command) {
  ResetAcknowledgement();
  // A display pad that did not take the command cannot answer it.
  if (!SendCommand(command)) return kWaitTimeoutCode;
  const int signalled = base::WaitAny({&ack_, &nack_}, AckWaitMs(timings_.ack_wait_ms));
  if (signalled == 0) return 0;
  if (signalled == 1 && model_ == 5) {
    // The pad refused: send the refused command once more.
    ResetAcknowledgement();
    if (!SendCommand(command)) return kWaitTimeoutCode;
    // Only ack_ is awaited here, so a second refusal does not end the wait early; it runs out and
    // is returned as a timeout.
    if (ack_.Wait(AckWaitMs(timings_.refused_resend_wait_ms))) return 0;
    answers_stalled_ = true;
    return kWaitTimeoutCode;
  }
  if (signalled >= 0) return static_cast<uint32_t>(signalled);
  answers_stalled_ = true;
  return kWaitTimeoutCode;
}

int TabletDriver::Open(tagTabletInfo* info, int* message_id, void* /*window*/) {
  base::MutexLock hold(command_mutex_);
  // Product id 0 accepts any supported model. message_id is written only on success, and either
  // pointer may be null.
  const int result = OpenTablet(0, false, info);
  if (result == kTabletOk && message_id != nullptr) *message_id = kPenMessageId;
  return result;
}

int TabletDriver::Reopen(uint16_t product_id, tagTabletInfo* info) {
  base::MutexLock hold(command_mutex_);
  const int result = OpenTablet(product_id, true, info);
  if (result == kTabletOk) log_.Write("Device reopened", 0);
  return result;
}

// Returns a copy made under the mutex, so the call may have to wait for a running command to
// finish.
OpenFailure TabletDriver::open_failure() {
  base::MutexLock hold(command_mutex_);
  return open_failure_;
}

// A tablet that is still open is not searched for again, only put into sign mode once more. When
// it does not answer, it stays open and the next call starts from there.
int TabletDriver::OpenTablet(uint16_t product_id, bool quiet, tagTabletInfo* info) {
  if (device_ && !device_open_) ReleaseDevice();  // the reader failed: search again
  if (!device_) {
    OpenFailure failure;
    if (!FindTablet(product_id, quiet, &failure)) {
      if (!quiet) {
        log_.Write("Failed to open device", static_cast<uint32_t>(failure.error));
        if (failure.error == EACCES) log_.Write(kNoAccessText, 0);
      }
      open_failure_ = std::move(failure);
      return kTabletNoDevice;
    }
  }
  ResetAcknowledgement();
  // Samples queued before this session must not show up as its first strokes.
  ring_.Clear();
  sleeper_.SleepMs(timings_.before_sign_mode_ms);

  if (model_ == 3) {
    // Model 3 is opened even if no try is answered: after three waits of 1000 ms by default the
    // loop simply ends, and the open goes on to succeed.
    for (int attempt = 0; attempt < kModel3EnterTries; ++attempt) {
      ResetAcknowledgement();
      SendCommand(Command::kEnterSignMode);
      if (ack_.Wait(AckWaitMs(timings_.model3_ack_wait_ms))) break;
    }
  } else if (model_ != 4) {
    const uint32_t code = SendAndAwait(Command::kEnterSignMode);
    if (code != 0) {
      log_.Write("Failed to ATOP", code);
      char text[64];
      std::snprintf(text, sizeof text, "no answer to the sign mode command (0x%x)", code);
      open_failure_ = {OpenFailure::Kind::kNoAnswer, 0, text};
      return kTabletNoAcknowledgement;
    }
  }
  // Model 4 gets no sign mode command, so there is no answer to clear and no pause to make.
  if (model_ != 4) {
    ack_.Reset();
    sleeper_.SleepMs(timings_.after_sign_mode_ms);
  }

  const SupportedTablet* tablet = TabletForModel(model_);
  if (info != nullptr) {
    *info = tagTabletInfo{kTabletVendorId, tablet->product_id, tablet->max_x, tablet->max_y, 1024, 0};
  }
  open_failure_ = {};
  return kTabletOk;
}

int TabletDriver::Close(void* /*window*/) {
  base::MutexLock hold(command_mutex_);
  sleeper_.SleepMs(timings_.before_close_ms);
  if (!device_) return kTabletNoDevice;
  // The reader has failed, so no leave command is sent; the threads and the device are still
  // released, and the caller learns that the tablet was gone.
  if (!device_open_) {
    ReleaseDevice();
    return kTabletNoDevice;
  }
  if (model_ != 4) {
    const uint32_t code = SendAndAwait(Command::kLeaveSignMode);
    if (code != 0) {
      log_.Write("Failed to PTOA", code);
      return kTabletNoAcknowledgement;
    }
    ack_.Reset();
    sleeper_.SleepMs(timings_.after_leave_ms);
  }
  ReleaseDevice();
  log_.Write("Close***********", 0);
  return kTabletOk;
}

int TabletDriver::ClearForFinger() {
  base::MutexLock hold(command_mutex_);
  if (model_ == 4) return kTabletOk;
  if (model_ == 5) {
    // The display pad's answer is not awaited, and a failed write is only logged, so the result is
    // kTabletOk either way.
    WritePadCommand(Command::kLeaveSignMode);
    return kTabletOk;
  }
  const uint32_t code = SendAndAwait(Command::kLeaveSignMode);
  if (code != 0) {
    log_.Write("Failed to Clear Device Screen", code);
    return kTabletNoAcknowledgement;
  }
  return kTabletOk;
}

int TabletDriver::FingerMode() {
  base::MutexLock hold(command_mutex_);
  // Sent without waiting for an answer; other models ignore the call.
  if (model_ == 1) SendCommand(Command::kFingerprintMode);
  return kTabletOk;
}

int TabletDriver::StartSign() {
  base::MutexLock hold(command_mutex_);
  if (model_ == 4) return kTabletOk;
  if (model_ == 5) {
    WritePadCommand(Command::kEnterSignMode);
    return kTabletOk;
  }
  const uint32_t code = SendAndAwait(Command::kEnterSignMode);
  if (code != 0) {
    log_.Write("Failed to Clear Device Screen", code);
    return kTabletNoAcknowledgement;
  }
  return kTabletOk;
}

// The first text after a command fixes the end of the batch, and later texts get what is left.
// With the defaults, a first text at 10000 sets the end to 13000, one at 12500 waits at most 500
// ms, and one at 13000 is skipped. Only the first skip of a batch is logged.
void TabletDriver::ShowText(int x, int y, std::string_view text) {
  base::MutexLock hold(command_mutex_);
  if (model_ != 5 || !device_) return;
  const int64_t now = options_.clock->NowMs();
  if (text_batch_end_ms_ < 0) {
    text_batch_end_ms_ = now + timings_.pad_text_batch_ms;
    batch_skip_logged_ = false;
  }
  const int64_t left_ms = text_batch_end_ms_ - now;
  // Read once, so the reason logged below matches the one the text was skipped for.
  const bool stalled = writes_stalled_;
  if (stalled || left_ms <= 0) {
    if (!batch_skip_logged_) {
      log_.Write(stalled ? "TextCmd skipped: the pad takes no data" : "TextCmd skipped: the texts' time is up", 0);
      batch_skip_logged_ = true;
    }
    return;
  }
  const int wait_ms = static_cast<int>(std::min<int64_t>(timings_.pad_text_wait_ms, left_ms));
  if (!WriteReport(ReportKind::kOutput, PadTextReport(x, y, text), wait_ms)) {
    log_.Write("send TextCmd fail", static_cast<uint32_t>(errno));
  }
}

int TabletDriver::GetPoints(int max_count, tagPenPacket* buffer) {
  if (buffer == nullptr || max_count <= 0) return 0;
  // Read before the ring: when no tablet is open, what its reader queued
  // before it failed is all taken below.
  const bool open = device_open_;
  // Clears room for max_count packets even if fewer arrive, so the buffer must really be that
  // large.
  std::memset(static_cast<void*>(buffer), 0, static_cast<size_t>(max_count) * sizeof(tagPenPacket));
  std::array<tagPenPacket, CDataManage::kSlots> queued;
  const int count = ring_.ReadAll(queued);
  NoteDropped(ring_.TakeDropped(), kRingFull);
  if (count == 0) {
    // A pad pulled out: nothing comes until it is opened again, so the
    // reader asks again after a longer pause, not at once.
    sleeper_.SleepMs(open ? timings_.empty_ring_pause_ms : timings_.no_device_pause_ms);
    return 0;
  }
  // The whole ring has been taken already, so what does not fit is lost: 30 queued packets and a
  // max_count of 20 give the 20 oldest and count 10 as dropped.
  const int copied = std::min(count, max_count);
  std::copy_n(queued.begin(), copied, buffer);
  NoteDropped(count - copied, kBeyondMaximum);
  return copied;
}

int TabletDriver::ClearScreen() {
  base::MutexLock hold(command_mutex_);
  if (!device_ || !device_open_) return kTabletNoDevice;
  // Emptied before the command goes out, so strokes drawn before the clear are gone even if the
  // tablet then fails to answer. For model 4 this is all there is to do.
  ring_.Clear();
  if (model_ == 4) return kTabletOk;
  if (model_ == 5) {
    WritePadCommand(Command::kClearInk);
    return kTabletOk;
  }
  const uint32_t code = SendAndAwait(Command::kClearInk);
  if (code != 0) {
    log_.Write("Failed to Clear Device Screen", code);
    return kTabletNoAcknowledgement;
  }
  return kTabletOk;
}

}  // namespace qz::tablet
