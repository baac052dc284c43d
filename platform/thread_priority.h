// Scheduling for the threads that carry pen input from the tablet to the ink:
// each should run as soon as its input is there, even while the machine is
// busy with other work, so that no buffer between them fills up meanwhile.
#ifndef QZ_PLATFORM_THREAD_PRIORITY_H_
#define QZ_PLATFORM_THREAD_PRIORITY_H_

namespace qz::platform {

// Gives the calling thread the lowest real-time priority, ahead of every
// normal thread. That needs the privilege for it; without, the thread keeps
// its normal priority and the answer is false.
bool RaiseThisThreadToRealTime();

// Returns the calling thread to the normal priority, which threads it starts
// then take over from it.
void LowerThisThreadToNormal();

}  // namespace qz::platform

#endif  // QZ_PLATFORM_THREAD_PRIORITY_H_
