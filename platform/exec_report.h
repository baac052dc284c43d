// How a forked child tells its parent that it could not get as far as execve:
// it writes its errno into a close-on-exec pipe and ends; a successful execve
// closes the pipe instead, so the parent reads either the error or nothing.
#ifndef QZ_PLATFORM_EXEC_REPORT_H_
#define QZ_PLATFORM_EXEC_REPORT_H_

namespace qz::platform {

// In the child (async-signal-safe): sends `error` through the pipe's write
// end `fd` and ends the child with exit status 127.
[[noreturn]] void ReportExecFailure(int fd, int error);

// In the parent, after closing its copy of the write end: reads the pipe's
// read end `fd` until the child reported or exec'd, and closes it. 0 when the
// child reached execve, else the errno it reported.
int ReadExecReport(int fd);

}  // namespace qz::platform

#endif  // QZ_PLATFORM_EXEC_REPORT_H_
