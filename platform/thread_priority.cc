/*
 * Switches the calling thread between SCHED_FIFO and SCHED_OTHER and measures its processor use.
 * Demand is read from a kernel statistics file kept open for the object's lifetime, with the
 * thread's processor clock as the fallback; the setter object merely forwards to the two free
 * functions.
 */
#include "platform/thread_priority.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace qz::platform {
namespace {

int64_t ClockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class SchedstatLoad final : public ThreadLoad {
 public:
  // The kernel resolves thread-self when the file is opened, so the descriptor stays with the
  // constructing thread, while CpuNs follows whichever thread calls it.
  SchedstatLoad() : fd_(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~SchedstatLoad() override {
    if (fd_ >= 0) close(fd_);
  }

  int64_t NowNs() override { return ClockNs(CLOCK_MONOTONIC); }

  int64_t DemandNs() override {
    char text[128];
    // Reading at offset 0 gets current figures without reopening the file; text that starts with
    // "5000 2000" gives a demand of 7000 ns.
    const ssize_t n = fd_ < 0 ? -1 : pread(fd_, text, sizeof text - 1, 0);
    if (n > 0) {
      text[n] = '\0';
      int64_t running = 0;
      int64_t waiting = 0;
      if (std::sscanf(text, "%" SCNd64 " %" SCNd64, &running, &waiting) == 2) return running + waiting;
    }
    return CpuNs();
  }

  int64_t CpuNs() override { return ClockNs(CLOCK_THREAD_CPUTIME_ID); }

 private:
  const int fd_;
};

}  // namespace

bool RaiseThisThreadToRealTime(int* error) {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  // pthread_setschedparam returns the error number itself rather than setting errno.
  const int result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  if (error != nullptr) *error = result;
  return result == 0;
}

void LowerThisThreadToNormal() {
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

ThreadPrioritySetter& ThisThreadPrioritySetter() {
  class ThisThread final : public ThreadPrioritySetter {
   public:
    bool RaiseToRealTime(int* error) override { return RaiseThisThreadToRealTime(error); }
    void LowerToNormal() override { LowerThisThreadToNormal(); }
  };
  static ThisThread setter;
  return setter;
}

std::unique_ptr<ThreadLoad> MakeThisThreadLoad() {
  return std::make_unique<SchedstatLoad>();
}

}  // namespace qz::platform
