// Runs the vtablet program and drives it through the driver's entry points,
// exactly as the signing program does with QZ_VIRTUAL_TABLET set.
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "signing/tablet/supported_tablets.h"
#include "signing/tablet/tablet.h"

// POSIX leaves this declaration to the program. StartPlayer passes it on so that the player
// inherits the test's environment.
extern char** environ;

namespace qz::tablet {
namespace {

namespace fs = std::filesystem;

// One received packet in comparable form; the stream operator lets a failed comparison print its
// values.
struct Expected {
  int32_t x, y, pressure, key;
  friend bool operator==(const Expected&, const Expected&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Expected& e) {
    return os << "{" << e.x << "," << e.y << "," << e.pressure << ",key " << e.key << "}";
  }
};

// Two strokes, then the OK key.
constexpr char kStrokes[] = "1000 1000 300\n1100 1050 320\n1200 1100 340\n\n2000 1500 400\n2100 1500 410\n";

// Must be kept in step with kStrokes. Each stroke yields its points and then a lift at the last
// position with pressure 0, so most models give 3 + 1 + 2 + 1 packets and one for the key, 8 in
// all.
std::vector<Expected> ExpectedPackets(int model) {
  const std::vector<std::vector<Expected>> strokes = {
      {{1000, 1000, 300, 0}, {1100, 1050, 320, 0}, {1200, 1100, 340, 0}},
      {{2000, 1500, 400, 0}, {2100, 1500, 410, 0}}};
  std::vector<Expected> packets;
  for (size_t s = 0; s < strokes.size(); ++s) {
    for (size_t i = 0; i < strokes[s].size(); ++i) {
      Expected point = strokes[s][i];
      // Model 1 reports no pressure on the first contact after a lift.
      if (model == 1 && s > 0 && i == 0) point.pressure = 0;
      packets.push_back(point);
    }
    packets.push_back({strokes[s].back().x, strokes[s].back().y, 0, 0});
  }
  // The simulator has no key reports for model 4, which therefore ends at 7 packets.
  if (model != 4) packets.push_back({0, 0, 0, kPadKeyOk});
  return packets;
}

// Ends the player if the test stops early; otherwise waits for its exit.
class PlayerGuard {
 public:
  explicit PlayerGuard(pid_t pid) : pid_(pid) {}
  ~PlayerGuard() {
    // Wait sets pid_ to -1, so a player already waited for is not signalled again. The check also
    // matters because kill with -1 would reach every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Wait();
    }
  }
  // The exit code, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    const pid_t waited = waitpid(pid_, &status, 0);
    pid_ = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_;
};

class VirtualTabletEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    dir_ = fs::path(::testing::TempDir()) / ("vtablet_e2e_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "state");
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    std::ofstream(dir_ / "strokes.txt") << kStrokes;
  }
  void TearDown() override {
    // The variable belongs to the whole process and would otherwise carry over into later tests.
    unsetenv(kVirtualTabletVariableName);
    fs::remove_all(dir_);
  }

  pid_t StartPlayer(const std::string& setting) {
    const std::string strokes = (dir_ / "strokes.txt").string();
    std::vector<std::string> args = {QZ_VTABLET_PATH, "--strokes", strokes, "--key", "ok", "--rate", "1000",
                                     "--once", setting};
    std::vector<char*> argv;
    // These pointers lead into args, which must not grow or go away before posix_spawn returns.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // If spawning fails, pid may still be -1, which the caller has to check before using it.
    EXPECT_EQ(posix_spawn(&pid, QZ_VTABLET_PATH, nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }

  // Polls every 5 ms for up to 10 seconds. The condition is called repeatedly and may do work of
  // its own, such as collecting packets.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  static constexpr const char* kVirtualTabletVariableName = "QZ_VIRTUAL_TABLET";
  fs::path dir_;
};

TEST_F(VirtualTabletEndToEndTest, EveryModelOpensTakesCommandsAndDeliversStrokes) {
  for (const SupportedTablet& model : kSupportedTablets) {
    SCOPED_TRACE(model.model);
    char setting[256];
    std::snprintf(setting, sizeof setting, "%04X:%s", model.product_id, (dir_ / "pad.sock").c_str());
    setenv(kVirtualTabletVariableName, setting, 1);
    // The player is not running yet: the setting alone makes the tablet count as attached.
    EXPECT_EQ(Tablet_IsAttached(), 1);
    EXPECT_EQ(Tablet_IsAbsent(), 0);

    const pid_t player = StartPlayer(setting);
    ASSERT_GT(player, 0);
    PlayerGuard guard(player);
    // Opening too early would find no device, so the player must have created its socket first.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "pad.sock"); }));

    tagTabletInfo info{};
    int message_id = 0;
    ASSERT_EQ(Tablet_Open(&info, &message_id, nullptr), kTabletOk);
    EXPECT_EQ(info.product_id, model.product_id);
    EXPECT_EQ(info.max_x, model.max_x);

    const std::vector<Expected> expected = ExpectedPackets(model.model);
    std::vector<Expected> received;
    // One call may return just part of the packets, so they add up over the polls. Stopping at "at
    // least" the expected number leaves any surplus from the last call in received, where the
    // comparison below catches it.
    ASSERT_TRUE(WaitFor([&] {
      tagPenPacket packets[128];
      const int count = Tablet_GetPoints(128, packets);
      for (int i = 0; i < count; ++i) {
        received.push_back({packets[i].x, packets[i].y, packets[i].pressure, packets[i].key});
      }
      return received.size() >= expected.size();
    })) << received.size() << " packets";
    EXPECT_EQ(received, expected);

    Tablet_ShowText(10, 10, "\xC7\xEB\xC7\xA9\xC3\xFB");
    EXPECT_EQ(Tablet_ClearScreen(), kTabletOk);
    EXPECT_EQ(Tablet_ClearForFinger(), kTabletOk);
    EXPECT_EQ(Tablet_StartSign(), kTabletOk);
    // Close comes before the wait for the player, which with --once leaves its loop after serving
    // one connection. Its exit code is 0 when ServeOne succeeded and 1 when it failed.
    EXPECT_EQ(Tablet_Close(nullptr), kTabletOk);

    EXPECT_EQ(guard.Wait(), 0);
  }
}

// With the variable set but no socket at the path, opening must report a missing device, and so
// must closing what was never opened.
TEST_F(VirtualTabletEndToEndTest, NoPlayerMeansNoDevice) {
  setenv(kVirtualTabletVariableName, ("5B14:" + (dir_ / "absent.sock").string()).c_str(), 1);
  tagTabletInfo info{};
  int message_id = 0;
  EXPECT_EQ(Tablet_Open(&info, &message_id, nullptr), kTabletNoDevice);
  EXPECT_EQ(Tablet_Close(nullptr), kTabletNoDevice);
}

}  // namespace
}  // namespace qz::tablet
