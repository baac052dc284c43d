#include "signing/tablet/presence_scan.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qz::tablet {
namespace {

namespace fs = std::filesystem;

class PresenceScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("usb_devices_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void AddDevice(const std::string& name, const std::string& vendor, const std::string& product) {
    fs::create_directories(root_ / name);
    std::ofstream(root_ / name / "idVendor") << vendor;
    std::ofstream(root_ / name / "idProduct") << product;
  }

  bool Scan() {
    ids_ = AttachedUsbIds();
    return ScanUsbDevices(root_, &ids_, &devices_);
  }

  fs::path root_;
  AttachedUsbIds ids_;
  size_t devices_ = 0;  // walked by the last Scan
};

TEST_F(PresenceScanTest, EmptyOrMissingTreeFindsNothing) {
  EXPECT_FALSE(Scan());
  EXPECT_FALSE(ScanUsbDevices(root_ / "absent", &ids_));
}

TEST_F(PresenceScanTest, EachSupportedModelBehindNestedHubsIsFound) {
  for (const char* product : {"5a31", "5a32", "5b07", "5b14", "5c20"}) {
    fs::remove_all(root_);
    AddDevice("usb1", "1d6b\n", "0002\n");
    AddDevice("1-1", "05e3\n", "0610\n");
    AddDevice("1-1.4", "05e3\n", "0610\n");
    AddDevice("1-1.4.2", "2f9e\n", std::string(product) + "\n");
    AddDevice("1-1.4.2:1.0", "", "");  // interfaces carry no ids
    EXPECT_TRUE(Scan()) << product;
  }
}

TEST_F(PresenceScanTest, OtherProductsOfTheVendorDoNotCount) {
  AddDevice("1-1", "2f9e\n", "5a30\n");
  AddDevice("1-2", "2f9f\n", "5a31\n");
  EXPECT_FALSE(Scan());
  EXPECT_EQ(ids_.size(), 2u);
}

TEST_F(PresenceScanTest, DuplicatesAreRecordedOnce) {
  AddDevice("1-1", "2F9E\n", "5B14\n");
  AddDevice("2-1", "2f9e\n", "5b14\n");
  AddDevice("3-1", "046d\n", "c077\n");
  EXPECT_TRUE(Scan());
  EXPECT_EQ(ids_.size(), 2u);
  EXPECT_TRUE(ids_.Contains(0x2F9E, 0x5B14));
}

TEST_F(PresenceScanTest, MalformedIdFilesSkipTheDevice) {
  AddDevice("1-1", "2f9e", "5b14");       // no newline: still four hex digits
  AddDevice("1-2", "2f9e\n", "5b1\n");    // too short
  AddDevice("1-3", "2f9e\n", "5b144\n");  // too long
  AddDevice("1-4", "xyz!\n", "5b14\n");
  AddDevice("1-5", "0000\n", "5b14\n");   // vendor 0: no device
  EXPECT_TRUE(Scan());
  EXPECT_EQ(ids_.size(), 1u);
  EXPECT_EQ(devices_, 1u);
  fs::remove_all(root_ / "1-1");
  EXPECT_FALSE(Scan());
}

TEST_F(PresenceScanTest, MoreThan32DevicesStillFindTheTabletWithoutOverflow) {
  for (int i = 0; i < 40; ++i) {
    char product[8];
    std::snprintf(product, sizeof product, "%04x\n", i + 1);
    AddDevice("1-" + std::to_string(10 + i), "1234\n", product);
  }
  AddDevice("9-9", "2f9e\n", "5a32\n");  // sorted after the 40 others
  EXPECT_TRUE(Scan());
  EXPECT_EQ(ids_.size(), AttachedUsbIds::kRoom);
  EXPECT_FALSE(ids_.Contains(0x2F9E, 0x5A32));
  EXPECT_EQ(devices_, 41u);  // every device walked counts, not only those the list has room for
}

// Announcements the tests hand over as the kernel would, through a socket
// (an eventfd stands for it) that hears only what a test pushes.
class FakeUevents final : public hid::UeventSource {
 public:
  FakeUevents() : fd_(::eventfd(0, EFD_CLOEXEC)) {}
  ~FakeUevents() override { ::close(fd_); }
  FakeUevents(const FakeUevents&) = delete;
  FakeUevents& operator=(const FakeUevents&) = delete;

  void Announce(std::string_view action, std::string_view subsystem) {
    using namespace std::string_literals;
    Push(std::string(action) + "@/devices/pci0000:00/usb1/1-1"s + "\0ACTION="s + std::string(action) +
         "\0SUBSYSTEM="s + std::string(subsystem) + "\0SEQNUM=7\0"s);
  }
  void Push(std::string message) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(message));
  }
  void LoseSome() {
    std::lock_guard lock(mutex_);
    lost_ = true;
  }

  int fd() const override { return fd_; }
  bool Drain(const std::function<void(std::string_view)>& on_message) override {
    std::deque<std::string> taken;
    bool lost;
    {
      std::lock_guard lock(mutex_);
      taken.swap(queued_);
      lost = std::exchange(lost_, false);
    }
    for (const std::string& message : taken) on_message(message);
    return !lost;
  }

 private:
  const int fd_;
  std::mutex mutex_;
  std::deque<std::string> queued_;
  bool lost_ = false;
};

class UsbPresenceTest : public PresenceScanTest {
 protected:
  void SetUp() override {
    PresenceScanTest::SetUp();
    auto uevents = std::make_unique<FakeUevents>();
    uevents_ = uevents.get();
    presence_.emplace(root_, std::move(uevents), clock_);
  }

  bool FreshWalk() {
    AttachedUsbIds ids;
    return ScanUsbDevices(root_, &ids);
  }

  base::ManualClock clock_;  // still unless a test moves it
  FakeUevents* uevents_ = nullptr;
  std::optional<UsbPresence> presence_;
};

// Random plugs and unplugs, each announced as the kernel does: after every
// step the kept answer is that of a fresh walk.
TEST_F(UsbPresenceTest, EachAnswerEqualsAFreshWalkAcrossAnnouncedChanges) {
  struct Kind {
    const char* vendor;
    const char* product;
  };
  const Kind kinds[] = {{"2f9e\n", "5a31\n"}, {"2f9e\n", "5c20\n"}, {"2f9e\n", "5a30\n"},
                        {"05e3\n", "0610\n"}, {"046d\n", "c077\n"}, {"2f9e\n", "5b1\n"}};
  std::mt19937 random(18);
  std::vector<std::string> plugged;
  int answers_with_tablet = 0;
  for (int step = 0; step < 300; ++step) {
    const bool unplug = !plugged.empty() && random() % 2 == 0;
    if (unplug) {
      const size_t index = random() % plugged.size();
      fs::remove_all(root_ / plugged[index]);
      plugged.erase(plugged.begin() + static_cast<long>(index));
      uevents_->Announce("remove", "usb");
    } else {
      const Kind& kind = kinds[random() % std::size(kinds)];
      const std::string name = "1-" + std::to_string(step);
      AddDevice(name, kind.vendor, kind.product);
      plugged.push_back(name);
      uevents_->Announce("add", "usb");
    }
    if (random() % 3 == 0) uevents_->Announce("bind", "usb");
    const bool fresh = FreshWalk();
    ASSERT_EQ(presence_->IsAttached(), fresh) << "step " << step;
    ASSERT_EQ(presence_->IsAttached(), fresh) << "step " << step << ", asked again";
    answers_with_tablet += fresh ? 1 : 0;
  }
  EXPECT_GT(answers_with_tablet, 0);
  EXPECT_LT(answers_with_tablet, 300);
}

// Other messages leave the kept answer: the folder is not walked for them.
TEST_F(UsbPresenceTest, OnlyUsbArrivalsAndRemovalsOrLostMessagesWalkAgain) {
  using namespace std::string_literals;
  struct Case {
    std::string message;
    bool walks;
  };
  const Case cases[] = {
      {"add@/devices/x/1-1\0ACTION=add\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s, true},
      {"remove@/devices/x/1-1\0ACTION=remove\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s, true},
      {"add@/devices/x/1-1:1.0\0ACTION=add\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"s, true},
      {"bind@/devices/x/1-1\0ACTION=bind\0SUBSYSTEM=usb\0"s, false},
      {"change@/devices/x/1-1\0ACTION=change\0SUBSYSTEM=usb\0"s, false},
      {"add@/devices/x/hidraw/hidraw3\0ACTION=add\0SUBSYSTEM=hidraw\0"s, false},
      {"libudev\0ACTION=add\0SUBSYSTEM=usb\0"s, false},  // udev's format, not the kernel's
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    ASSERT_FALSE(presence_->IsAttached());
    AddDevice("1-1", "2f9e\n", "5b07\n");
    EXPECT_FALSE(presence_->IsAttached()) << "unannounced";
    uevents_->Push(c.message);
    EXPECT_EQ(presence_->IsAttached(), c.walks) << c.message;
    uevents_->Announce("remove", "usb");
    fs::remove_all(root_ / "1-1");
  }
  ASSERT_FALSE(presence_->IsAttached());
  AddDevice("1-1", "2f9e\n", "5b07\n");
  uevents_->LoseSome();
  EXPECT_TRUE(presence_->IsAttached()) << "after lost messages";
}

// Where announcements never come, a socket that hears nothing (as in a
// network namespace other than the first) or no socket at all, a plug or an
// unplug shows within a second, and within the second the folder is not
// walked again: a change made in it meanwhile stays unseen.
TEST_F(PresenceScanTest, WithoutAnnouncementsTheAnswerLastsOneSecond) {
  class NoSocket final : public hid::UeventSource {
   public:
    int fd() const override { return -1; }
    bool Drain(const std::function<void(std::string_view)>&) override { return false; }
  };
  const std::pair<const char*, std::function<std::unique_ptr<hid::UeventSource>()>> sources[] = {
      {"silent socket", [] { return std::make_unique<FakeUevents>(); }},
      {"no socket", [] { return std::make_unique<NoSocket>(); }},
  };
  for (const auto& [name, make_source] : sources) {
    SCOPED_TRACE(name);
    fs::remove_all(root_ / "1-1");
    base::ManualClock clock(5000);
    UsbPresence presence(root_, make_source(), clock);
    ASSERT_FALSE(presence.IsAttached());  // walked at 5000
    EXPECT_EQ(presence.devices_seen(), 0u);
    clock.AdvanceMs(300);
    AddDevice("1-1", "2f9e\n", "5b14\n");
    for (int64_t ms : {0, 1, 99, 300, 299}) {
      clock.AdvanceMs(ms);
      ASSERT_FALSE(presence.IsAttached()) << "walked again " << clock.NowMs() - 5000 << " ms after the first walk";
    }
    clock.AdvanceMs(1);
    EXPECT_TRUE(presence.IsAttached()) << "a second after the first walk";
    EXPECT_EQ(presence.devices_seen(), 1u);
    fs::remove_all(root_ / "1-1");
    clock.AdvanceMs(999);
    EXPECT_TRUE(presence.IsAttached()) << "walked again within the second";
    clock.AdvanceMs(1);
    EXPECT_FALSE(presence.IsAttached()) << "a second after the second walk";
    clock.AdvanceMs(60000);
    AddDevice("1-1", "2f9e\n", "5b14\n");
    EXPECT_TRUE(presence.IsAttached()) << "first call after a long quiet";
  }
}

// The HTTP thread and the driver's threads ask at once while tablets come
// and go: every answer the changing thread gets after its announcement is
// that of a fresh walk.
TEST_F(UsbPresenceTest, ConcurrentCallersSeeEveryAnnouncedChange) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> askers;
  for (int i = 0; i < 4; ++i) {
    askers.emplace_back([&] {
      while (!stop) presence_->IsAttached();
    });
  }
  for (int round = 0; round < 100; ++round) {
    if (round % 2 == 0) {
      AddDevice("1-2", "2f9e\n", "5a32\n");
      uevents_->Announce("add", "usb");
    } else {
      fs::remove_all(root_ / "1-2");
      uevents_->Announce("remove", "usb");
    }
    ASSERT_EQ(presence_->IsAttached(), round % 2 == 0) << "round " << round;
  }
  stop = true;
  for (auto& t : askers) t.join();
}

}  // namespace
}  // namespace qz::tablet
