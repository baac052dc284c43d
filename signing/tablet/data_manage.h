// The packet ring between the tablet reader thread and the signing window:
// 128 slots that hold at most 127 packets; when it is full the oldest packet
// makes room for the newest, and is counted. All operations take the ring's
// lock.
#ifndef QZ_SIGNING_TABLET_DATA_MANAGE_H_
#define QZ_SIGNING_TABLET_DATA_MANAGE_H_

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "signing/tablet/tablet_types.h"

namespace qz::tablet {

class CDataManage {
 public:
  static constexpr int kSlots = 128;

  CDataManage() = default;
  virtual ~CDataManage() = default;
  CDataManage(const CDataManage&) = delete;
  CDataManage& operator=(const CDataManage&) = delete;

  // Queues `packet`, dropping the oldest one when 127 are held. Returns 1.
  int WritePacket(tagPenPacket packet);

  // How many packets were dropped to make room since the last call.
  int64_t TakeDropped();

  // Moves every queued packet, oldest first, into `destination` (room for
  // kSlots packets) and returns how many; the ring is then empty.
  int ReadAll(std::span<tagPenPacket, kSlots> destination);

  // Drops every queued packet (not counted as dropped: they were not wanted).
  void Clear();

 private:
  std::mutex lock_;
  std::array<tagPenPacket, kSlots> slots_{};
  int read_ = 0;         // guarded by lock_
  int write_ = 0;        // guarded by lock_
  int64_t dropped_ = 0;  // guarded by lock_
};

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_DATA_MANAGE_H_
