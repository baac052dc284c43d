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
  ReaderContext(TabletDriver& driver, hid::HidDevice& device)
      : driver_(driver), device_(device), start_ms_(driver.options_.clock->NowMs()) {}

  void WritePacket(const tagPenPacket& packet) override { driver_.ring_.WritePacket(packet); }
  void ClearPackets() override { driver_.ring_.Clear(); }
  void SignalAck() override { driver_.ack_.Set(); }
  void SignalNack() override { driver_.nack_.Set(); }
  bool SendFeatureReport(std::span<const uint8_t> report) override { return device_.SendFeatureReport(report); }
  void Log(std::string_view text, uint32_t code) override { driver_.log_.Write(text, code); }
  void LogCommandFailure(int command_type) override { driver_.log_.LogCommandFailure(command_type, errno); }
  void Trace(std::string_view text) override { base::Trace(text); }
  int32_t NowMs() override { return static_cast<int32_t>(driver_.options_.clock->NowMs() - start_ms_); }

 private:
  TabletDriver& driver_;
  hid::HidDevice& device_;
  const int64_t start_ms_;
};

TabletDriver::TabletDriver(TabletDriverOptions options)
    : options_(std::move(options)),
      own_sleeper_(options_.sleeper == nullptr ? std::make_unique<base::RealSleeper>() : nullptr),
      sleeper_(options_.sleeper != nullptr ? *options_.sleeper : *own_sleeper_),
      log_(options_.log != nullptr ? *options_.log : ProcessDriverLog()),
      timings_(options_.timings) {}

TabletDriver::~TabletDriver() {
  base::MutexLock hold(command_mutex_);
  ReleaseDevice();
}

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
      continue;
    }
    int error = 0;
    std::unique_ptr<hid::HidDevice> device = backend->Open(item, &error);
    if (!device) {
      if (!quiet && item.vendor_id == kTabletVendorId && (item.product_id == 0x5A31 || item.product_id == 0x5A32)) {
        log_.Write("Failed to open device", static_cast<uint32_t>(error));
      }
      if (item.vendor_id == kTabletVendorId && TabletForProduct(item.product_id) != nullptr) {
        open_error = error;
        failed_path = item.path;
      }
      continue;
    }
    const int row = MatchSupportedTablet(device->attributes());
    if (row < 0) continue;
    const SupportedTablet& tablet = kSupportedTablets[row];
    if (product_id != 0 && tablet.product_id != product_id) continue;

    hid::HidDevice* reader_device = device.get();
    device_ = std::move(device);
    model_ = tablet.model;
    pad_takes_no_data_ = false;
    device_open_ = true;
    try {
      reader_ = std::thread(&TabletDriver::ReaderLoop, this, reader_device, tablet.model,
                            static_cast<size_t>(tablet.input_report_length));
    } catch (const std::system_error&) {
      device_open_ = false;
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

void TabletDriver::ReleaseDevice() {
  if (device_) device_->StopReading();
  if (reader_.joinable()) reader_.join();
  device_open_ = false;
  device_.reset();
  NoteDropped(ring_.TakeDropped(), kRingFull);
}

void TabletDriver::NoteDropped(int64_t count, std::string_view reason) {
  if (count <= 0) return;
  const int64_t total = dropped_packets_ += count;
  char text[128];
  std::snprintf(text, sizeof text, "%.*s: %lld (%lld since start)", static_cast<int>(reason.size()), reason.data(),
                static_cast<long long>(count), static_cast<long long>(total));
  log_.Write(text, 0);
  base::TraceF("tablet: %s", text);
}

void TabletDriver::ReaderLoop(hid::HidDevice* device, int model, size_t report_length) {
  platform::DeviceThreadPriority priority([this](int error) {
    log_.Write("No real-time priority for the tablet's readers: they run at the normal one", static_cast<uint32_t>(error));
  });
  ReaderContext context(*this, *device);
  // One byte of room beyond the report shows a report that is too long.
  std::vector<uint8_t> buffer(report_length + 1);
  for (;;) {
    hid::ReadResult read = device->ReadInputReport(buffer);
    if (read.status == hid::ReadStatus::kStopped) return;
    if (read.status == hid::ReadStatus::kFailed) {
      log_.Write("Device is removal", static_cast<uint32_t>(read.error));
      device_open_ = false;
      return;
    }
    if (read.length == report_length) {
      DecodeReport(model, std::span<const uint8_t>(buffer.data(), read.length), decoder_state_, context);
    }
    priority.AfterWork();
  }
}

void TabletDriver::ResetAcknowledgement() {
  ack_.Reset();
  nack_.Reset();
}

bool TabletDriver::WritePadCommand(Command command) {
  decoder_state_.model5_ok_once = false;
  text_batch_end_ms_ = -1;  // the texts after a command are a batch of their own
  const std::vector<uint8_t> report = CommandReport(5, command);
  const int wait_ms = pad_takes_no_data_ ? timings_.pad_stalled_write_wait_ms : timings_.pad_write_wait_ms;
  const bool written = device_ && device_->WriteOutputReport(report, wait_ms);
  if (!written) {
    log_.Write(command == Command::kLeaveSignMode ? "send StartCmd fail" : "send SignCmd fail", 0);
    if (device_) pad_takes_no_data_ = true;
    return false;
  }
  pad_takes_no_data_ = false;
  sleeper_.SleepMs(timings_.pad_after_command_ms);
  return true;
}

bool TabletDriver::SendCommand(Command command) {
  if (model_ == 5) return WritePadCommand(command);
  const std::vector<uint8_t> report = CommandReport(model_, command);
  if (report.empty()) return true;
  const bool sent = device_ && device_->SendFeatureReport(report);
  if (!sent) log_.LogCommandFailure(CommandType(command), device_ ? errno : ENODEV);
  return true;
}

uint32_t TabletDriver::SendAndAwait(Command command) {
  ResetAcknowledgement();
  // A display pad that did not take the command cannot answer it.
  if (!SendCommand(command)) return kWaitTimeoutCode;
  const int signalled = base::WaitAny({&ack_, &nack_}, timings_.ack_wait_ms);
  if (signalled == 0) return 0;
  if (signalled == 1 && model_ == 5) {
    // The pad refused: send the refused command once more.
    ResetAcknowledgement();
    if (!SendCommand(command)) return kWaitTimeoutCode;
    return ack_.Wait(timings_.refused_resend_wait_ms) ? 0 : kWaitTimeoutCode;
  }
  return signalled < 0 ? kWaitTimeoutCode : static_cast<uint32_t>(signalled);
}

int TabletDriver::Open(tagTabletInfo* info, int* message_id, void* /*window*/) {
  base::MutexLock hold(command_mutex_);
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

OpenFailure TabletDriver::open_failure() {
  base::MutexLock hold(command_mutex_);
  return open_failure_;
}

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
  ring_.Clear();
  sleeper_.SleepMs(timings_.before_sign_mode_ms);

  if (model_ == 3) {
    for (int attempt = 0; attempt < kModel3EnterTries; ++attempt) {
      ResetAcknowledgement();
      SendCommand(Command::kEnterSignMode);
      if (ack_.Wait(timings_.model3_ack_wait_ms)) break;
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

void TabletDriver::ShowText(int x, int y, std::string_view text) {
  base::MutexLock hold(command_mutex_);
  if (model_ != 5 || !device_) return;
  const int64_t now = options_.clock->NowMs();
  if (text_batch_end_ms_ < 0) {
    text_batch_end_ms_ = now + timings_.pad_text_batch_ms;
    batch_skip_logged_ = false;
  }
  const int64_t left_ms = text_batch_end_ms_ - now;
  if (pad_takes_no_data_ || left_ms <= 0) {
    if (!batch_skip_logged_) {
      log_.Write(pad_takes_no_data_ ? "TextCmd skipped: the pad takes no data" : "TextCmd skipped: the texts' time is up",
                 0);
      batch_skip_logged_ = true;
    }
    return;
  }
  const std::vector<uint8_t> report = PadTextReport(x, y, text);
  const int wait_ms = static_cast<int>(std::min<int64_t>(timings_.pad_text_wait_ms, left_ms));
  if (!device_->WriteOutputReport(report, wait_ms)) {
    log_.Write("send TextCmd fail", static_cast<uint32_t>(errno));
    pad_takes_no_data_ = true;
  }
}

int TabletDriver::GetPoints(int max_count, tagPenPacket* buffer) {
  if (buffer == nullptr || max_count <= 0) return 0;
  // Read before the ring: when no tablet is open, what its reader queued
  // before it failed is all taken below.
  const bool open = device_open_;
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
  const int copied = std::min(count, max_count);
  std::copy_n(queued.begin(), copied, buffer);
  NoteDropped(count - copied, kBeyondMaximum);
  return copied;
}

int TabletDriver::ClearScreen() {
  base::MutexLock hold(command_mutex_);
  if (!device_ || !device_open_) return kTabletNoDevice;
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
