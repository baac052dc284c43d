/*
 * Checks the two ways a control reaches the service's work: a kernel device message translated
 * into an arrival or removal, and a terminal interrupt passed on by the running host.
 */
#include "services/launcher/service_host.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <string>

namespace qz::services {
namespace {

using namespace std::string_literals;

TEST(HidControlFromUevent, OnlyHidrawArrivalsAndRemovalsCount) {
  struct Case {
    std::string message;
    std::optional<ServiceControl> control;
  };
  // The s suffix keeps the NULs between the fields; a plain literal would end at the first one.
  const Case cases[] = {
      {"add@/devices/x/hidraw/hidraw3\0ACTION=add\0DEVPATH=/devices/x/hidraw/hidraw3\0SUBSYSTEM=hidraw\0"s,
       ServiceControl::kDeviceArrival},
      {"remove@/devices/x/hidraw/hidraw3\0ACTION=remove\0SUBSYSTEM=hidraw\0SEQNUM=9"s, ServiceControl::kDeviceRemoval},
      {"change@/devices/x\0ACTION=change\0SUBSYSTEM=hidraw\0"s, std::nullopt},
      {"add@/devices/y\0ACTION=add\0SUBSYSTEM=usb\0"s, std::nullopt},
      {"libudev\0ACTION=add\0SUBSYSTEM=hidraw\0"s, std::nullopt},  // udev's own format, not the kernel's
      {"add@/x\0SUBSYSTEM=hidraw"s, std::nullopt},                   // no action
      {""s, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(HidControlFromUevent(c.message), c.control) << c.message;
}

TEST(ServiceHost, TerminalBreakReachesTheWorkWhichEndsTheHost) {
  // Atomic, so the work's loop sees the change even if the control callback runs on another
  // thread.
  std::atomic<bool> stop{false};
  int breaks = 0;
  // The work interrupts its own process and then waits for the callback, so a lost SIGINT shows up
  // as a hang.
  const bool ran = RunServiceHost(
      [&] {
        ::kill(::getpid(), SIGINT);
        while (!stop.load()) usleep(1000);
      },
      [&](ServiceControl control) {
        if (control == ServiceControl::kConsoleBreak) ++breaks;
        stop.store(true);
      },
      ServiceHostOptions{.console = true});
  EXPECT_TRUE(ran);
  EXPECT_EQ(breaks, 1);
}

}  // namespace
}  // namespace qz::services
