// The process's limit on open descriptors. The soft limit most sessions start
// with (1,024) is far below what the kernel allows the process (the hard
// limit); a server that holds a descriptor per client raises it.
#ifndef QZ_PLATFORM_OPEN_FILE_LIMIT_H_
#define QZ_PLATFORM_OPEN_FILE_LIMIT_H_

namespace qz::platform {

// Raises the soft limit to the hard one. Returns false (limit unchanged) when
// the system refuses.
bool RaiseOpenFileLimit();

}  // namespace qz::platform

#endif  // QZ_PLATFORM_OPEN_FILE_LIMIT_H_
