// Scheduling for the threads that carry pen input from the tablet to the ink:
// each should run as soon as its input is there, even while the machine is
// busy with other work, so that no buffer between them fills up meanwhile.
#ifndef QZ_PLATFORM_THREAD_PRIORITY_H_
#define QZ_PLATFORM_THREAD_PRIORITY_H_

#include <cstdint>
#include <memory>

namespace qz::platform {

// Gives the calling thread the lowest real-time priority, ahead of every
// normal thread. That needs the privilege for it; without, the thread keeps
// its normal priority, the answer is false and `*error` (when given) holds
// the reason.
bool RaiseThisThreadToRealTime(int* error = nullptr);

// Returns the calling thread to the normal priority, which threads it starts
// then take over from it.
void LowerThisThreadToNormal();

// Sets the calling thread's priority: the two calls above, or a recording
// stand-in in tests.
class ThreadPrioritySetter {
 public:
  virtual ~ThreadPrioritySetter() = default;
  virtual bool RaiseToRealTime(int* error) = 0;
  virtual void LowerToNormal() = 0;
};

// The real one, for any thread.
ThreadPrioritySetter& ThisThreadPrioritySetter();

// What one thread has asked of the processor so far.
class ThreadLoad {
 public:
  virtual ~ThreadLoad() = default;
  // Monotonic time, ns.
  virtual int64_t NowNs() = 0;
  // The thread's time on a processor plus its time waiting, runnable, for
  // one, ns since it started: a thread kept busy by its input demands all of
  // its wall time whatever priority it gets.
  virtual int64_t DemandNs() = 0;
  // The thread's time on a processor alone, ns since it started: what it
  // took, however long it waited for a busy processor.
  virtual int64_t CpuNs() = 0;
};

// The calling thread's load, from the kernel's scheduler statistics (its
// processor time alone where the kernel keeps none). Use it on that thread.
std::unique_ptr<ThreadLoad> MakeThisThreadLoad();

}  // namespace qz::platform

#endif  // QZ_PLATFORM_THREAD_PRIORITY_H_
