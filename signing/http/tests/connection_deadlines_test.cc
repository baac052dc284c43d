#include "signing/http/connection_deadlines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::http {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr size_t kLong = 0, kShort = 1;

// Records the order in which deadlines pass, and when.
class Recorded final : public Deadline {
 public:
  Recorded(std::string name, std::vector<std::string>& passed) : name_(std::move(name)), passed_(passed) {}
  void OnDeadlinePassed() override {
    passed_.push_back(name_);
    when_ = Clock::now();
  }
  Clock::time_point when() const { return when_; }

 private:
  std::string name_;
  std::vector<std::string>& passed_;
  Clock::time_point when_{};
};

class ConnectionDeadlinesTest : public ::testing::Test {
 protected:
  boost::asio::io_context io_;
  ConnectionDeadlines deadlines_{io_, {400ms, 60ms}};
  std::vector<std::string> passed_;
};

TEST_F(ConnectionDeadlinesTest, AShorterDeadlineSetLaterPassesFirst) {
  Recorded idle("idle", passed_), draining("draining", passed_);
  const auto start = Deadline::Clock::now();
  deadlines_.Set(idle, kLong);
  deadlines_.Set(draining, kShort);
  io_.run();  // returns once no deadline is left: no wait outlives them
  EXPECT_THAT(passed_, ElementsAre("draining", "idle"));
  EXPECT_GE(draining.when() - start, 60ms);
  EXPECT_GE(idle.when() - start, 400ms);
}

TEST_F(ConnectionDeadlinesTest, SettingAgainMovesTheDeadline) {
  Recorded moved("moved", passed_), kept("kept", passed_);
  deadlines_.Set(moved, kShort);
  deadlines_.Set(kept, kShort);
  deadlines_.Set(moved, kLong);
  io_.run();
  EXPECT_THAT(passed_, ElementsAre("kept", "moved"));
}

TEST_F(ConnectionDeadlinesTest, ClearedOrDestroyedDeadlinesNeverPass) {
  Recorded cleared("cleared", passed_), last("last", passed_);
  deadlines_.Set(cleared, kShort);
  {
    Recorded destroyed("destroyed", passed_);
    deadlines_.Set(destroyed, kShort);
  }
  deadlines_.Set(last, kLong);
  cleared.Clear();
  io_.run();
  EXPECT_THAT(passed_, ElementsAre("last"));
}

TEST_F(ConnectionDeadlinesTest, DeadlinesSetAfterOthersPassedStillPass) {
  Recorded first("first", passed_), second("second", passed_), third("third", passed_);
  deadlines_.Set(first, kShort);
  io_.run();
  deadlines_.Set(second, kLong);
  deadlines_.Set(third, kShort);
  io_.restart();
  io_.run();
  EXPECT_THAT(passed_, ElementsAre("first", "third", "second"));
}

TEST_F(ConnectionDeadlinesTest, TheEarliestOfAKindCanBeMadeToPassAtOnce) {
  Recorded older("older", passed_), newer("newer", passed_), other("other", passed_);
  deadlines_.Set(older, kLong);
  deadlines_.Set(newer, kLong);
  deadlines_.Set(other, kShort);
  EXPECT_TRUE(deadlines_.PassEarliest(kLong));
  EXPECT_THAT(passed_, ElementsAre("older"));
  io_.run();
  EXPECT_THAT(passed_, ElementsAre("older", "other", "newer"));
  EXPECT_FALSE(deadlines_.PassEarliest(kLong));
}

// Records the readers made to give way.
class Reader final : public RequestReader {
 public:
  Reader(std::string name, std::vector<std::string>& evicted) : name_(std::move(name)), evicted_(evicted) {}
  void OnEvicted() override { evicted_.push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>& evicted_;
};

// A grace of 100 ms, then 256 bytes a second on average since the accept.
// Which readers give way, and in which order: an upload of 100 KB that then
// pauses for 2 s never; a connection that sends nothing once its grace has
// passed; a body trickled a byte every 30 ms after 45 bytes at once, once its
// average is below the pace, though its last byte is the latest, and before a
// connection that sent nothing but fell behind later.
TEST(PaceOrderTest, TheReaderThatFellBehindFirstGivesWayAndAnUploadThatPausesNever) {
  using Clock = PaceOrder::Clock;
  PaceOrder order(100ms, 256);
  std::vector<std::string> evicted;
  Reader upload("upload", evicted), silent("silent", evicted), trickle("trickle", evicted), late("late", evicted);
  const Clock::time_point t0 = Clock::now();
  order.Update(silent, t0, 0);
  order.Update(trickle, t0, 45);
  order.Update(upload, t0 + 1ms, 600);
  order.Update(upload, t0 + 1ms, 100 * 1024);
  EXPECT_FALSE(order.EvictSlowest(t0 + 90ms));  // within the grace
  order.Update(trickle, t0, 45 + 5);
  EXPECT_TRUE(order.EvictSlowest(t0 + 150ms));
  EXPECT_FALSE(order.EvictSlowest(t0 + 150ms));  // the trickle is ahead of the pace until 195 ms
  order.Update(late, t0 + 1900ms, 0);
  order.Update(trickle, t0, 45 + 69);
  EXPECT_TRUE(order.EvictSlowest(t0 + 2100ms));
  EXPECT_TRUE(order.EvictSlowest(t0 + 2100ms));
  EXPECT_FALSE(order.EvictSlowest(t0 + 2100ms));
  EXPECT_THAT(evicted, ElementsAre("silent", "trickle", "late"));
  EXPECT_TRUE(upload.InPaceOrder());
  upload.LeavePaceOrder();
  EXPECT_FALSE(order.EvictSlowest(t0 + 10h));
}

}  // namespace
}  // namespace qz::http
