// What the HTTP benchmarks share beside the server: a blocking client socket
// on loopback, and a run whose application log lives in a folder beside the
// benchmark's executable.
#ifndef QZ_BENCH_HTTP_LOOPBACK_H_
#define QZ_BENCH_HTTP_LOOPBACK_H_

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace qz::http {

// A socket connected to 127.0.0.1:`port` whose reads and writes give up after
// `timeout_s`; -1 when it cannot connect.
inline int ConnectLoopback(uint16_t port, int timeout_s) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{timeout_s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs `run` with XDG_STATE_HOME in a fresh folder `<name>.run` beside the
// executable, which is removed afterwards; `run`'s result.
template <typename Run>
int RunWithStateBeside(const std::string& name, Run run) {
  namespace fs = std::filesystem;
  const fs::path work = fs::read_symlink("/proc/self/exe").parent_path() / (name + ".run");
  fs::remove_all(work);
  fs::create_directories(work);
  ::setenv("XDG_STATE_HOME", work.c_str(), 1);
  const int result = run();
  fs::remove_all(work);
  return result;
}

}  // namespace qz::http

#endif  // QZ_BENCH_HTTP_LOOPBACK_H_
