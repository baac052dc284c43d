// Waits on a device file descriptor that another thread can interrupt: the
// blocking reads of hidraw and of the virtual tablet's socket both end when
// their StopSignal is raised.
#ifndef QZ_PLATFORM_HID_FD_WAIT_H_
#define QZ_PLATFORM_HID_FD_WAIT_H_

namespace qz::hid {

// An eventfd that stays raised once raised. Thread-safe.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool valid() const { return fd_ >= 0; }
  void Raise();
  int fd() const { return fd_; }

 private:
  int fd_;
};

enum class WaitResult { kReady, kStopped, kFailed };

// Blocks until `fd` has data (or is hung up, which the following read reports),
// or `stop` is raised. kFailed leaves the errno in `*error`.
WaitResult WaitReadable(int fd, const StopSignal& stop, int* error);

// Waits at most `timeout_ms` for `fd` to take a write. False with errno set
// (ETIMEDOUT on time-out) otherwise.
bool WaitWritable(int fd, int timeout_ms);

}  // namespace qz::hid

#endif  // QZ_PLATFORM_HID_FD_WAIT_H_
