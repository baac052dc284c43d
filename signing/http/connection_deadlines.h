// Deadlines for the server's open connections, kept with a single timer
// instead of one timer per connection. A deadline is set for one of a few
// fixed durations; each duration has its own list, appended to in time order,
// so the earliest deadline of a list is at its front and setting, moving or
// dropping a deadline costs no timer system call. All calls are made on the
// server thread.
//
// Beside them, the connections still reading their request stand in the order
// of their client's last byte, so that out of descriptors the one idle
// longest can give way (IdleOrder).
#ifndef QZ_SIGNING_HTTP_CONNECTION_DEADLINES_H_
#define QZ_SIGNING_HTTP_CONNECTION_DEADLINES_H_

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>
#include <chrono>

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
class IdleReader
    : public boost::intrusive::list_base_hook<boost::intrusive::tag<struct IdleReaderTag>,
                                              boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
 public:
  using Clock = Deadline::Clock;

  // Called when the reader is made to give way, out of the order by then.
  virtual void OnEvicted() = 0;

  void LeaveIdleOrder() { unlink(); }
  bool InIdleOrder() const { return is_linked(); }

 protected:
  ~IdleReader() = default;

 private:
  friend class IdleOrder;
  Clock::time_point last_byte_;
};

class IdleOrder {
 public:
  // `reader` received a byte, or began to wait for one: it goes to the back.
  void Touch(IdleReader& reader);

  // Evicts the reader idle longest, unless even that one received a byte
  // within `flowing`: bytes still flow to every reader. False when none was
  // evicted.
  bool EvictIdlest(std::chrono::milliseconds flowing);

 private:
  boost::intrusive::list<IdleReader,
                         boost::intrusive::base_hook<boost::intrusive::list_base_hook<
                             boost::intrusive::tag<IdleReaderTag>,
                             boost::intrusive::link_mode<boost::intrusive::auto_unlink>>>,
                         boost::intrusive::constant_time_size<false>>
      readers_;
};

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_CONNECTION_DEADLINES_H_
