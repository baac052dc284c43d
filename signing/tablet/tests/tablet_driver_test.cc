#include "signing/tablet/tablet_driver.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/trace.h"
#include "signing/tablet/supported_tablets.h"
#include "platform/hid/virtual_hid.h"
#include "signing/tablet/tests/fake_hid.h"
#include "signing/tablet/virtual_tablet_setting.h"

namespace qz::tablet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Sent = std::pair<char, Bytes>;

Bytes PadReply(uint8_t code, uint8_t status) {
  Bytes reply(64, 0);
  reply[0] = 0x01;
  reply[1] = code;
  reply[2] = status;
  return reply;
}

// Answers every command the way the model acknowledges it.
std::vector<Bytes> Acknowledge(int model, char kind, const Bytes& report) {
  switch (model) {
    case 1:
      if (kind == 'F' && report.size() == 3 && report[1] != 0xFF) {
        return {{0x02, 0x55, 0x05, report[1], 0x70, 0xFF, 0xFF, 0xFF}};
      }
      break;
    case 2:
    case 3:
      if (kind == 'F' && report[6] == 0xFF) break;  // a key echo is not answered
      if (kind == 'F' && report[1] == 0x03) return {{0x02, 0x03, report[2], 0, 0, 0, 0, 0}};
      if (kind == 'F' && report[1] == 0x04) return {{0x02, 0x04, 0x00, 0, 0, 0, 0, 0x06}};
      break;
    case 5:
      if (kind == 'O' && (report[1] == 0x0C || report[1] == 0x09)) return {PadReply(report[1], 0)};
      break;
    default:
      break;
  }
  return {};
}

struct ModelScript {
  int model;
  char kind;
  Bytes enter;
  Bytes clear;
  Bytes leave;
};

std::vector<ModelScript> CommandedModels() {
  Bytes pad_enter = CommandReport(5, Command::kEnterSignMode);
  Bytes pad_leave(64, 0);
  pad_leave[0] = 0x01;
  pad_leave[1] = 0x09;
  return {
      {1, 'F', {0x05, 0x11, 0x70}, {0x05, 0x33, 0x70}, {0x05, 0x22, 0x70}},
      {2, 'F', {5, 3, 0, 0, 0, 0, 0, 8}, {5, 3, 0x21, 0, 0, 0, 0, 0x29}, {5, 4, 0, 0, 0, 0, 0, 9}},
      {3, 'F', {5, 3, 0, 0, 0, 0, 0, 8}, {5, 3, 0x21, 0, 0, 0, 0, 0x29}, {5, 4, 0, 0, 0, 0, 0, 9}},
      {5, 'O', pad_enter, pad_enter, pad_leave},
  };
}

class TabletDriverTest : public ::testing::Test {
 protected:
  TabletDriverTest() : sleeper_(&clock_) {}

  void SetUp() override {
    log_path_ = std::filesystem::path(::testing::TempDir()) / ("tablet_driver_log_" + std::to_string(getpid()));
    std::filesystem::remove(log_path_);
    log_ = std::make_unique<DriverLog>(log_path_, clock_);
  }
  void TearDown() override {
    driver_.reset();
    std::filesystem::remove(log_path_);
  }

  static std::shared_ptr<FakeTablet> Tablet(int model) {
    auto tablet = std::make_shared<FakeTablet>(TabletAttributes(*TabletForModel(model)));
    tablet->SetResponder([model](char kind, const Bytes& report) { return Acknowledge(model, kind, report); });
    return tablet;
  }

  TabletDriver& MakeDriver(int ack_wait_ms = 300) {
    TabletDriverOptions options;
    options.backend_factory = [this]() -> std::unique_ptr<hid::HidBackend> {
      ++searches_;
      return std::make_unique<FakeBackend>(present_, first_node_);
    };
    options.clock = &clock_;
    options.sleeper = &sleeper_;
    options.log = log_.get();
    options.timings.ack_wait_ms = ack_wait_ms;
    options.timings.refused_resend_wait_ms = 300;
    options.timings.model3_ack_wait_ms = 60;
    options.timings.stalled_ack_wait_ms = 20;
    options.timings.pad_write_wait_ms = write_wait_ms_;
    driver_ = std::make_unique<TabletDriver>(options);
    return *driver_;
  }

  // A driver over `tablet` alone, opened.
  TabletDriver& OpenDriver(std::shared_ptr<FakeTablet> tablet, int ack_wait_ms = 300) {
    present_ = {std::move(tablet)};
    TabletDriver& driver = MakeDriver(ack_wait_ms);
    tagTabletInfo info{};
    int message_id = 0;
    EXPECT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
    return driver;
  }

  // Polls (bounded) until the log holds `text`.
  bool WaitForLog(const std::string& text) const {
    for (int i = 0; i < 2000; ++i) {
      if (LogText().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::string LogText() const {
    std::ifstream file(log_path_, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  base::ManualClock clock_;
  base::ManualSleeper sleeper_;
  std::filesystem::path log_path_;
  std::unique_ptr<DriverLog> log_;
  std::vector<std::shared_ptr<FakeTablet>> present_;
  int first_node_ = 0;  // the hidraw number of present_'s first tablet
  int searches_ = 0;
  int write_wait_ms_ = 3000;
  std::unique_ptr<TabletDriver> driver_;
};

TEST_F(TabletDriverTest, OpensTheFirstSupportedInterfaceAndSkipsTheRest) {
  hid::HidAttributes mouse = TabletAttributes(*TabletForModel(1));
  mouse.usage_page = 1;
  mouse.usage = 2;
  auto mouse_tablet = std::make_shared<FakeTablet>(mouse);
  hid::HidAttributes other = TabletAttributes(*TabletForModel(2));
  other.input_report_length = 9;  // right ids, wrong report length
  auto other_tablet = std::make_shared<FakeTablet>(other);
  auto tablet = Tablet(1);
  present_ = {nullptr, mouse_tablet, other_tablet, tablet};
  TabletDriver& driver = MakeDriver();

  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  EXPECT_TRUE(mouse_tablet->closed());
  EXPECT_TRUE(other_tablet->closed());
  EXPECT_FALSE(tablet->closed());
  EXPECT_EQ(info.vendor_id, 0x2F9E);
  EXPECT_EQ(info.product_id, 0x5A31);
  EXPECT_EQ(info.max_x, 6144);
  EXPECT_EQ(info.max_y, 3072);
  EXPECT_EQ(info.pressure_levels, 1024);
  EXPECT_EQ(info.reserved, 0);
  EXPECT_EQ(message_id, kPenMessageId);
  EXPECT_THAT(sleeper_.sleeps(), ElementsAre(200, 300, 200));
  // The unopenable interface of a model 1 product is logged.
  EXPECT_THAT(LogText(), HasSubstr("Failed to open device, error is 0xd\r\n"));
}

TEST_F(TabletDriverTest, EveryCommandSendsTheModelsBytesAndIsAcknowledged) {
  for (const ModelScript& script : CommandedModels()) {
    SCOPED_TRACE(script.model);
    auto tablet = Tablet(script.model);
    present_ = {tablet};
    TabletDriver& driver = MakeDriver();
    tagTabletInfo info{};
    int message_id = 0;
    ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
    EXPECT_EQ(info.product_id, TabletForModel(script.model)->product_id);
    EXPECT_EQ(driver.ClearScreen(), kTabletOk);
    EXPECT_EQ(driver.ClearForFinger(), kTabletOk);
    EXPECT_EQ(driver.StartSign(), kTabletOk);
    EXPECT_EQ(driver.FingerMode(), kTabletOk);
    EXPECT_EQ(driver.Close(nullptr), kTabletOk);
    EXPECT_TRUE(tablet->closed());
    EXPECT_FALSE(driver.device_open());

    std::vector<Sent> expected = {{script.kind, script.enter}, {script.kind, script.clear},
                                  {script.kind, script.leave}, {script.kind, script.enter}};
    if (script.model == 1) expected.push_back({'F', {0x05, 0xFF, 0x70}});
    expected.push_back({script.kind, script.leave});
    EXPECT_EQ(tablet->sent(), expected);
    EXPECT_THAT(LogText(), HasSubstr("Close***********\r\n"));
    EXPECT_THAT(LogText(), ::testing::Not(HasSubstr("Failed")));
  }
}

TEST_F(TabletDriverTest, MissingAcknowledgementGivesFourAndKeepsTheTabletOpen) {
  for (int model : {1, 2, 5}) {
    SCOPED_TRACE(model);
    auto tablet = Tablet(model);
    tablet->SetResponder(nullptr);
    present_ = {tablet};
    TabletDriver& driver = MakeDriver();
    tagTabletInfo info{};
    int message_id = 0;
    EXPECT_EQ(driver.Open(&info, &message_id, nullptr), kTabletNoAcknowledgement);
    EXPECT_THAT(LogText(), HasSubstr("Failed to ATOP, error is 0x102\r\n"));
    EXPECT_EQ(driver.open_failure().kind, OpenFailure::Kind::kNoAnswer);
    EXPECT_EQ(driver.open_failure().text, "no answer to the sign mode command (0x102)");
    EXPECT_EQ(driver.Close(nullptr), kTabletNoAcknowledgement);
    EXPECT_THAT(LogText(), HasSubstr("Failed to PTOA, error is 0x102\r\n"));
    EXPECT_TRUE(driver.device_open());
    EXPECT_FALSE(tablet->closed());
    if (model != 5) {
      EXPECT_EQ(driver.ClearScreen(), kTabletNoAcknowledgement);
      EXPECT_EQ(driver.StartSign(), kTabletNoAcknowledgement);
      EXPECT_EQ(driver.ClearForFinger(), kTabletNoAcknowledgement);
      EXPECT_THAT(LogText(), HasSubstr("Failed to Clear Device Screen, error is 0x102\r\n"));
    }
    std::filesystem::remove(log_path_);
  }
}

TEST_F(TabletDriverTest, Model3OpensAfterThreeUnansweredTries) {
  auto tablet = Tablet(3);
  tablet->SetResponder(nullptr);
  present_ = {tablet};
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  EXPECT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  const Bytes enter = {5, 3, 0, 0, 0, 0, 0, 8};
  EXPECT_THAT(tablet->sent(), ElementsAre(Sent{'F', enter}, Sent{'F', enter}, Sent{'F', enter}));
}

TEST_F(TabletDriverTest, Model4TakesNoCommands) {
  auto tablet = Tablet(4);
  present_ = {tablet};
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  EXPECT_EQ(info.max_x, 32739);
  EXPECT_EQ(driver.ClearScreen(), kTabletOk);
  EXPECT_EQ(driver.StartSign(), kTabletOk);
  EXPECT_EQ(driver.ClearForFinger(), kTabletOk);
  driver.ShowText(1, 2, "text");
  EXPECT_EQ(driver.Close(nullptr), kTabletOk);
  EXPECT_TRUE(tablet->sent().empty());
  EXPECT_THAT(sleeper_.sleeps(), ElementsAre(200, 300, 50));
}

TEST_F(TabletDriverTest, AnEarlierAcknowledgementCannotSatisfyTheNextCommand) {
  auto tablet = Tablet(1);
  present_ = {tablet};
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  tablet->SetResponder(nullptr);
  tablet->Push({0x02, 0x55, 0x05, 0x33, 0x70, 0xFF, 0xFF, 0xFF});  // a stray acknowledgement
  ASSERT_TRUE(tablet->WaitUntilIdle());
  EXPECT_EQ(driver.ClearScreen(), kTabletNoAcknowledgement);
}

TEST_F(TabletDriverTest, TheDisplayPadResendsTheCommandItRefused) {
  auto tablet = Tablet(5);
  present_ = {tablet};
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  tablet->ClearSent();

  int leaves = 0;
  tablet->SetResponder([&leaves](char, const Bytes& report) -> std::vector<Bytes> {
    if (report[1] != 0x09) return {};
    return {PadReply(0x09, ++leaves == 1 ? 1 : 0)};  // refuse the first leave only
  });
  EXPECT_EQ(driver.Close(nullptr), kTabletOk);
  const Bytes leave = CommandReport(5, Command::kLeaveSignMode);
  EXPECT_THAT(tablet->sent(), ElementsAre(Sent{'O', leave}, Sent{'O', leave}));
}

TEST_F(TabletDriverTest, ARefusalThatIsNeverAcknowledgedFails) {
  auto tablet = Tablet(5);
  tablet->SetResponder([](char, const Bytes& report) -> std::vector<Bytes> {
    if (report[1] == 0x0C) return {PadReply(0x0C, 1)};
    return {};
  });
  present_ = {tablet};
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  EXPECT_EQ(driver.Open(&info, &message_id, nullptr), kTabletNoAcknowledgement);
  EXPECT_EQ(tablet->sent().size(), 2u);
}

TEST_F(TabletDriverTest, WithoutATabletEntryPointsReportNoDevice) {
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  EXPECT_EQ(driver.Open(&info, &message_id, nullptr), kTabletNoDevice);
  EXPECT_EQ(LogText(), "1970/1/1-0/0/0/0:Failed to open device\r\n");
  EXPECT_EQ(driver.open_failure().kind, OpenFailure::Kind::kNotFound);
  EXPECT_EQ(driver.open_failure().text, "no supported tablet among 0 HID interfaces");
  EXPECT_EQ(driver.Close(nullptr), kTabletNoDevice);
  EXPECT_EQ(driver.ClearScreen(), kTabletNoDevice);
  tagPenPacket packets[4];
  const size_t sleeps_before = sleeper_.sleeps().size();
  EXPECT_EQ(driver.GetPoints(4, packets), 0);
  EXPECT_THAT(sleeper_.sleeps(), ::testing::SizeIs(sleeps_before + 1));  // a pause, as on an empty ring
  EXPECT_EQ(sleeper_.sleeps().back(), 100);
  driver.ShowText(0, 0, "x");
  EXPECT_EQ(driver.FingerMode(), kTabletOk);
}

// The hidraw node of a tablet the user may not open: the log says why, and
// for a denied access, which rule of the install grants it.
TEST_F(TabletDriverTest, ATabletThatCannotBeOpenedIsLoggedWithItsErrorAndTheRuleThatGrantsAccess) {
  present_ = {nullptr};  // an interface of a supported tablet, access denied
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  EXPECT_EQ(driver.Open(&info, &message_id, nullptr), kTabletNoDevice);
  EXPECT_THAT(LogText(), ::testing::EndsWith(
                             ":Failed to open device, error is 0xd\r\n"
                             "1970/1/1-0/0/0/0:No access to the tablet's hidraw node: the udev rule 70-qztablet.rules "
                             "(lib/udev/rules.d of the install) gives it to the user at the seat; install it, then run "
                             "udevadm trigger or plug the tablet in again\r\n"));
  // The program's log gets the reason from here.
  EXPECT_EQ(driver.open_failure().kind, OpenFailure::Kind::kNotOpened);
  EXPECT_THAT(driver.open_failure().text, ::testing::StartsWith("no access to /dev/hidraw0: install the udev rule "
                                                                "70-qztablet.rules"));
}

// A pad pulled out mid-session: the pen reader asks again as soon as it got
// nothing, and the driver's pause keeps it to 10 calls a second instead of
// a spin (at a real-time priority, a whole processor).
TEST_F(TabletDriverTest, AReaderWhosePadWentAwayAsksTenTimesASecond) {
  auto tablet = Tablet(5);
  TabletDriver& driver = OpenDriver(tablet);
  tablet->Fail(ENODEV);
  for (int i = 0; i < 500 && driver.device_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_FALSE(driver.device_open());

  std::vector<tagPenPacket> packets(128);
  const int64_t start = clock_.NowMs();
  int calls = 0;
  while (clock_.NowMs() - start < 1000 && calls <= 1000) {
    EXPECT_EQ(driver.GetPoints(128, packets.data()), 0);
    ++calls;
  }
  EXPECT_EQ(calls, 10);
}

// A display pad that took the session's command and then takes no data: the
// first text waits its time and the batch's other texts are skipped; commands
// get a short time until the pad takes one again; a close does not wait for
// the answer to a command the pad never took.
TEST_F(TabletDriverTest, ADisplayPadThatTakesNoDataHoldsNoCallerLong) {
  auto tablet = Tablet(5);
  TabletDriver& driver = OpenDriver(tablet, /*ack_wait_ms=*/600'000);  // a wait for an answer would show as a hang
  const size_t waits_before = tablet->write_waits().size();
  auto waits = [&] {
    const std::vector<int> all = tablet->write_waits();
    return std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(waits_before), all.end());
  };
  auto show_texts = [&] {
    for (int i = 0; i < 100; ++i) driver.ShowText(0, i, "text");
  };

  tablet->SetTakesNoData(&clock_);
  const int64_t start = clock_.NowMs();
  show_texts();
  EXPECT_EQ(clock_.NowMs() - start, 3000);
  EXPECT_EQ(driver.ClearScreen(), kTabletOk);  // a clear, and its texts
  show_texts();
  EXPECT_THAT(waits(), ElementsAre(3000, 200));
  EXPECT_EQ(clock_.NowMs() - start, 3200);

  tablet->SetTakesNoData(nullptr);  // taking data again: the command is taken, and the texts after it
  tablet->ClearSent();
  EXPECT_EQ(driver.ClearScreen(), kTabletOk);
  driver.ShowText(1, 2, "back");
  EXPECT_THAT(waits(), ElementsAre(3000, 200, 200, 3000));
  EXPECT_THAT(tablet->sent(), ElementsAre(Sent{'O', CommandReport(5, Command::kClearInk)},
                                          Sent{'O', PadTextReport(1, 2, "back")}));

  tablet->SetTakesNoData(&clock_);
  driver.ShowText(1, 2, "stops");
  EXPECT_EQ(driver.Close(nullptr), kTabletNoAcknowledgement);
  EXPECT_THAT(waits(), ElementsAre(3000, 200, 200, 3000, 3000, 200));
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr(":send TextCmd fail, error is 0x6e\r\n"));
  EXPECT_THAT(log, HasSubstr(":TextCmd skipped: the pad takes no data\r\n"));
  EXPECT_THAT(log, HasSubstr(":Failed to PTOA, error is 0x102\r\n"));
}

// A pad that floods its clear key and takes no data: the first echo it does
// not take stops the echoes (logged once), later commands get the short waits
// (a full wait for an answer would show as a hang) and a close comes back at
// once. Once the pad takes a write again, the echoes are back.
TEST_F(TabletDriverTest, APadThatFloodsAKeyAndTakesNoDataHoldsNoCallerLong) {
  auto tablet = Tablet(1);
  TabletDriver& driver = OpenDriver(tablet, /*ack_wait_ms=*/600'000);
  const Bytes clear_key = {0x02, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
  const Sent echo{'F', {0x05, 0xAA, 0x70}};
  tablet->SetTakesNoData(&clock_);
  tablet->ClearSent();
  tablet->Push(clear_key);
  ASSERT_TRUE(WaitForLog("cmdtype: 7, err is: 110\n\r\n"));
  for (int i = 0; i < 50; ++i) tablet->Push(clear_key);
  ASSERT_TRUE(tablet->WaitUntilIdle());
  tagPenPacket packets[128];
  EXPECT_EQ(driver.GetPoints(128, packets), 51);

  EXPECT_EQ(driver.ClearScreen(), kTabletNoAcknowledgement);
  EXPECT_EQ(driver.Close(nullptr), kTabletNoAcknowledgement);
  EXPECT_THAT(tablet->sent(), ElementsAre(echo, Sent{'F', {0x05, 0x33, 0x70}}, Sent{'F', {0x05, 0x22, 0x70}}));
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr(":KeyEcho skipped: the pad takes no data\r\n"));
  EXPECT_EQ(log.find("KeyEcho skipped"), log.rfind("KeyEcho skipped"));
  EXPECT_THAT(log, HasSubstr(":Failed to Clear Device Screen, error is 0x102\r\n"));
  EXPECT_THAT(log, HasSubstr(":Failed to PTOA, error is 0x102\r\n"));

  tablet->SetTakesNoData(nullptr);
  EXPECT_EQ(driver.ClearScreen(), kTabletOk);
  tablet->ClearSent();
  tablet->Push(clear_key);
  ASSERT_TRUE(tablet->WaitUntilIdle());
  for (int i = 0; i < 2000 && tablet->sent().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_THAT(tablet->sent(), ElementsAre(echo));
}

// A command queued behind a write the pad has not taken yet: once that write
// fails, the command waits no more than the short wait (its full one would
// show as a hang), though the pad still holds its report.
TEST_F(TabletDriverTest, ACommandWaitingWhenThePadIsSeenToTakeNoDataGetsTheShortWait) {
  write_wait_ms_ = 600'000;
  auto tablet = Tablet(1);
  TabletDriver& driver = OpenDriver(tablet, /*ack_wait_ms=*/600'000);
  const size_t before = tablet->sent().size();
  tablet->LetReportsGo(before);
  tablet->SetTakesNoData(&clock_);
  tablet->Push({0x02, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00});  // a clear key: its echo is held
  for (int i = 0; i < 2000 && tablet->sent().size() == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::atomic<bool> returned{false};
  const size_t sleeps = sleeper_.sleeps().size();
  std::thread command([&] {
    EXPECT_EQ(driver.Close(nullptr), kTabletNoAcknowledgement);
    returned = true;
  });
  // The close's first pause: its report queues behind the echo right after
  // (were it later, the test would pass without showing anything).
  for (int i = 0; i < 2000 && sleeper_.sleeps().size() == sleeps; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  tablet->LetReportsGo(before + 1);  // the echo fails; the close's report is held
  for (int i = 0; i < 5000 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(returned.load());
  tablet->LetReportsGo(SIZE_MAX);
  command.join();
  EXPECT_THAT(tablet->sent(), ElementsAre(Sent{'F', {0x05, 0x11, 0x70}}, Sent{'F', {0x05, 0xAA, 0x70}},
                                          Sent{'F', {0x05, 0x22, 0x70}}));
}

// A pad that takes commands but stopped answering: once an answer did not
// come in time, commands get the short wait (a full one would show as a hang)
// until the pad answers again.
TEST_F(TabletDriverTest, APadThatStopsAnsweringGetsTheShortWait) {
  auto tablet = Tablet(5);
  TabletDriver& driver = OpenDriver(tablet, /*ack_wait_ms=*/600'000);
  // It refuses the leave and answers nothing more: the resend's wait times out.
  tablet->SetResponder([](char, const Bytes& report) -> std::vector<Bytes> {
    if (report[1] == 0x09) return {PadReply(0x09, 1)};
    return {};
  });
  EXPECT_EQ(driver.Close(nullptr), kTabletNoAcknowledgement);
  tablet->SetResponder(nullptr);
  EXPECT_EQ(driver.Close(nullptr), kTabletNoAcknowledgement);
  tablet->SetResponder([](char kind, const Bytes& report) { return Acknowledge(5, kind, report); });
  EXPECT_EQ(driver.Close(nullptr), kTabletOk);
  EXPECT_TRUE(tablet->closed());
}

// The texts after a command share 3 s, however slowly the pad takes them;
// the next command starts a new batch.
TEST_F(TabletDriverTest, TheTextsAfterACommandShareOneTime) {
  auto tablet = Tablet(5);
  TabletDriver& driver = OpenDriver(tablet);
  const size_t waits_before = tablet->write_waits().size();
  tablet->ClearSent();
  for (int i = 0; i < 10; ++i) {
    driver.ShowText(0, i, "slow");
    clock_.AdvanceMs(1000);  // the pad took it after a second
  }
  const std::vector<int> waits = tablet->write_waits();
  EXPECT_THAT(std::vector<int>(waits.begin() + static_cast<std::ptrdiff_t>(waits_before), waits.end()),
              ElementsAre(3000, 2000, 1000));
  EXPECT_THAT(LogText(), HasSubstr(":TextCmd skipped: the texts' time is up\r\n"));
  EXPECT_EQ(driver.StartSign(), kTabletOk);
  driver.ShowText(0, 0, "next");
  EXPECT_EQ(tablet->sent().size(), 5u);  // three texts, the command, and the next text
}

TEST_F(TabletDriverTest, GetPointsMovesPacketsOutAndDropsThoseBeyondTheMaximum) {
  auto tablet = Tablet(4);
  present_ = {tablet};
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);

  std::vector<tagPenPacket> buffer(128);
  EXPECT_EQ(driver.GetPoints(0, buffer.data()), 0);
  EXPECT_EQ(driver.GetPoints(10, nullptr), 0);
  const size_t sleeps_before = sleeper_.sleeps().size();
  EXPECT_EQ(driver.GetPoints(10, buffer.data()), 0);
  ASSERT_EQ(sleeper_.sleeps().size(), sleeps_before + 1);
  EXPECT_EQ(sleeper_.sleeps().back(), 10);

  for (int i = 0; i < 130; ++i) tablet->Push({0, 0x41, 0, static_cast<uint8_t>(i), 0, 1, 6, 0, 0, 0});
  tablet->Push({0, 0x41, 0, 1, 0, 1, 6, 0, 0});        // one byte short
  tablet->Push({0, 0x41, 0, 1, 0, 1, 6, 0, 0, 0, 0});  // one byte long
  ASSERT_TRUE(tablet->WaitUntilIdle());
  buffer.assign(128, tagPenPacket{-1, -1, -1, 1, -1, -1, -1});
  ASSERT_EQ(driver.GetPoints(100, buffer.data()), 100);
  EXPECT_EQ(+buffer[0].x, 3);  // the first three were pushed out of the ring
  EXPECT_EQ(+buffer[0].pressure, 49);
  EXPECT_EQ(+buffer[99].x, 102);
  EXPECT_EQ(+buffer[99].flag, 0);
  EXPECT_EQ(driver.GetPoints(100, buffer.data()), 0);  // the other 27 are gone
}

TEST_F(TabletDriverTest, EveryDroppedPacketIsCountedLoggedAndTraced) {
  std::vector<std::string> traces;
  base::SetTraceSinkForTesting([&](std::string_view text) { traces.emplace_back(text); });
  auto tablet = Tablet(4);
  present_ = {tablet};
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  auto push = [&](int count) {
    for (int i = 0; i < count; ++i) tablet->Push({0, 0x41, 0, 1, 0, 1, 6, 0, 0, 0});
    ASSERT_TRUE(tablet->WaitUntilIdle());
  };
  std::vector<tagPenPacket> buffer(128);

  push(130);  // 3 are pushed out of the full ring, and 27 are beyond the maximum
  ASSERT_EQ(driver.GetPoints(100, buffer.data()), 100);
  EXPECT_EQ(driver.dropped_packets(), 30);
  push(127);  // a full ring, nothing lost
  ASSERT_EQ(driver.GetPoints(128, buffer.data()), 127);
  push(200);  // taken by no one before the close
  ASSERT_EQ(driver.Close(nullptr), kTabletOk);
  base::SetTraceSinkForTesting(nullptr);

  EXPECT_EQ(driver.dropped_packets(), 103);
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr(":Ring full, oldest packets dropped: 3 (3 since start)\r\n"));
  EXPECT_THAT(log, HasSubstr(":Packets beyond the maximum dropped: 27 (30 since start)\r\n"));
  EXPECT_THAT(log, HasSubstr(":Ring full, oldest packets dropped: 73 (103 since start)\r\n"));
  EXPECT_THAT(traces, ::testing::IsSupersetOf({"tablet: Ring full, oldest packets dropped: 3 (3 since start)",
                                               "tablet: Packets beyond the maximum dropped: 27 (30 since start)",
                                               "tablet: Ring full, oldest packets dropped: 73 (103 since start)"}));
}

TEST_F(TabletDriverTest, ReadErrorForgetsTheDeviceAndHandsOutThePacketsQueuedBeforeIt) {
  auto tablet = Tablet(4);
  present_ = {tablet};
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  tablet->Push({0, 0x41, 0, 7, 0, 8, 6, 0, 0, 0});
  ASSERT_TRUE(tablet->WaitUntilIdle());
  tablet->Fail(EIO);
  for (int i = 0; i < 500 && driver.device_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(driver.device_open());
  EXPECT_THAT(LogText(), HasSubstr("Device is removal, error is 0x5\r\n"));
  // The ink written before the pull is not lost: the next call takes it, and
  // only then does the reader get the pause of a missing tablet.
  tagPenPacket packets[4];
  ASSERT_EQ(driver.GetPoints(4, packets), 1);
  EXPECT_EQ(+packets[0].x, 7);
  const size_t sleeps_before = sleeper_.sleeps().size();
  EXPECT_EQ(driver.GetPoints(4, packets), 0);
  ASSERT_EQ(sleeper_.sleeps().size(), sleeps_before + 1);
  EXPECT_EQ(sleeper_.sleeps().back(), 100);

  // The next open searches again and finds the tablet plugged back in.
  auto replugged = Tablet(4);
  present_ = {replugged};
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  EXPECT_TRUE(tablet->closed());
  EXPECT_EQ(searches_, 2);
  EXPECT_TRUE(driver.device_open());
}

// A pad pulled out mid-session and put back, where hidraw gives it another
// number: Reopen takes back the session's model alone, puts it into sign mode
// and takes its reports. Another model plugged in meanwhile is left alone,
// and the attempts that find nothing log nothing.
TEST_F(TabletDriverTest, AReopenTakesBackTheSessionsModelUnderAnotherNodeAndNoOtherModel) {
  auto pulled = Tablet(5);
  TabletDriver& driver = OpenDriver(pulled);
  pulled->Fail(ENODEV);
  for (int i = 0; i < 500 && driver.device_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_FALSE(driver.device_open());
  const std::string log_at_pull = LogText();

  auto other = Tablet(1);
  present_ = {other};
  tagTabletInfo info{};
  EXPECT_EQ(driver.Reopen(0x5B14, &info), kTabletNoDevice);
  EXPECT_EQ(driver.Reopen(0x5B14, &info), kTabletNoDevice);
  EXPECT_EQ(driver.open_failure().kind, OpenFailure::Kind::kNotFound);
  EXPECT_EQ(driver.open_failure().text, "no 5B14 tablet among 1 HID interfaces");
  EXPECT_EQ(LogText(), log_at_pull);

  auto back = Tablet(5);
  present_ = {other, back};
  first_node_ = 3;
  ASSERT_EQ(driver.Reopen(0x5B14, &info), kTabletOk);
  EXPECT_EQ(info.product_id, 0x5B14);
  EXPECT_EQ(info.max_x, 10206);
  EXPECT_TRUE(driver.device_open());
  EXPECT_TRUE(pulled->closed());
  EXPECT_THAT(back->sent(), ElementsAre(Sent{'O', CommandReport(5, Command::kEnterSignMode)}));
  EXPECT_TRUE(other->sent().empty());
  EXPECT_FALSE(other->closed());  // never opened
  EXPECT_EQ(driver.open_failure().kind, OpenFailure::Kind::kNone);
  EXPECT_THAT(LogText(), ::testing::EndsWith(":Device reopened\r\n"));

  Bytes pen(64, 0);
  pen[0] = 0x01;
  pen[1] = 0x01;
  pen[3] = 40;
  pen[5] = 50;
  pen[6] = 4;
  back->Push(pen);
  ASSERT_TRUE(back->WaitUntilIdle());
  tagPenPacket packets[4];
  ASSERT_EQ(driver.GetPoints(4, packets), 1);
  EXPECT_EQ(+packets[0].x, 40);
  EXPECT_EQ(+packets[0].pressure, 512);
}

// The virtual tablet's feeder end, listening on its socket as vtablet does;
// destroyed, it is gone with its socket, as when vtablet ends.
class PadSocket {
 public:
  explicit PadSocket(const std::string& path) : path_(path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    listening_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 1) == 0;
  }
  ~PadSocket() {
    if (feeder_ >= 0) close(feeder_);
    close(listener_);
    unlink(path_.c_str());
  }
  bool listening() const { return listening_; }
  // Takes the driver's connection.
  bool Accept() {
    feeder_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return feeder_ >= 0;
  }
  bool Send(const Bytes& report) {
    return send(feeder_, report.data(), report.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(report.size());
  }

 private:
  const std::string path_;
  int listener_ = -1;
  int feeder_ = -1;
  bool listening_ = false;
};

// The virtual pad ended and started again on its socket: while it is away a
// reopen finds nothing and says so; once it listens again the session's
// model opens on the same socket and its reports arrive.
TEST_F(TabletDriverTest, AVirtualPadEndedAndStartedAgainIsReopenedOnItsSocket) {
  const std::string path = ::testing::TempDir() + "replug_" + std::to_string(getpid()) + ".sock";
  unlink(path.c_str());
  TabletDriverOptions options;
  options.backend_factory = [&path]() -> std::unique_ptr<hid::HidBackend> {
    return std::make_unique<hid::VirtualHidBackend>(TabletAttributes(*TabletForModel(4)), path);
  };
  options.clock = &clock_;
  options.sleeper = &sleeper_;
  options.log = log_.get();
  auto pad = std::make_unique<PadSocket>(path);
  ASSERT_TRUE(pad->listening());
  TabletDriver driver(options);
  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  ASSERT_TRUE(pad->Accept());

  pad.reset();
  for (int i = 0; i < 500 && driver.device_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_FALSE(driver.device_open());
  EXPECT_EQ(driver.Reopen(0x5C20, &info), kTabletNoDevice);
  EXPECT_EQ(driver.open_failure().kind, OpenFailure::Kind::kNotFound);
  EXPECT_EQ(driver.open_failure().text,
            "no 5C20 tablet among 1 HID interfaces (" + path + ": No such file or directory)");

  pad = std::make_unique<PadSocket>(path);
  ASSERT_TRUE(pad->listening());
  ASSERT_EQ(driver.Reopen(0x5C20, &info), kTabletOk);
  ASSERT_TRUE(pad->Accept());
  ASSERT_TRUE(pad->Send({0, 0x41, 0, 7, 0, 8, 6, 0, 0, 0}));
  tagPenPacket packets[4];
  int count = 0;
  for (int i = 0; i < 2000 && count == 0; ++i) {
    count = driver.GetPoints(4, packets);
    if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(count, 1) << "the reopened pad's report did not arrive";
  EXPECT_EQ(+packets[0].x, 7);
  EXPECT_EQ(+packets[0].pressure, 49);
}

TEST_F(TabletDriverTest, CloseAfterAReadErrorReleasesTheDevice) {
  auto tablet = Tablet(1);
  present_ = {tablet};
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  tablet->Fail(ENODEV);
  for (int i = 0; i < 500 && driver.device_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(driver.Close(nullptr), kTabletNoDevice);
  EXPECT_TRUE(tablet->closed());
}

TEST_F(TabletDriverTest, CloseStopsAndJoinsTheReader) {
  auto tablet = Tablet(2);
  present_ = {tablet};
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  ASSERT_TRUE(tablet->WaitUntilIdle());
  ASSERT_EQ(driver.Close(nullptr), kTabletOk);
  EXPECT_TRUE(tablet->closed());
  EXPECT_FALSE(tablet->reading());
  // A second session opens the tablet again with the same events and ring.
  auto again = Tablet(2);
  present_ = {again};
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  EXPECT_EQ(driver.Close(nullptr), kTabletOk);
}

TEST_F(TabletDriverTest, PadKeysAreEchoedAndQueued) {
  auto tablet = Tablet(2);
  present_ = {tablet};
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  tablet->ClearSent();
  tablet->Push({0x02, 0x03, 0x12, 0, 0, 0, 0, 0});
  ASSERT_TRUE(tablet->WaitUntilIdle());
  // The echo goes out on the driver's writer thread.
  for (int i = 0; i < 2000 && tablet->sent().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_THAT(tablet->sent(), ElementsAre(Sent{'F', {0x05, 0x03, 0x12, 0, 0, 0, 0xFF, 0x19}}));
  tagPenPacket packets[4];
  ASSERT_EQ(driver.GetPoints(4, packets), 1);
  EXPECT_EQ(+packets[0].key, kPadKeyOk);
}

TEST_F(TabletDriverTest, DisplayPadOkKeyCountsOncePerCommand) {
  auto tablet = Tablet(5);
  present_ = {tablet};
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  tablet->Push(PadReply(0x02, 0x03));
  tablet->Push(PadReply(0x02, 0x03));
  ASSERT_TRUE(tablet->WaitUntilIdle());
  ASSERT_EQ(driver.StartSign(), kTabletOk);
  tablet->Push(PadReply(0x02, 0x03));
  ASSERT_TRUE(tablet->WaitUntilIdle());
  tagPenPacket packets[8];
  EXPECT_EQ(driver.GetPoints(8, packets), 2);
}

TEST_F(TabletDriverTest, ShowTextWritesTheDisplayPadsTextReportOnly) {
  auto tablet = Tablet(5);
  present_ = {tablet};
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  tablet->ClearSent();
  driver.ShowText(10, 20, std::string(60, 'x'));
  EXPECT_THAT(tablet->sent(), ElementsAre(Sent{'O', PadTextReport(10, 20, std::string(49, 'x'))}));

  tablet->SetSendsSucceed(false);
  driver.ShowText(10, 20, "late");  // returns: the write is bounded
  EXPECT_THAT(LogText(), HasSubstr("send TextCmd fail"));
  EXPECT_EQ(driver.StartSign(), kTabletOk);
  EXPECT_THAT(LogText(), HasSubstr("send SignCmd fail"));
  EXPECT_EQ(driver.ClearForFinger(), kTabletOk);
  EXPECT_THAT(LogText(), HasSubstr("send StartCmd fail"));
}

TEST_F(TabletDriverTest, FailedFeatureReportIsLoggedWithItsCommandType) {
  auto tablet = Tablet(1);
  present_ = {tablet};
  TabletDriver& driver = MakeDriver();
  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  tablet->SetSendsSucceed(false);
  EXPECT_EQ(driver.FingerMode(), kTabletOk);
  EXPECT_EQ(driver.ClearScreen(), kTabletNoAcknowledgement);
  EXPECT_THAT(LogText(), HasSubstr("cmdtype: 8, err is: 5\n\r\n"));
  EXPECT_THAT(LogText(), HasSubstr("cmdtype: 2, err is: 5\n\r\n"));
}

TEST_F(TabletDriverTest, PointsCanBeTakenWhileACommandWaits) {
  auto tablet = Tablet(1);
  present_ = {tablet};
  TabletDriver& driver = MakeDriver(/*ack_wait_ms=*/2000);
  tagTabletInfo info{};
  int message_id = 0;
  ASSERT_EQ(driver.Open(&info, &message_id, nullptr), kTabletOk);
  tablet->SetResponder(nullptr);
  std::atomic<bool> clear_returned{false};
  std::thread command([&] {
    EXPECT_EQ(driver.ClearScreen(), kTabletNoAcknowledgement);
    clear_returned = true;
  });
  while (tablet->sent().size() < 2) std::this_thread::yield();  // the clear command is out
  for (int i = 0; i < 10; ++i) tablet->Push({0x02, 0xA1, static_cast<uint8_t>(i), 0, 0x00, 0x10, 9, 0});
  ASSERT_TRUE(tablet->WaitUntilIdle());
  tagPenPacket packets[128];
  EXPECT_EQ(driver.GetPoints(128, packets), 10);
  EXPECT_FALSE(clear_returned.load());
  command.join();
}

}  // namespace
}  // namespace qz::tablet
