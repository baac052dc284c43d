// A mutex whose lock rules clang can check: members are marked
// QZ_GUARDED_BY(mutex_), functions that need it held QZ_REQUIRES(mutex_), and
// MutexLock holds it for a scope. It is a std::mutex underneath.
#ifndef QZ_BASE_MUTEX_H_
#define QZ_BASE_MUTEX_H_

#include <mutex>

#include "base/thread_annotations.h"

namespace qz::base {

class QZ_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() QZ_ACQUIRE() { mutex_.lock(); }
  void Unlock() QZ_RELEASE() { mutex_.unlock(); }
  bool TryLock() QZ_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` from construction to the end of the scope.
class QZ_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) QZ_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() QZ_RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace qz::base

#endif  // QZ_BASE_MUTEX_H_
