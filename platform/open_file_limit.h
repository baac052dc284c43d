// The process's limit on open descriptors. The soft limit most sessions start
// with (1,024) is far below what the kernel allows the process (the hard
// limit); a server that holds a descriptor per client raises it, keeps a
// reserve below it for the program's own files, and says so when an open
// failed for want of a descriptor.
#ifndef QZ_PLATFORM_OPEN_FILE_LIMIT_H_
#define QZ_PLATFORM_OPEN_FILE_LIMIT_H_

namespace qz::platform {

// Raises the soft limit to the hard one. Returns false (limit unchanged) when
// the system refuses.
bool RaiseOpenFileLimit();

// The soft limit in force: no descriptor numbered this or higher can be
// opened. 0 when there is no limit an int can hold, or it cannot be read.
int OpenFileLimit();

// Whether the process (or the system) has no descriptor left to open now.
bool OutOfDescriptors();

}  // namespace qz::platform

#endif  // QZ_PLATFORM_OPEN_FILE_LIMIT_H_
