#include "signing/http/http_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "base/trace.h"
#include "signing/http/beast_request.h"
#include "signing/http/connection_deadlines.h"
#include "signing/http/json_reply.h"
#include "signing/http/pen_sign_handler.h"

namespace qz::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::chrono::milliseconds kDrainTime{500};
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};
constexpr size_t kAcceptBatch = 16;
constexpr std::string_view kContinueReply = "HTTP/1.1 100 Continue\r\n\r\n";

// The deadlines a connection can have, as indexes into ConnectionDeadlines.
// The head has a shorter one of its own, so that clients which trickle their
// heads hold their descriptors briefly; its list holds exactly the
// connections still waiting for their head, oldest first. A reply's deadline
// moves with every byte that leaves, so a slow reader gets all of it and one
// that stops reading is closed.
enum DeadlineKind : size_t { kHeadDeadline, kRequestDeadline, kReplyDeadline, kDrainDeadline };

// A parse failure answers with the 400 reply; a connection that closes before
// sending anything, or fails underneath, just closes.
bool IsMalformedRequest(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream;
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(session::SessionOperations& window, session::RequestParamStore& params, const HttpServerOptions& options)
      : window_(window),
        params_(params),
        options_(options),
        io_(1),
        acceptor_(io_),
        accept_retry_(io_),
        deadlines_(io_, {options.head_timeout, options.request_timeout, options.reply_timeout, kDrainTime}) {}

  // Binds and serves; returns 1 when the listener cannot be bound.
  int HttpServerThread(std::promise<uint16_t>& bound) {
    error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor_.non_blocking(true, ec);
    if (ec) {
      bound.set_value(0);
      return 1;
    }
    bound.set_value(acceptor_.local_endpoint().port());
    Accept();
    RunUntilStopped();
    return 0;
  }

  void Start(std::promise<uint16_t>& bound) {
    thread_ = std::thread([this, &bound] { HttpServerThread(bound); });
  }

  void Stop() {
    asio::post(io_, [this] {
      error_code ignored;
      acceptor_.close(ignored);
      io_.stop();
    });
    if (thread_.joinable()) thread_.join();
  }

  uint16_t port() const { return port_; }
  void set_port(uint16_t port) { port_ = port; }

  std::string Handle(const HttpRequest& request) {
    return HandleHttpEvent(request, window_, params_, options_.origins);
  }
  ConnectionDeadlines& deadlines() { return deadlines_; }
  asio::io_context& io() { return io_; }

 private:
  void Accept();

  // The exception boundary of request handling: a handler that throws (out of
  // memory, say) loses its connection, which closes as its last owner goes,
  // and the loop runs on.
  void RunUntilStopped() {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        base::TraceF("request dropped: %s\n", e.what());
      }
    }
  }

  session::SessionOperations& window_;
  session::RequestParamStore& params_;
  const HttpServerOptions options_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::steady_timer accept_retry_;
  ConnectionDeadlines deadlines_;
  std::thread thread_;
  uint16_t port_ = 0;
};

namespace {

// An accepted socket read and written with plain non-blocking calls, for
// as long as they complete at once (a synchronous stream for Beast's parser).
// A read that would block fails with would_block.
class NonBlockingSocket {
 public:
  explicit NonBlockingSocket(int fd) : fd_(fd) {}

  template <typename MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    const asio::mutable_buffer buffer = *asio::buffer_sequence_begin(buffers);
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n > 0) {
        ec = {};
        return static_cast<size_t>(n);
      }
      if (n == 0) {
        ec = asio::error::eof;
      } else if (errno == EINTR) {
        continue;
      } else {
        ec = error_code(errno, boost::system::system_category());
      }
      return 0;
    }
  }

  template <typename MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  int fd_;
};

// Whether a connection waits on `listener`: accept fails for want of a
// descriptor whether one waits or not.
bool ConnectionWaits(int listener) {
  pollfd waiting{listener, POLLIN, 0};
  return ::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0;
}

bool WouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// One accepted connection: read one request, answer it, close; a client that
// sent more than its request is drained first. While the request has
// arrived whole and the reply fits the socket's send buffer, the connection
// is served with plain calls on its descriptor and never enters the event
// loop, nor takes a deadline; whatever would wait goes to an Asio socket.
class Connection final : public std::enable_shared_from_this<Connection>, public Deadline {
 public:
  // Takes `fd`, a connected non-blocking socket.
  Connection(int fd, HttpServer::Impl& server) : fd_(fd), socket_(server.io()), server_(server) {}

  ~Connection() {
    if (!socket_.is_open() && fd_ >= 0) ::close(fd_);
  }

  void Start() {
    parser_.emplace();
    ApplyRequestLimits(*parser_);
    error_code ec;
    NonBlockingSocket now(fd_);
    bhttp::read_header(now, buffer_, *parser_, ec);
    if (!WouldBlock(ec)) return OnHead(ec);
    if (!Attach()) return;
    server_.deadlines().Set(*this, kHeadDeadline);
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](error_code ec, size_t) { self->OnHead(ec); });
  }

 private:
  void OnDeadlinePassed() override { Close(); }

  // Hands the descriptor to the event loop, once; false (connection closed)
  // when it cannot be registered.
  bool Attach() {
    if (socket_.is_open()) return true;
    error_code ec;
    socket_.assign(tcp::v4(), fd_, ec);
    if (ec) {
      Close();
      return false;
    }
    return true;
  }

  void OnHead(const error_code& ec) {
    if (ec) return OnReadError(ec);
    if (socket_.is_open()) server_.deadlines().Set(*this, kRequestDeadline);
    if (!FramingIsUnambiguous(*parser_)) return Reply(BadRequestReply());
    const auto expect = parser_->get().find(bhttp::field::expect);
    if (expect != parser_->get().end() && beast::iequals(expect->value(), "100-continue") && !parser_->is_done()) {
      if (!Attach()) return;
      server_.deadlines().Set(*this, kRequestDeadline);
      asio::async_write(socket_, asio::buffer(kContinueReply), [self = shared_from_this()](error_code ec, size_t) {
        if (ec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    if (!socket_.is_open()) {
      error_code ec;
      NonBlockingSocket now(fd_);
      bhttp::read(now, buffer_, *parser_, ec);
      if (!WouldBlock(ec)) return OnBody(ec);
      if (!Attach()) return;
      server_.deadlines().Set(*this, kRequestDeadline);
    }
    bhttp::async_read(socket_, buffer_, *parser_,
                      [self = shared_from_this()](error_code ec, size_t) { self->OnBody(ec); });
  }

  void OnBody(const error_code& ec) {
    if (ec) return OnReadError(ec);
    std::string reply;
    try {
      reply = server_.Handle(ToHttpRequest(*parser_));
    } catch (const std::exception& e) {
      base::TraceF("request failed: %s\n", e.what());
      reply = BadRequestReply();
    }
    Reply(std::move(reply));
  }

  void OnReadError(const error_code& ec) {
    if (IsMalformedRequest(ec)) return Reply(BadRequestReply());
    Close();
  }

  // MSG_MORE holds back the reply's last partial segment until the close
  // (or the shutdown before a drain), which sends it together with the FIN:
  // one segment and one wake-up of the client instead of two.
  void Reply(std::string reply) {
    reply_ = std::move(reply);
    written_ = 0;
    if (!socket_.is_open()) {
      while (written_ < reply_.size()) {
        const ssize_t n =
            ::send(fd_, reply_.data() + written_, reply_.size() - written_, MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          written_ += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          break;
        } else {
          return Close();
        }
      }
      if (written_ == reply_.size()) return Finish();
      if (!Attach()) return;
    }
    WriteReply();
  }

  void WriteReply() {
    server_.deadlines().Set(*this, kReplyDeadline);
    socket_.async_send(asio::buffer(reply_) + written_, MSG_MORE, [self = shared_from_this()](error_code ec, size_t n) {
      if (ec) return self->Close();
      self->written_ += n;
      if (self->written_ < self->reply_.size()) return self->WriteReply();
      self->Finish();
    });
  }

  // A client that sent its request and nothing more has no input left
  // unread, and the connection closes at once. Anything more (a body the
  // reply did not wait for, a second request) is drained first.
  void Finish() {
    if (parser_ && parser_->is_done() && buffer_.size() == 0) {
      const ssize_t n = ::recv(fd_, drain_.data(), drain_.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return Close();
    }
    ShutdownAndDrain();
  }

  // Closing with unread input would make the kernel reset the connection and
  // the client could lose the reply; so read until the client closes, briefly.
  void ShutdownAndDrain() {
    if (!Attach()) return;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    server_.deadlines().Set(*this, kDrainDeadline);
    Drain();
  }

  void Drain() {
    socket_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->Close();
      self->Drain();
    });
  }

  void Close() {
    Clear();
    if (socket_.is_open()) {
      error_code ignored;
      socket_.close(ignored);
    } else if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = -1;
  }

  int fd_;
  tcp::socket socket_;  // open once the descriptor is handed to the event loop
  HttpServer::Impl& server_;
  // Whatever the parser must see whole (the head, a chunk header, the
  // trailer) has to fit into this buffer; body bytes pass through it.
  beast::flat_buffer buffer_{kRequestHeadLimit};
  std::optional<BeastRequestParser> parser_;
  std::string reply_;
  size_t written_ = 0;
  std::array<char, 4096> drain_;
};

}  // namespace

// Connections are accepted with accept4 straight into non-blocking
// descriptors, as many as wait at each wake-up of the listener. The listener
// is armed again before they are served, so that a connection that fails to
// start (out of memory, say) leaves the listener serving. Out of descriptors,
// the connection that has waited longest for its head is closed to make room,
// so that clients trickling their heads cannot keep others waiting; one past
// its head (its command running or its reply being written) is never closed
// for this.
void HttpServer::Impl::Accept() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
    if (ec == asio::error::operation_aborted) return;
    // Descriptors accepted and not yet handed to a connection are closed
    // should one of the connections before them throw.
    struct Batch {
      std::array<int, kAcceptBatch> fds;
      size_t count = 0;
      size_t started = 0;
      ~Batch() {
        for (size_t i = started; i < count; ++i) ::close(fds[i]);
      }
    } batch;
    while (!ec && batch.count < kAcceptBatch) {
      const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        batch.fds[batch.count++] = fd;
        continue;
      }
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) break;
      if (error == EMFILE || error == ENFILE) {
        if (!ConnectionWaits(acceptor_.native_handle())) break;
        if (deadlines_.PassEarliest(kHeadDeadline)) continue;
      }
      if (error != EINTR && error != ECONNABORTED) ec = error_code(error, boost::system::system_category());
    }
    if (ec) {
      // Out of descriptors, say: try again shortly instead of spinning.
      accept_retry_.expires_after(kAcceptRetryDelay);
      accept_retry_.async_wait([this](error_code wait_ec) {
        if (!wait_ec) Accept();
      });
    } else {
      Accept();
    }
    while (batch.started < batch.count) {
      const int fd = batch.fds[batch.started];
      auto connection = std::make_shared<Connection>(fd, *this);
      ++batch.started;
      connection->Start();
    }
  });
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  impl_->Stop();
}

uint16_t HttpServer::port() const {
  return impl_->port();
}

std::unique_ptr<HttpServer> StartHttpServer(session::SessionOperations& window, session::RequestParamStore& params,
                                            const HttpServerOptions& options) {
  auto impl = std::make_unique<HttpServer::Impl>(window, params, options);
  std::promise<uint16_t> bound;
  impl->Start(bound);
  const uint16_t port = bound.get_future().get();
  if (port == 0) {
    impl->Stop();
    return nullptr;
  }
  impl->set_port(port);
  return std::make_unique<HttpServer>(std::move(impl));
}

}  // namespace qz::http
