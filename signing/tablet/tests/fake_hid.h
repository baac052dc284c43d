// A scripted HID transport for driver tests: input reports are queued by the
// test or by a responder that answers what the driver sends.
#ifndef QZ_SIGNING_TABLET_TESTS_FAKE_HID_H_
#define QZ_SIGNING_TABLET_TESTS_FAKE_HID_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "platform/hid/hid_device.h"

namespace qz::tablet {

using Bytes = std::vector<uint8_t>;

// The state of one simulated device, shared between the test and the
// HidDevice the driver owns. Thread-safe.
class FakeTablet {
 public:
  // Called for every report the driver sends ('F' feature, 'O' output);
  // returns the input reports the tablet answers with.
  using Responder = std::function<std::vector<Bytes>(char kind, const Bytes& report)>;

  explicit FakeTablet(hid::HidAttributes attributes) : attributes_(attributes) {}

  const hid::HidAttributes& attributes() const { return attributes_; }

  void SetResponder(Responder responder) {
    std::lock_guard<std::mutex> hold(mutex_);
    responder_ = std::move(responder);
  }
  void SetSendsSucceed(bool ok) {
    std::lock_guard<std::mutex> hold(mutex_);
    sends_succeed_ = ok;
  }
  // From now on (`clock` given) reports are not taken: each output report
  // waits its whole time on `clock` and fails, and so does each feature
  // report (it has no time of its own); nullptr takes them again.
  void SetTakesNoData(base::ManualClock* clock) {
    std::lock_guard<std::mutex> hold(mutex_);
    no_data_clock_ = clock;
  }
  // The time each output report was given, in order.
  std::vector<int> write_waits() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return write_waits_;
  }
  void Push(Bytes report) {
    std::lock_guard<std::mutex> hold(mutex_);
    inputs_.push_back(std::move(report));
    changed_.notify_all();
  }
  void Fail(int error) {
    std::lock_guard<std::mutex> hold(mutex_);
    fail_error_ = error;
    changed_.notify_all();
  }
  // Waits until every queued report was taken and the reader waits again.
  bool WaitUntilIdle() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(5), [&] { return inputs_.empty() && reader_waiting_; });
  }
  std::vector<std::pair<char, Bytes>> sent() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return sent_;
  }
  void ClearSent() {
    std::lock_guard<std::mutex> hold(mutex_);
    sent_.clear();
  }
  bool closed() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return closed_;
  }
  bool reading() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return reader_waiting_;
  }

  hid::ReadResult Read(std::span<uint8_t> buffer) {
    std::unique_lock<std::mutex> hold(mutex_);
    reader_waiting_ = true;
    changed_.notify_all();
    changed_.wait(hold, [&] { return stopped_ || fail_error_ != 0 || !inputs_.empty(); });
    reader_waiting_ = false;
    if (stopped_) return {hid::ReadStatus::kStopped, 0, 0};
    if (fail_error_ != 0) return {hid::ReadStatus::kFailed, 0, fail_error_};
    Bytes report = std::move(inputs_.front());
    inputs_.pop_front();
    const size_t length = std::min(report.size(), buffer.size());
    std::copy_n(report.begin(), length, buffer.begin());
    return {hid::ReadStatus::kReport, length, 0};
  }
  void Stop() {
    std::lock_guard<std::mutex> hold(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  // The reports sent after the first `count` (from now on, counted from
  // the start) wait until this is called again with a larger count.
  void LetReportsGo(size_t count) {
    std::lock_guard<std::mutex> hold(mutex_);
    reports_let_go_ = count;
    changed_.notify_all();
  }
  bool Send(char kind, std::span<const uint8_t> report) {
    Responder responder;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      sent_.emplace_back(kind, Bytes(report.begin(), report.end()));
      const size_t number = ++reports_;
      changed_.notify_all();
      changed_.wait(hold, [&] { return number <= reports_let_go_; });
      if (kind == 'F' && no_data_clock_ != nullptr) {
        errno = ETIMEDOUT;
        return false;
      }
      if (!sends_succeed_ || closed_) {
        errno = EIO;
        return false;
      }
      responder = responder_;
    }
    if (responder) {
      for (Bytes& answer : responder(kind, Bytes(report.begin(), report.end()))) Push(std::move(answer));
    }
    return true;
  }
  bool Write(std::span<const uint8_t> report, int timeout_ms) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      write_waits_.push_back(timeout_ms);
      if (no_data_clock_ != nullptr) {
        no_data_clock_->AdvanceMs(timeout_ms);
        errno = ETIMEDOUT;
        return false;
      }
    }
    return Send('O', report);
  }
  void MarkClosed() {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
  }

 private:
  const hid::HidAttributes attributes_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Bytes> inputs_;
  Responder responder_;
  std::vector<std::pair<char, Bytes>> sent_;
  bool sends_succeed_ = true;
  size_t reports_ = 0;
  size_t reports_let_go_ = SIZE_MAX;
  base::ManualClock* no_data_clock_ = nullptr;
  std::vector<int> write_waits_;
  bool stopped_ = false;
  bool reader_waiting_ = false;
  bool closed_ = false;
  int fail_error_ = 0;
};

class FakeHidDevice final : public hid::HidDevice {
 public:
  explicit FakeHidDevice(std::shared_ptr<FakeTablet> tablet) : tablet_(std::move(tablet)) {}
  ~FakeHidDevice() override { tablet_->MarkClosed(); }
  const hid::HidAttributes& attributes() const override { return tablet_->attributes(); }
  hid::ReadResult ReadInputReport(std::span<uint8_t> buffer) override { return tablet_->Read(buffer); }
  void StopReading() override { tablet_->Stop(); }
  bool SendFeatureReport(std::span<const uint8_t> report) override { return tablet_->Send('F', report); }
  bool WriteOutputReport(std::span<const uint8_t> report, int timeout_ms) override {
    return tablet_->Write(report, timeout_ms);
  }

 private:
  std::shared_ptr<FakeTablet> tablet_;
};

// Lists the given tablets as the hidraw nodes numbered from `first_node`,
// with the vendor and product their attributes show; a null entry is an
// interface of a 5A31 tablet that cannot be opened.
class FakeBackend final : public hid::HidBackend {
 public:
  explicit FakeBackend(std::vector<std::shared_ptr<FakeTablet>> tablets, int first_node = 0)
      : tablets_(std::move(tablets)), first_node_(first_node) {}
  std::vector<hid::HidInterface> Enumerate() override {
    std::vector<hid::HidInterface> items;
    for (size_t i = 0; i < tablets_.size(); ++i) {
      const auto& tablet = tablets_[i];
      items.push_back({kNodePrefix + std::to_string(first_node_ + static_cast<int>(i)),
                       tablet ? tablet->attributes().vendor_id : uint16_t{0x2F9E},
                       tablet ? tablet->attributes().product_id : uint16_t{0x5A31}});
    }
    return items;
  }
  std::unique_ptr<hid::HidDevice> Open(const hid::HidInterface& item, int* error) override {
    auto& tablet = tablets_.at(std::stoul(item.path.substr(sizeof kNodePrefix - 1)) - first_node_);
    if (!tablet) {
      *error = EACCES;
      return nullptr;
    }
    return std::make_unique<FakeHidDevice>(tablet);
  }

 private:
  static constexpr char kNodePrefix[] = "/dev/hidraw";
  std::vector<std::shared_ptr<FakeTablet>> tablets_;
  const int first_node_;
};

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_TESTS_FAKE_HID_H_
