/*
 * Serves all deadlines from one timer and sorts reading connections by when they fall behind. Set
 * appends to a list and moves the timer only for an earlier expiry; OnTimer passes what is due and
 * waits for the next. PaceOrder has no timer: lateness is judged when EvictSlowest is called.
 */
#include "signing/http/connection_deadlines.h"

#include <algorithm>
#include <boost/system/error_code.hpp>

namespace qz::http {

ConnectionDeadlines::ConnectionDeadlines(boost::asio::io_context& io,
                                         const std::array<std::chrono::milliseconds, kDurations>& durations)
    : durations_(durations), timer_(io) {}

void ConnectionDeadlines::Set(Deadline& deadline, size_t which) {
  // A linked hook must not be inserted again; on an unlinked one this does nothing.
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
  // Unlinked before the callback, which may then set the deadline again or destroy its owner; it
  // is not touched afterwards.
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
    // The front is read afresh each time, since a callback may change the lists.
    while (!list.empty() && list.front().expiry_ <= now) {
      Deadline& passed = list.front();
      passed.unlink();
      passed.OnDeadlinePassed();
    }
  }
  // During the callbacks waiting_ is still true and the timer's expiry is past, so a Set made
  // there starts no wait; this line does.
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

// At least 1, as Update divides by it.
PaceOrder::PaceOrder(std::chrono::milliseconds grace, size_t slowest_sender)
    : grace_(grace), slowest_sender_(std::max<size_t>(slowest_sender, 1)) {}

void PaceOrder::Update(RequestReader& reader, Clock::time_point accepted, uint64_t bytes) {
  // The sort key may change only while the reader is out of the set.
  reader.unlink();
  const auto credit = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(slowest_sender_)));
  // With a grace of 5 s and 200 bytes a second, 3000 bytes last 15 s from the accept; 400 bytes
  // would last 2 s, so the grace applies.
  reader.behind_ = accepted + std::max(grace_, credit);
  readers_.insert(reader);
}

bool PaceOrder::EvictSlowest(Clock::time_point now) {
  if (readers_.empty()) return false;
  // The front has the earliest time, so if it is not behind, no reader is.
  RequestReader& slowest = *readers_.begin();
  if (slowest.behind_ > now) return false;
  slowest.unlink();
  slowest.OnEvicted();
  return true;
}

}  // namespace qz::http
