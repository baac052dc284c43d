#include "signing/http/connection_deadlines.h"

#include <boost/system/error_code.hpp>

namespace qz::http {

ConnectionDeadlines::ConnectionDeadlines(boost::asio::io_context& io,
                                         const std::array<std::chrono::milliseconds, kDurations>& durations)
    : durations_(durations), timer_(io) {}

void ConnectionDeadlines::Set(Deadline& deadline, size_t which) {
  deadline.unlink();
  deadline.expiry_ = Deadline::Clock::now() + durations_[which];
  lists_[which].push_back(deadline);
  if (!waiting_ || deadline.expiry_ < timer_.expiry()) WaitFor(deadline.expiry_);
}

// The timer may be waiting for the deadline passed here; it then wakes to
// find nothing due and waits for the next one.
bool ConnectionDeadlines::PassEarliest(size_t which) {
  if (lists_[which].empty()) return false;
  Deadline& passed = lists_[which].front();
  passed.unlink();
  passed.OnDeadlinePassed();
  return true;
}

// Moving the expiry cancels a pending wait, whose handler then finds the
// timer waiting again; a wait that completed meanwhile finds the expiry moved.
void ConnectionDeadlines::WaitFor(Deadline::Clock::time_point expiry) {
  waiting_ = true;
  timer_.expires_at(expiry);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    if (timer_.expiry() > Deadline::Clock::now()) return;
    OnTimer();
  });
}

void ConnectionDeadlines::OnTimer() {
  const auto now = Deadline::Clock::now();
  for (auto& list : lists_) {
    while (!list.empty() && list.front().expiry_ <= now) {
      Deadline& passed = list.front();
      passed.unlink();
      passed.OnDeadlinePassed();
    }
  }
  if (Deadline* next = Earliest()) return WaitFor(next->expiry_);
  waiting_ = false;
}

Deadline* ConnectionDeadlines::Earliest() {
  Deadline* earliest = nullptr;
  for (auto& list : lists_) {
    if (!list.empty() && (!earliest || list.front().expiry_ < earliest->expiry_)) earliest = &list.front();
  }
  return earliest;
}

void IdleOrder::Touch(IdleReader& reader) {
  reader.unlink();
  reader.last_byte_ = IdleReader::Clock::now();
  readers_.push_back(reader);
}

bool IdleOrder::EvictIdlest(std::chrono::milliseconds flowing) {
  if (readers_.empty()) return false;
  IdleReader& idlest = readers_.front();
  if (IdleReader::Clock::now() - idlest.last_byte_ < flowing) return false;
  idlest.unlink();
  idlest.OnEvicted();
  return true;
}

}  // namespace qz::http
