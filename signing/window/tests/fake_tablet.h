// A scripted tablet for the signing window's tests: a queue of packets that
// GetPoints hands out, counts of the commands it received and how the thread
// that takes the packets is scheduled, and a pad that can be pulled out and
// put back.
#ifndef QZ_SIGNING_WINDOW_TESTS_FAKE_TABLET_H_
#define QZ_SIGNING_WINDOW_TESTS_FAKE_TABLET_H_

#include <sched.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "signing/window/tablet_port.h"

namespace qz::window {

inline constexpr int32_t kMaxX = 10206;
inline constexpr int32_t kMaxY = 6494;

inline tablet::tagPenPacket Pen(int32_t x, int32_t y, int32_t pressure) { return {x, y, pressure, 0, 0, 0, 0}; }
inline tablet::tagPenPacket Key(int32_t key) { return {0, 0, 0, 0, key, 0, 0}; }

// Device coordinates of an area pixel of a 600 by 400 area.
inline int32_t DevX(int x) { return x * kMaxX / 600; }
inline int32_t DevY(int y) { return y * kMaxY / 400; }
inline uint32_t Packed(int x, int y) { return (uint32_t(DevX(x)) << 16) | uint32_t(DevY(y)); }

class FakeTablet final : public TabletPort {
 public:
  int IsAbsent() override { return absent; }
  size_t UsbDevicesSeen() override { return usb_devices_seen; }
  int Open(tablet::tagTabletInfo* info) override {
    std::lock_guard lock(mutex_);
    ++opens;
    *info = {0x1234, product_id, kMaxX, kMaxY, 1024, 0};
    if (open_result == 0) is_open = true;
    return open_result;
  }
  // As the driver: a pad that is back opens, and a result 4 leaves it open.
  int Reopen(uint16_t product, tablet::tagTabletInfo* info) override {
    std::lock_guard lock(mutex_);
    reopened_products_.push_back(product);
    if (!back_) {
      open_failure = {tablet::OpenFailure::Kind::kNotFound, 0, "no such tablet"};
      return tablet::kTabletNoDevice;
    }
    open_failure = back_failure_;
    if (back_result_ == tablet::kTabletNoDevice) return back_result_;
    *info = {0x1234, product_id, kMaxX, kMaxY, 1024, 0};
    pulled_ = false;
    return back_result_;
  }
  tablet::OpenFailure LastOpenFailure() override {
    std::lock_guard lock(mutex_);
    return open_failure;
  }
  bool DeviceOpen() override {
    std::lock_guard lock(mutex_);
    return is_open && !pulled_;
  }
  int Close() override {
    std::lock_guard lock(mutex_);
    is_open = false;
    ++closes;
    return 0;
  }
  int StartSign() override { return 0; }
  // The clears beyond the first `clears_let_go` wait until it grows.
  int ClearScreen() override {
    int number;
    {
      std::lock_guard lock(mutex_);
      number = ++clear_screens;
    }
    while (number > clears_let_go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }
  int ClearForFinger() override {
    std::lock_guard lock(mutex_);
    ++clears_for_finger;
    return 0;
  }
  int FingerMode() override {
    std::lock_guard lock(mutex_);
    ++finger_modes;
    return 0;
  }
  void ShowText(int x, int y, const std::string& text) override {
    if (show_text_throws) throw std::bad_alloc();  // as the text's conversion would without memory
    std::lock_guard lock(mutex_);
    texts.push_back(std::to_string(x) + "," + std::to_string(y) + ":" + text);
  }
  int GetPoints(int max_count, tablet::tagPenPacket* buffer) override {
    reader_policy = sched_getscheduler(0);
    ++reads;
    {
      std::lock_guard lock(mutex_);
      int n = 0;
      while (n < max_count && !queue_.empty()) {
        buffer[n++] = queue_.front();
        queue_.pop_front();
      }
      if (n > 0) return n;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }
  void Push(std::initializer_list<tablet::tagPenPacket> packets) {
    std::lock_guard lock(mutex_);
    queue_.insert(queue_.end(), packets);
  }
  void Push(const std::vector<tablet::tagPenPacket>& packets) {
    std::lock_guard lock(mutex_);
    queue_.insert(queue_.end(), packets.begin(), packets.end());
  }
  int Closes() {
    std::lock_guard lock(mutex_);
    return closes;
  }
  int ClearScreens() {
    std::lock_guard lock(mutex_);
    return clear_screens;
  }
  bool IsOpen() {
    std::lock_guard lock(mutex_);
    return is_open;
  }
  // The pad is pulled out: no tablet is open until a Reopen after PutBack.
  void Pull() {
    std::lock_guard lock(mutex_);
    pulled_ = true;
    back_ = false;
  }
  // It is plugged in again; a Reopen then answers `result`, with `failure`.
  void PutBack(int result = tablet::kTabletOk, tablet::OpenFailure failure = {}) {
    std::lock_guard lock(mutex_);
    back_ = true;
    back_result_ = result;
    back_failure_ = std::move(failure);
  }
  std::vector<uint16_t> ReopenedProducts() {
    std::lock_guard lock(mutex_);
    return reopened_products_;
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex_);
    return texts;
  }

  int absent = 0;
  size_t usb_devices_seen = 0;
  int open_result = 0;
  tablet::OpenFailure open_failure;  // what the last Open or Reopen found
  uint16_t product_id = 0x5A31;
  int opens = 0;
  int closes = 0;
  int clear_screens = 0;
  int clears_for_finger = 0;
  int finger_modes = 0;
  bool is_open = false;
  bool show_text_throws = false;
  std::vector<std::string> texts;
  std::atomic<int> reader_policy{-1};  // the scheduling policy of the last GetPoints caller
  std::atomic<int> reads{0};           // GetPoints calls
  std::atomic<int> clears_let_go{1 << 30};

 private:
  std::mutex mutex_;
  std::deque<tablet::tagPenPacket> queue_;
  bool pulled_ = false;
  bool back_ = false;
  int back_result_ = tablet::kTabletOk;
  tablet::OpenFailure back_failure_;
  std::vector<uint16_t> reopened_products_;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_TESTS_FAKE_TABLET_H_
