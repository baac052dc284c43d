/*
 * Moves device writes onto one thread, fed by a mutex-guarded queue. Submit and Post append a
 * report and signal the event; Run takes the front one, writes it with the mutex released, tells
 * the callback and then finishes the Write, which wakes whoever is in Await. Each Write is shared
 * by the queue and its callers, so it outlives a caller that gives up.
 */
#include "signing/tablet/report_writer.h"

#include <algorithm>
#include <cerrno>

namespace qz::tablet {

class ReportWriter::Write {
 public:
  Write(ReportKind kind, std::vector<uint8_t> report, int timeout_ms, bool waited)
      : kind(kind), report(std::move(report)), timeout_ms(timeout_ms), waited(waited) {}

  // Called once, by the writer thread (or its destructor).
  void Finish(bool was_taken, int write_error) {
    taken = was_taken;
    error = write_error;
    done.Set();  // publishes both
  }

  const ReportKind kind;
  const std::vector<uint8_t> report;
  const int timeout_ms;
  const bool waited;
  base::ManualResetEvent done;
  bool taken = false;  // read once `done` is set
  int error = 0;
};

ReportWriter::ReportWriter(hid::HidDevice& device, Done done) : device_(device), done_(std::move(done)) {
  // Started in the body, once the members that Run uses have been built.
  thread_ = std::thread(&ReportWriter::Run, this);
}

ReportWriter::~ReportWriter() {
  Stop();
  thread_.join();
}

void ReportWriter::Stop() {
  std::deque<Handle> dropped;
  {
    base::MutexLock hold(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  work_.Set();
  // Finished outside the mutex; the swap has already made these unreachable for Run, so none is
  // finished twice.
  for (const Handle& write : dropped) write->Finish(false, ECANCELED);
}

ReportWriter::Handle ReportWriter::Submit(ReportKind kind, std::vector<uint8_t> report, int timeout_ms) {
  Handle handle;
  {
    base::MutexLock hold(mutex_);
    // The same report last in the queue, not yet started: written once, it
    // comes after everything both callers handed over before.
    if (!queue_.empty()) {
      const Handle& last = queue_.back();
      // Only the last entry may be shared: with A, B queued, a new A is queued again, since
      // joining the first would put it ahead of B. The shared write keeps the first caller's
      // timeout.
      if (last->waited && last->kind == kind && last->report == report) return last;
    }
    if (stopping_ || queue_.size() >= kMaxQueued) {
      auto refused = std::make_shared<Write>(kind, std::move(report), timeout_ms, true);
      refused->Finish(false, stopping_ ? ECANCELED : EAGAIN);
      return refused;
    }
    queue_.push_back(std::make_shared<Write>(kind, std::move(report), timeout_ms, true));
    handle = queue_.back();
  }
  work_.Set();
  return handle;
}

bool ReportWriter::Post(ReportKind kind, std::vector<uint8_t> report, int timeout_ms) {
  {
    base::MutexLock hold(mutex_);
    if (stopping_) return false;
    // Unlike Submit, this looks through the whole queue, but only at reports that no one waits
    // for.
    const bool already = std::any_of(queue_.begin(), queue_.end(), [&](const Handle& queued) {
      return !queued->waited && queued->kind == kind && queued->report == report;
    });
    if (already) return false;
    queue_.push_back(std::make_shared<Write>(kind, std::move(report), timeout_ms, false));
  }
  work_.Set();
  return true;
}

bool ReportWriter::Await(const Handle& write, int64_t wait_ms, int* error) {
  if (!write->done.Wait(wait_ms)) {
    *error = ETIMEDOUT;
    return false;
  }
  *error = write->error;
  return write->taken;
}

void ReportWriter::Run() {
  for (;;) {
    Handle write;
    {
      base::MutexLock hold(mutex_);
      if (stopping_) return;
      if (!queue_.empty()) {
        write = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (!write) {
      // The queue is checked again after each wake, because several signals may merge into one;
      // waiting happens only once it was seen empty.
      work_.Wait();
      continue;
    }
    // Cleared so that a failure which sets no errno is reported as EIO and not as some earlier
    // call's error.
    errno = 0;
    const bool taken = write->kind == ReportKind::kFeature ? device_.SendFeatureReport(write->report)
                                                           : device_.WriteOutputReport(write->report, write->timeout_ms);
    const int error = taken ? 0 : (errno != 0 ? errno : EIO);
    if (done_) done_(write->kind, write->report, write->waited, taken, error);
    write->Finish(taken, error);
  }
}

}  // namespace qz::tablet
