/*
 * Plays a signing pad on a Unix socket: a background thread accepts the peer and answers its
 * messages, while the caller's threads send pen and key reports over the same connection. The
 * connection, the listening flag and the pad's state are shared under one mutex, which must be
 * held for each send. A new connection replaces the old one and starts with a fresh pad. Stopping
 * and unplugging only raise flags, which the thread acts on in its next turn.
 */
#include "bench/signing/live_pad.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace qz::bench {

std::unique_ptr<LivePad> LivePad::Listen(const std::string& path, const tablet::SupportedTablet& tablet) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the closing zero byte, which comes from the zeroed address.
  if (path.empty() || path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 || listen(fd, 1) < 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<LivePad>(new LivePad(fd, path, tablet));
}

LivePad::LivePad(int fd, std::string path, const tablet::SupportedTablet& tablet)
    : listen_fd_(fd), path_(std::move(path)), tablet_(tablet) {
  // The pad must exist before the thread starts, because Serve may use it at once.
  pad_.emplace(tablet_);
  thread_ = std::thread([this] { Serve(); });
}

LivePad::~LivePad() {
  stop_ = true;
  // Joining first ensures that Serve no longer uses the descriptors closed below. After a hangup
  // the listener is already closed, hence the check.
  thread_.join();
  if (connection_ >= 0) close(connection_);
  if (listening_) {
    close(listen_fd_);
    unlink(path_.c_str());
  }
}

bool LivePad::InSignMode() {
  std::lock_guard lock(mutex_);
  return connection_ >= 0 && pad_->in_sign_mode();
}

std::optional<std::chrono::steady_clock::time_point> LivePad::SendPen(vtablet::PenPoint point) {
  std::lock_guard lock(mutex_);
  if (connection_ < 0) return std::nullopt;
  const vtablet::Bytes report = pad_->PenReport(point);
  // Taken after the report is built, so a delay measured from here covers the send but not the
  // preparation.
  const auto sent = std::chrono::steady_clock::now();
  if (!SendLocked(report)) return std::nullopt;
  return sent;
}

bool LivePad::SendLift() {
  std::lock_guard lock(mutex_);
  return connection_ >= 0 && SendLocked(pad_->LiftReport());
}

bool LivePad::SendKey(tablet::PadKey key) {
  std::lock_guard lock(mutex_);
  if (connection_ < 0) return false;
  for (const vtablet::Bytes& report : pad_->KeyReports(key)) {
    if (!SendLocked(report)) return false;
  }
  return true;
}

long LivePad::Flood(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  long sent = 0;
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    std::lock_guard lock(mutex_);
    if (connection_ < 0) break;
    const int step = i % 2000;
    // Sweeps four rows in turn: i = 4100 gives step 100 in row 2, so the point is 500, 1700 with
    // pressure 400.
    const vtablet::PenPoint point{300 + step * 2, 500 + (i / 2000 % 4) * 600 + (step % 50) * 5, 300 + step % 400};
    if (!SendLocked(pad_->PenReport(point))) break;
    ++sent;
  }
  return sent;
}

long LivePad::FloodKey(tablet::PadKey key, const std::atomic<bool>& stop) {
  long pressed = 0;
  while (!stop) {
    std::lock_guard lock(mutex_);
    if (connection_ < 0) break;
    bool sent = true;
    for (const vtablet::Bytes& report : pad_->KeyReports(key)) sent = sent && SendLocked(report);
    if (!sent) break;
    ++pressed;
  }
  return pressed;
}

void LivePad::Hangup() {
  unplugged_ = true;
  // Serve does the closing; this waits about a second at most, releasing the lock before each
  // sleep so that Serve can take it.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(mutex_);
      if (!listening_) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool LivePad::SendLocked(const vtablet::Bytes& report) {
  return send(connection_, report.data(), report.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(report.size());
}

void LivePad::Serve() {
  while (!stop_) {
    int connection;
    bool listening;
    {
      std::lock_guard lock(mutex_);
      if (unplugged_ && listening_) {
        if (connection_ >= 0) close(connection_);
        connection_ = -1;
        close(listen_fd_);
        unlink(path_.c_str());
        listening_ = false;
      }
      listening = listening_;
      connection = connection_;
    }
    if (!listening) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // With the flag off, the peer's messages stay unread in the socket, while new connections are
    // still accepted.
    if (!taking_data_) connection = -1;
    pollfd items[2] = {{listen_fd_, POLLIN, 0}, {connection, POLLIN, 0}};
    if (poll(items, connection >= 0 ? 2 : 1, 20) <= 0) continue;
    std::lock_guard lock(mutex_);
    if (items[0].revents & POLLIN) {
      const int accepted = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted >= 0) {
        if (connection_ >= 0) close(connection_);
        connection_ = accepted;
        pad_.emplace(tablet_);
        // The poll result for the second item belongs to the connection just replaced; reading on
        // could block on the new one with the lock held.
        continue;
      }
    }
    if (connection >= 0 && (items[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t message[256];
      const ssize_t n = recv(connection_, message, sizeof message, 0);
      if (n <= 0) {
        close(connection_);
        connection_ = -1;
        continue;
      }
      // The first byte selects the kind of message and the rest is its report, which is empty when
      // n is 1.
      const std::span<const uint8_t> report(message + 1, static_cast<size_t>(n - 1));
      for (const vtablet::Bytes& answer : pad_->Answer(static_cast<char>(message[0]), report)) SendLocked(answer);
    }
  }
}

}  // namespace qz::bench
