/*
 * Buffers pen packets in a ring where equal indices mean empty, which is why one slot stays free.
 * A write that catches up with the read index pushes it on by one, giving up the oldest packet.
 */
#include "signing/tablet/data_manage.h"

#include <algorithm>
#include <utility>

namespace qz::tablet {

int CDataManage::WritePacket(tagPenPacket packet) {
  std::lock_guard<std::mutex> hold(lock_);
  slots_[write_] = packet;
  write_ = (write_ + 1) % kSlots;
  if (write_ == read_) {
    read_ = (read_ + 1) % kSlots;
    ++dropped_;
  }
  return 1;
}

int64_t CDataManage::TakeDropped() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::exchange(dropped_, 0);
}

int CDataManage::ReadAll(std::span<tagPenPacket, kSlots> destination) {
  std::lock_guard<std::mutex> hold(lock_);
  int count = 0;
  if (write_ > read_) {
    count = write_ - read_;
    std::copy(slots_.begin() + read_, slots_.begin() + write_, destination.begin());
  } else if (write_ < read_) {
    // Wrapped: with read 120 and write 5, slots 120..127 go first, then 0..4, and the count is 5 -
    // 120 + 128 = 13.
    auto tail = std::copy(slots_.begin() + read_, slots_.end(), destination.begin());
    std::copy(slots_.begin(), slots_.begin() + write_, tail);
    count = write_ - read_ + kSlots;
  }
  read_ = 0;
  write_ = 0;
  return count;
}

void CDataManage::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  read_ = 0;
  write_ = 0;
}

}  // namespace qz::tablet
