#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>

namespace qz::platform {

bool RaiseThisThreadToRealTime() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void LowerThisThreadToNormal() {
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

}  // namespace qz::platform
