// The library used from several threads at once: captures are serialised,
// devices open and close and the library is initialised again meanwhile, and
// the counters stay exact.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fpscan/device/raw_image.h"
#include "fpscan/device/scan_library.h"
#include "fpscan/device/tests/test_images.h"
#include "fpscan/device/virtual_scanner_bus.h"

namespace qz::fpscan {
namespace {

// A library over one simulated scanner on the transport `kind`, initialised;
// every poll of a capture moves the clock by 100 ms.
struct ThreadsFixture {
  explicit ThreadsFixture(TransportKind kind)
      : bus(std::make_shared<ScannerSimulator>(images), kind), library(&bus, &UnavailableAlgorithm(), &clock) {
    library.SetMessagePump([this] { clock.AdvanceMs(100); });
    EXPECT_EQ(library.DeviceInit(), 0);
  }

  std::shared_ptr<QueuedImageSource> images = std::make_shared<QueuedImageSource>();
  VirtualScannerBus bus;
  base::ManualClock clock;
  ScanLibrary library;
};

TEST(ScanLibraryThreads, CapturesOpensAndClosesFromSeveralThreads) {
  ThreadsFixture f(TransportKind::kVendor);
  ScanLibrary& library = f.library;

  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  for (int i = 0; i < kThreads * kRounds; ++i) f.images->Push(testing::PatternRaster(i));
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> raw(kRawImageSize);
      for (int round = 0; round < kRounds; ++round) {
        void* device = nullptr;
        if (library.OpenDevice(&device, 0) != 0) ++failures[t];
        if (library.GetFPRawData(device, 5, raw.data()) != 0) ++failures[t];
        if (library.GetDeviceCount() != 1) ++failures[t];
        if (library.CloseDevice(device) != 0) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_EQ(library.state().openCount, 0);
  EXPECT_EQ(library.state().captureRunning, 0);
}

// DeviceInit's two commands reach the same scanner as the captures; they
// must never fall between a capture's packets.
TEST(ScanLibraryThreads, CapturesBesideRepeatedInitialisationsAllSucceed) {
  ThreadsFixture f(TransportKind::kMassStorage);
  ScanLibrary& library = f.library;
  void* device = nullptr;
  ASSERT_EQ(library.OpenDevice(&device, 0), 0);

  constexpr int kCaptures = 300;
  std::vector<std::vector<uint8_t>> patterns;
  for (int i = 0; i < 7; ++i) patterns.push_back(testing::PatternRaster(i));
  for (int i = 0; i < kCaptures; ++i) f.images->Push(patterns[i % 7]);
  constexpr int kInitialisers = 3;
  std::atomic<bool> capturing{true};
  std::atomic<int> init_failures{0};
  std::vector<std::thread> initialisers;
  for (int t = 0; t < kInitialisers; ++t) {
    initialisers.emplace_back([&] {
      do {
        if (library.DeviceInit() != 0) ++init_failures;
      } while (capturing);
    });
  }
  int failures = 0, wrong_images = 0;
  std::vector<uint8_t> raw(kRawImageSize);
  for (int i = 0; i < kCaptures; ++i) {
    if (library.GetFPRawData(device, 5, raw.data()) != 0) {
      ++failures;
    } else if (raw != patterns[i % 7]) {
      ++wrong_images;
    }
  }
  capturing = false;
  for (std::thread& thread : initialisers) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wrong_images, 0);
  EXPECT_EQ(init_failures.load(), 0);
  EXPECT_EQ(library.state().openCount, 1);
  EXPECT_EQ(library.CloseDevice(device), 0);
}

}  // namespace
}  // namespace qz::fpscan
