// A blocking loopback TCP client for tests that look at the server's bytes.
#ifndef QZ_SIGNING_HTTP_TESTS_RAW_CLIENT_H_
#define QZ_SIGNING_HTTP_TESTS_RAW_CLIENT_H_

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz::http {

class RawClient {
 public:
  // Connects to 127.0.0.1:port; reads give up after `read_timeout_s`. A
  // `receive_buffer` size other than 0 fixes the socket's receive buffer, so
  // that a client which reads slowly holds the server back. A `max_segment`
  // other than 0 fixes the segment size both ends use, as on a network
  // instead of loopback's 64 KiB: the client then reports each few KiB it
  // reads to the server.
  explicit RawClient(uint16_t port, int read_timeout_s = 30, int receive_buffer = 0, int max_segment = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{read_timeout_s, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (max_segment > 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &max_segment, sizeof max_segment);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads exactly `size` bytes, or fewer when the stream ends or times out.
  std::string ReadExactly(size_t size) {
    std::string out;
    char buf[4096];
    while (out.size() < size) {
      const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, size - out.size()), 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // Reads until the server closes. `error` gets the errno of a failed read
  // (ECONNRESET for a reset, EAGAIN for a time-out), 0 for an orderly close.
  std::string ReadToEnd(int* error = nullptr) {
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (error) *error = n == 0 ? 0 : errno;
      return out;
    }
  }

  // Whether the server has closed the connection (or reset it) by now.
  bool ClosedByServer() {
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  // The most its kernel holds for the client unread.
  size_t ReceiveBufferSize() const {
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &length);
    return static_cast<size_t>(size);
  }

  // How many of the bytes sent the server's kernel has not taken in yet.
  size_t Unacknowledged() const {
    int queued = 0;
    return ::ioctl(fd_, SIOCOUTQ, &queued) == 0 ? static_cast<size_t>(queued) : SIZE_MAX;
  }

  // Lets the client's kernel take in more at once, as a reader that speeds up.
  void GrowReceiveBuffer(int size) { ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size); }

  void CloseNow() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Sends `request` on a new connection and returns everything the server
// sends back before it closes; empty when the exchange failed.
inline std::string Exchange(uint16_t port, std::string_view request, int* error = nullptr) {
  RawClient client(port);
  if (!client.connected() || !client.Send(request)) return {};
  return client.ReadToEnd(error);
}

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_TESTS_RAW_CLIENT_H_
