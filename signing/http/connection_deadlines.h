// Deadlines for the server's open connections, kept with a single timer
// instead of one timer per connection. A deadline is set for one of a few
// fixed durations; each duration has its own list, appended to in time order,
// so the earliest deadline of a list is at its front and setting, moving or
// dropping a deadline costs no timer system call. All calls are made on the
// server thread.
//
// Beside them, the connections still reading their request stand in the order
// in which they fall behind the slowest pace a client sends a request at, so
// that out of descriptors the one that fell behind first can give way
// (PaceOrder).
#ifndef QZ_SIGNING_HTTP_CONNECTION_DEADLINES_H_
#define QZ_SIGNING_HTTP_CONNECTION_DEADLINES_H_

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>
#include <boost/intrusive/set.hpp>
#include <chrono>
#include <cstdint>

namespace qz::http {

// Something with a deadline; it leaves its list when it is destroyed.
class Deadline : public boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
 public:
  using Clock = boost::asio::steady_timer::clock_type;

  // Called once when the deadline has passed, and no longer set.
  virtual void OnDeadlinePassed() = 0;

  void Clear() { unlink(); }

 protected:
  ~Deadline() = default;

 private:
  friend class ConnectionDeadlines;
  Clock::time_point expiry_;
};

class ConnectionDeadlines {
 public:
  static constexpr size_t kDurations = 4;

  // `durations` are the fixed lengths a deadline can have, picked by index.
  // Must be destroyed before `io`; deadlines still set are cleared then.
  ConnectionDeadlines(boost::asio::io_context& io, const std::array<std::chrono::milliseconds, kDurations>& durations);

  // Sets (or moves) `deadline` to now plus the duration with index `which`.
  void Set(Deadline& deadline, size_t which);

  // Lets the earliest deadline with index `which` pass now, ahead of its
  // time; false when none is set.
  bool PassEarliest(size_t which);

 private:
  using List = boost::intrusive::list<Deadline, boost::intrusive::constant_time_size<false>>;

  void WaitFor(Deadline::Clock::time_point expiry);
  void OnTimer();
  Deadline* Earliest();

  const std::array<std::chrono::milliseconds, kDurations> durations_;
  std::array<List, kDurations> lists_;
  boost::asio::steady_timer timer_;
  bool waiting_ = false;
};

// A connection reading its request; it leaves the order when it is destroyed.
class RequestReader
    : public boost::intrusive::set_base_hook<boost::intrusive::tag<struct RequestReaderTag>,
                                             boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
 public:
  using Clock = Deadline::Clock;

  // Called when the reader is made to give way, out of the order by then.
  virtual void OnEvicted() = 0;

  void LeavePaceOrder() { unlink(); }
  bool InPaceOrder() const { return is_linked(); }

 protected:
  ~RequestReader() = default;

 private:
  friend class PaceOrder;
  friend bool operator<(const RequestReader& a, const RequestReader& b) { return a.behind_ < b.behind_; }
  Clock::time_point behind_;  // when it falls behind the pace, unless more bytes come
};

// A client sends a request in one piece, or at the pace of its uploads: one
// that, past a short grace after its connection was accepted, has averaged
// fewer than a few hundred bytes a second since is no client sending a
// request but one holding a descriptor. Judged from the accept on, a client
// that pauses between the pieces of an upload keeps what it sent before.
// Which bytes count is the caller's to say (the server counts the body: a
// client sends its head in one piece).
class PaceOrder {
 public:
  using Clock = RequestReader::Clock;

  // A reader falls behind once `grace` has passed since it was accepted and
  // its bytes average fewer than `slowest_sender` a second since then (more
  // than 0).
  PaceOrder(std::chrono::milliseconds grace, size_t slowest_sender);

  // `reader`, accepted at `accepted`, has received `bytes` that count by now:
  // it takes its place by the time it falls behind.
  void Update(RequestReader& reader, Clock::time_point accepted, uint64_t bytes);

  // Evicts the reader that fell behind first, unless at `now` none is
  // behind. False when none was evicted.
  bool EvictSlowest(Clock::time_point now);

 private:
  const Clock::duration grace_;
  const size_t slowest_sender_;
  boost::intrusive::multiset<
      RequestReader,
      boost::intrusive::base_hook<boost::intrusive::set_base_hook<
          boost::intrusive::tag<RequestReaderTag>, boost::intrusive::link_mode<boost::intrusive::auto_unlink>>>,
      boost::intrusive::constant_time_size<false>>
      readers_;
};

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_CONNECTION_DEADLINES_H_
