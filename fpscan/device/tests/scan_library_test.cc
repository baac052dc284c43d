/*
 * Exercises the scan library as its callers see it: which check answers first in which state, how
 * handles and the open count behave, what captures deliver, and how the algorithm calls react.
 * Each test builds its own library over a simulated scanner, or over a bus that refuses to open,
 * and reads both return codes and the state() snapshot. Captures run on a manual clock moved by
 * the message pump. Device calls need DeviceInit first, and the algorithm keeps a separate ready
 * flag set by KeldaInit.
 */
#include "fpscan/device/scan_library.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fpscan/device/raw_image.h"
#include "fpscan/device/scan_error.h"
#include "fpscan/device/tests/test_images.h"
#include "fpscan/device/virtual_scanner_bus.h"

namespace qz::fpscan {
namespace {

// A library over one simulated mass-storage scanner; every poll of a capture
// moves the clock by 100 ms and then runs `on_poll`.
class LibraryFixture {
 public:
  // The library gets the addresses of bus and clock, and the pump captures this, so a fixture has
  // to stay where it was built. Without an argument it has the algorithm that is unavailable.
  explicit LibraryFixture(FingerprintAlgorithm* algorithm = &UnavailableAlgorithm())
      : images(std::make_shared<QueuedImageSource>()),
        bus(std::make_shared<ScannerSimulator>(images), TransportKind::kMassStorage),
        library(&bus, algorithm, &clock) {
    library.SetMessagePump([this] {
      clock.AdvanceMs(100);
      if (on_poll) on_poll();
    });
  }

  // The bus and the clock are declared before the library because it points to both; they are
  // built first and outlive it.
  std::shared_ptr<QueuedImageSource> images;
  VirtualScannerBus bus;
  base::ManualClock clock;
  ScanLibrary library;
  std::function<void()> on_poll;
};

// The values index Call::expected, and the loop below runs from kFresh to kNoScanner, so a new
// state needs its place in both.
enum State { kFresh, kInitialised, kOpen, kFreedWhileOpen, kNoScanner };

struct Call {
  const char* name;
  // The device is null unless the state has opened one.
  std::function<int32_t(ScanLibrary&, void* device)> run;
  int32_t expected[5];  // by State
};

// A table of calls against states that fixes the order of the checks as well as their codes. When
// two conditions fail together, the expected code shows which is tested first.
TEST(ScanLibrary, ChecksInTheirOrderInEveryState) {
  std::vector<uint8_t> raw(kRawImageSize);
  std::vector<uint8_t> bmp(kRawBmpFileSize);
  char text[64];
  int32_t a = 0, b = 0, c = 0;
  void* out = nullptr;
  // A null buffer gives -102 before init, -103 with no device open, and -900 only once a device is
  // open. The two conversions ask for DeviceInit (-102) before the algorithm (-220), whereas
  // Verify goes straight to -220. An open sensor with no finger gives three answers: BeginCapture
  // passes on the scanner's 2, the untimed raw capture succeeds, and the timed bitmap capture ends
  // in -113.
  const Call calls[] = {
      {"DeviceFree", [&](ScanLibrary& l, void*) { return l.DeviceFree(); }, {-102, 0, 0, -102, -102}},
      {"OpenDevice", [&](ScanLibrary& l, void*) { return l.OpenDevice(&out, 0); }, {-102, 0, 0, -102, -102}},
      {"CloseDevice", [&](ScanLibrary& l, void* d) { return l.CloseDevice(d); }, {-102, -103, 0, -102, -102}},
      {"GetImageInfo", [&](ScanLibrary& l, void* d) { return l.GetImageInfo(d, &a, &b, &c); }, {-102, 0, 0, -102, -102}},
      {"GetImageInfoNull", [&](ScanLibrary& l, void* d) { return l.GetImageInfo(d, &a, nullptr, &c); },
       {-102, -900, -900, -102, -102}},
      {"BeginCapture", [&](ScanLibrary& l, void* d) { return l.BeginCapture(d); }, {-102, -103, 2, -102, -102}},
      {"GetFPRawData", [&](ScanLibrary& l, void* d) { return l.GetFPRawData(d, 0, raw.data()); },
       {-102, -103, 0, -102, -102}},
      {"GetFPRawDataNull", [&](ScanLibrary& l, void* d) { return l.GetFPRawData(d, 0, nullptr); },
       {-102, -103, -900, -102, -102}},
      {"GetFPBmpData", [&](ScanLibrary& l, void* d) { return l.GetFPBmpData(d, 1, bmp.data()); },
       {-102, -103, -113, -102, -102}},
      {"GetDeviceInfo", [&](ScanLibrary& l, void* d) { return l.GetDeviceInfo(d, text); }, {-102, -103, 0, -102, -102}},
      {"SetLedStatus", [&](ScanLibrary& l, void*) { return l.SetLedStatus(); }, {-102, -902, -902, -102, -102}},
      {"GetDeviceCount", [&](ScanLibrary& l, void*) { return l.GetDeviceCount(); }, {1, 1, 1, 1, -100}},
      {"KeldaFree", [&](ScanLibrary& l, void*) { return l.KeldaFree(nullptr); }, {-220, -220, -220, -220, -220}},
      {"FeatureExtract", [&](ScanLibrary& l, void*) { return l.FeatureExtract(nullptr, 0, raw.data()); },
       {-900, -900, -900, -900, -900}},
      {"Verify", [&](ScanLibrary& l, void*) { return l.Verify(&a, 3, raw.data(), raw.data(), &b); },
       {-220, -220, -220, -220, -220}},
      {"RawToBmp", [&](ScanLibrary& l, void*) { return l.RawToBmp(raw.data(), bmp.data(), 256, 288); },
       {-102, -220, -220, -102, -102}},
      {"BmpToRaw", [&](ScanLibrary& l, void*) { return l.BmpToRaw(bmp.data(), raw.data(), &a, &b); },
       {-102, -220, -220, -102, -102}},
      {"ImgQuality", [&](ScanLibrary& l, void*) { return l.ImgQuality(256, 288, raw.data(), &a); },
       {-211, -211, -211, -211, -211}},
  };
  for (int state = kFresh; state <= kNoScanner; ++state) {
    for (const Call& call : calls) {
      // A new fixture for each pair, since calls such as DeviceFree and CloseDevice change the
      // state the next row relies on.
      LibraryFixture f;
      void* device = nullptr;
      if (state == kNoScanner) {
        // Detached before init, so init fails and the library stays uninitialised. The results
        // then match those of kFresh, except that GetDeviceCount reports -100.
        f.bus.set_attached(false);
        ASSERT_EQ(f.library.DeviceInit(), -100);
      }
      if (state == kInitialised || state == kOpen || state == kFreedWhileOpen) {
        ASSERT_EQ(f.library.DeviceInit(), 0);
      }
      if (state == kOpen || state == kFreedWhileOpen) {
        ASSERT_EQ(f.library.OpenDevice(&device, 0), 0);
      }
      // Runs after the open above, so the call receives a handle whose device was never closed.
      // The expected codes are again those of kFresh.
      if (state == kFreedWhileOpen) {
        ASSERT_EQ(f.library.DeviceFree(), 0);
      }
      EXPECT_EQ(call.run(f.library, device), call.expected[state]) << call.name << " in state " << state;
    }
  }
}

TEST(ScanLibrary, DeviceInitCountsOpensAndSendsTheTwoCommands) {
  LibraryFixture f;
  ASSERT_EQ(f.library.DeviceInit(), 0);
  const ScanLibraryState s = f.library.state();
  EXPECT_EQ(s.initialised, 1);
  EXPECT_EQ(s.deviceCount, 1);
  // Init opens the scanner itself to send 0x07 and 0x08, and must leave the count at 0 for the
  // caller's own devices.
  EXPECT_EQ(s.openCount, 0) << "init's own devices are closed again";
  EXPECT_EQ(f.bus.scanner().instructions(), (std::vector<uint8_t>{0x07, 0x08}));
}

// A scanner that is counted but can't be opened gives -101, not the -100 of a missing one. The
// device count is kept although init failed.
TEST(ScanLibrary, DeviceInitWithAScannerThatDoesNotOpen) {
  class CountsButWontOpen final : public ScannerBus {
   public:
    int CountVendorDevices() override { return 1; }
    int CountMassStorageDevices() override { return 0; }
    std::unique_ptr<ScanTransport> OpenVendorDevice(int) override { return nullptr; }
    std::unique_ptr<ScanTransport> OpenMassStorageDevice(int) override { return nullptr; }
  } bus;
  base::ManualClock clock;
  ScanLibrary library(&bus, &UnavailableAlgorithm(), &clock);
  EXPECT_EQ(library.DeviceInit(), -101);
  EXPECT_EQ(library.state().initialised, 0);
  EXPECT_EQ(library.state().deviceCount, 1);
}

TEST(ScanLibrary, DeviceFreeLeavesDevicesOpenUntilTheNextInit) {
  LibraryFixture f;
  void* device = nullptr;
  ASSERT_EQ(f.library.DeviceInit(), 0);
  ASSERT_EQ(f.library.OpenDevice(&device, 0), 0);
  ASSERT_EQ(f.library.DeviceFree(), 0);
  // The handle is refused because the library is uninitialised, not because the device is gone:
  // the count is still 1, and the same handle closes normally after the next init.
  EXPECT_EQ(f.library.CloseDevice(device), -102);
  EXPECT_EQ(f.library.state().openCount, 1);
  ASSERT_EQ(f.library.DeviceInit(), 0);
  EXPECT_EQ(f.library.CloseDevice(device), 0);
  EXPECT_EQ(f.library.state().openCount, 0);
}

TEST(ScanLibrary, OpenDeviceWithAnIndexNoScannerHas) {
  LibraryFixture f;
  ASSERT_EQ(f.library.DeviceInit(), 0);
  // Starts as a non-null address, so the test can see that a failed open sets the handle to null.
  void* device = &f;
  EXPECT_EQ(f.library.OpenDevice(&device, 1), -910);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(f.library.state().openCount, 0);
}

TEST(ScanLibrary, StaleAndForeignHandlesAreTreatedAsMissing) {
  LibraryFixture f;
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(f.library.DeviceInit(), 0);
  ASSERT_EQ(f.library.OpenDevice(&first, 0), 0);
  // The second device keeps the open count at 1. With a count of 0 the captures below would stop
  // at -103 and never reach the check of the handle.
  ASSERT_EQ(f.library.OpenDevice(&second, 0), 0);
  ASSERT_EQ(f.library.CloseDevice(first), 0);
  EXPECT_EQ(f.library.CloseDevice(first), -103) << "closed twice";
  int foreign = 0;
  EXPECT_EQ(f.library.CloseDevice(&foreign), -103);
  EXPECT_EQ(f.library.state().openCount, 1);
  std::vector<uint8_t> raw(kRawImageSize);
  std::vector<uint8_t> bmp(kRawBmpFileSize, 0xAB);
  // A handle the library doesn't hold gives -910 for captures but -103 for CloseDevice.
  EXPECT_EQ(f.library.BeginCapture(first), -910);
  EXPECT_EQ(f.library.GetFPRawData(first, 1, raw.data()), -910);
  EXPECT_EQ(f.library.GetFPBmpData(first, 1, bmp.data()), -910);
  EXPECT_EQ(f.library.GetFPBmpData(&foreign, 1, bmp.data()), -910);
  // Success here doesn't mean there is an image. A null handle returns 0 and leaves the buffer as
  // it was, so callers can't rely on the code alone.
  EXPECT_EQ(f.library.GetFPBmpData(nullptr, 1, bmp.data()), 0) << "a NULL handle is let pass";
  EXPECT_EQ(bmp, std::vector<uint8_t>(kRawBmpFileSize, 0xAB)) << "nothing written";
  EXPECT_EQ(f.bus.scanner().instructions().size(), 2u) << "only init's commands reached the scanner";
}

TEST(ScanLibrary, UntimedRawCaptureWithoutAFinger) {
  LibraryFixture f;
  void* device = nullptr;
  ASSERT_EQ(f.library.DeviceInit(), 0);
  ASSERT_EQ(f.library.OpenDevice(&device, 0), 0);
  std::vector<uint8_t> raw(kRawImageSize, 0);
  f.bus.scanner().ScriptCaptureCodes({kNoFingerCode});
  // An untimed capture reports success even without a finger; the caller gets the sensor's blank
  // frame, each byte 0xFF.
  EXPECT_EQ(f.library.GetFPRawData(device, 0, raw.data()), 0);
  EXPECT_EQ(raw, std::vector<uint8_t>(kRawImageSize, 0xFF));

  f.images->Push(testing::PatternRaster(3));
  ASSERT_EQ(f.library.BeginCapture(device), 0) << "latches the finger in the scanner";
  // The scripted 5 replaces the answer to the next capture command, while the picture latched by
  // BeginCapture stays in the scanner. That shows the upload doesn't depend on the code.
  f.bus.scanner().ScriptCaptureCodes({5});
  EXPECT_EQ(f.library.GetFPRawData(device, 0, raw.data()), 0);
  EXPECT_EQ(raw, testing::PatternRaster(3)) << "another code still delivers the upload";
}

TEST(ScanLibrary, TimedCaptureDeliversRawAndBmp) {
  LibraryFixture f;
  void* device = nullptr;
  ASSERT_EQ(f.library.DeviceInit(), 0);
  ASSERT_EQ(f.library.OpenDevice(&device, 0), 0);
  // Two polls find no finger, then the third takes the queued pattern.
  f.bus.scanner().ScriptCaptureCodes({2, 2});
  f.images->Push(testing::PatternRaster(7));
  std::vector<uint8_t> raw(kRawImageSize);
  EXPECT_EQ(f.library.GetFPRawData(device, 5, raw.data()), 0);
  EXPECT_EQ(raw, testing::PatternRaster(7));

  f.images->Push(testing::PatternRaster(8));
  std::vector<uint8_t> bmp(kRawBmpFileSize);
  EXPECT_EQ(f.library.GetFPBmpData(device, 5, bmp.data()), 0);
  std::vector<uint8_t> expected(kRawBmpFileSize);
  const std::vector<uint8_t> pattern = testing::PatternRaster(8);
  // The bitmap stores the raster's rows in their own order, so the expected file is built from the
  // pattern without turning it.
  BuildBmpImage(pattern.data(), 256, 288, expected.data());
  EXPECT_EQ(bmp, expected);
  // The running flag has to be cleared after a capture, or each later one would be refused with
  // -110.
  EXPECT_EQ(f.library.state().captureRunning, 0);
}

TEST(ScanLibrary, TimedCaptureOnAnEmptySensorTimesOutWithWhiteImage) {
  LibraryFixture f;
  void* device = nullptr;
  ASSERT_EQ(f.library.DeviceInit(), 0);
  ASSERT_EQ(f.library.OpenDevice(&device, 0), 0);
  std::vector<uint8_t> raw(kRawImageSize, 0);
  EXPECT_EQ(f.library.GetFPRawData(device, 2, raw.data()), -113);
  // With a timeout of 2 the loop ends when the whole seconds reach 3, after 30 polls of 100 ms.
  EXPECT_EQ(f.clock.NowMs(), 3000);
  // The buffer began as zeros, so the blank frame was uploaded even though the call reports a
  // timeout.
  EXPECT_EQ(raw, std::vector<uint8_t>(kRawImageSize, 0xFF));
}

TEST(ScanLibrary, SilentScannerIsGivenUpOnceAndFreedByTheCallersClose) {
  LibraryFixture f;
  void* device = nullptr;
  ASSERT_EQ(f.library.DeviceInit(), 0);
  ASSERT_EQ(f.library.OpenDevice(&device, 0), 0);
  f.bus.scanner().set_silent(true);
  std::vector<uint8_t> raw(kRawImageSize);
  // A scanner that doesn't reply is reported with the same -113 as a missing finger. The
  // difference shows in the open count, which drops to 0 at once.
  EXPECT_EQ(f.library.GetFPRawData(device, 3, raw.data()), -113);
  EXPECT_EQ(f.library.state().openCount, 0);
  // Now -103, because no open device is left in the count.
  EXPECT_EQ(f.library.GetFPRawData(device, 3, raw.data()), -103);
  // Giving up doesn't invalidate the handle. The caller still owes one CloseDevice, which returns
  // 0; a second finds nothing to close.
  EXPECT_EQ(f.library.CloseDevice(device), 0) << "the caller's close frees the given-up device";
  EXPECT_EQ(f.library.CloseDevice(device), -103);
  EXPECT_EQ(f.library.state().openCount, 0);
}

TEST(ScanLibrary, LostDeviceDoesNotLowerTheCountTwice) {
  LibraryFixture f;
  void* lost = nullptr;
  void* healthy = nullptr;
  ASSERT_EQ(f.library.DeviceInit(), 0);
  ASSERT_EQ(f.library.OpenDevice(&lost, 0), 0);
  // The healthy device shows whether the count is lowered once or twice: it has to stay at 1 until
  // this one is closed too.
  ASSERT_EQ(f.library.OpenDevice(&healthy, 0), 0);
  f.bus.scanner().set_silent(true);
  std::vector<uint8_t> raw(kRawImageSize);
  EXPECT_EQ(f.library.GetFPRawData(lost, 3, raw.data()), -113);
  // The scanner answers again from here, but the lost mark belongs to the opened device, so
  // capturing with it keeps failing.
  f.bus.scanner().set_silent(false);
  EXPECT_EQ(f.library.GetFPRawData(lost, 3, raw.data()), -113) << "the lost device no longer answers";
  EXPECT_EQ(f.library.state().openCount, 1);
  // Closing the lost device frees it without touching the count, which already fell from 2 to 1
  // when it was given up.
  EXPECT_EQ(f.library.CloseDevice(lost), 0);
  EXPECT_EQ(f.library.state().openCount, 1);
  EXPECT_EQ(f.library.CloseDevice(healthy), 0);
  EXPECT_EQ(f.library.state().openCount, 0);
}

// The pump runs caller code in the middle of a capture, so the library can be entered again from
// the same thread. The two image calls see the running flag and return -110, while BeginCapture
// doesn't check it.
TEST(ScanLibrary, ReentryDuringACaptureSeesItRunning) {
  LibraryFixture f;
  void* device = nullptr;
  ASSERT_EQ(f.library.DeviceInit(), 0);
  ASSERT_EQ(f.library.OpenDevice(&device, 0), 0);
  std::vector<int32_t> nested;
  std::vector<uint8_t> inner(kRawImageSize);
  std::vector<uint8_t> bmp(kRawBmpFileSize);
  f.on_poll = [&] {
    // Makes the nested calls at the first poll only; afterwards the list is filled and later polls
    // return at once.
    if (!nested.empty()) return;
    nested.push_back(f.library.GetFPRawData(device, 0, inner.data()));
    nested.push_back(f.library.GetFPBmpData(device, 0, bmp.data()));
    nested.push_back(f.library.BeginCapture(device));
  };
  f.images->Push(testing::PatternRaster(2));
  std::vector<uint8_t> raw(kRawImageSize);
  EXPECT_EQ(f.library.GetFPRawData(device, 0, raw.data()), 0);
  EXPECT_EQ(nested, (std::vector<int32_t>{-110, -110, 0})) << "a nested BeginCapture runs its own capture";
}

TEST(ScanLibrary, AlgorithmExportsWithoutAnAlgorithm) {
  LibraryFixture f;
  ASSERT_EQ(f.library.DeviceInit(), 0);
  void* context = &f;
  // Initialising succeeds and sets the ready flag even though no context comes back. The calls
  // below therefore pass the ready check and fail on the null context, with -900 instead of -220.
  EXPECT_EQ(f.library.KeldaInit(&context), 0);
  EXPECT_EQ(context, nullptr) << "no context can be made";
  EXPECT_EQ(f.library.state().algorithmReady, 1);
  std::vector<uint8_t> record(kTemplateRecordSize);
  int32_t score = 7;
  EXPECT_EQ(f.library.FeatureExtract(context, 0, record.data()), -900);
  EXPECT_EQ(f.library.TemplateGeneralize(context, record.data(), record.data(), record.data(), record.data()), -900);
  EXPECT_EQ(f.library.Verify(context, 3, record.data(), record.data(), &score), -900);
  EXPECT_EQ(f.library.KeldaFree(context), -900);
  // A refused Verify leaves the caller's score as it was.
  EXPECT_EQ(score, 7);
  int32_t quality = 0;
  EXPECT_EQ(f.library.ImgQuality(256, 288, record.data(), &quality), -211);
}

TEST(ScanLibrary, RawAndBmpConversionsOnceReady) {
  LibraryFixture f;
  ASSERT_EQ(f.library.DeviceInit(), 0);
  void* context = nullptr;
  ASSERT_EQ(f.library.KeldaInit(&context), 0);
  const std::vector<uint8_t> raw = testing::PatternRaster(4);
  std::vector<uint8_t> bmp(kRawBmpFileSize);
  ASSERT_EQ(f.library.RawToBmp(raw.data(), bmp.data(), 256, 288), 0);
  // Byte 22 is the low byte of the height field. The conversion assumes 256 x 288 and reports that
  // size whatever the header says.
  bmp[22] = 10;  // a header claiming another height is not read
  std::vector<uint8_t> back(kRawImageSize);
  int32_t width = 0, height = 0;
  ASSERT_EQ(f.library.BmpToRaw(bmp.data(), back.data(), &width, &height), 0);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 288);
  // The first row read back is the last row of the source, as the file keeps the raster's row
  // order and reading reverses it.
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 256, raw.end() - 256)) << "upside down";
  // One pixel too wide, one row too high and a zero width are each refused.
  EXPECT_EQ(f.library.RawToBmp(raw.data(), bmp.data(), 257, 288), -900);
  EXPECT_EQ(f.library.RawToBmp(raw.data(), bmp.data(), 256, 289), -900);
  EXPECT_EQ(f.library.RawToBmp(raw.data(), bmp.data(), 0, 288), -900);
}

// An algorithm whose match score and results a test sets.
class ScriptedAlgorithm final : public FingerprintAlgorithm {
 public:
  // Hands out the same address at each call, so two contexts made from it are the same pointer,
  // and FreeContext has nothing to release.
  void* CreateContext() override { return &context_; }
  void FreeContext(void*) override {}
  int ExtractFeatures(int, int, uint8_t*, int, uint8_t* data, int* length, void*) override {
    // A marker byte that the test looks for again in the finished record.
    data[5] = 4;
    *length = 100;
    return 0;
  }
  int MergeTemplates(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int* length, void*) override {
    *length = 50;
    return 0;
  }
  int MatchTemplates(const uint8_t*, const uint8_t*, void*) override { return score; }
  int ImageQuality(int, int, const uint8_t*, int32_t* quality) override {
    *quality = 60;
    return 0;
  }
  int score = 0;

 private:
  int context_ = 0;
};

// Runs without DeviceInit, since the algorithm calls used here don't depend on a device. Records
// carry their own checksum, and Verify checks it before it reports any score.
TEST(ScanLibrary, VerifyThresholdsAndRecordChecks) {
  ScriptedAlgorithm algorithm;
  LibraryFixture f(&algorithm);
  void* context = nullptr;
  ASSERT_EQ(f.library.KeldaInit(&context), 0);
  std::vector<uint8_t> t1(kTemplateRecordSize), t2(kTemplateRecordSize);
  ASSERT_EQ(f.library.FeatureExtract(context, 5, t1.data()), 0);
  ASSERT_EQ(f.library.FeatureExtract(context, 6, t2.data()), 0);
  // Byte 7 holds the number passed to FeatureExtract. The marker written to data[5] turns up at
  // byte 39, so the feature data begins at byte 34 of the record.
  EXPECT_EQ(t1[7], 5);
  EXPECT_EQ(t1[39], 4);
  int32_t score = 0;
  algorithm.score = 71;
  // At level 3 a match needs a score of at least 72. With 71 the call fails, yet the score is
  // still handed back.
  EXPECT_EQ(f.library.Verify(context, 3, t1.data(), t2.data(), &score), -230);
  EXPECT_EQ(score, 71);
  algorithm.score = 72;
  EXPECT_EQ(f.library.Verify(context, 3, t1.data(), t2.data(), &score), 0);
  // Levels 0 and 6 are refused before the comparison, although the score of 72 would pass at level
  // 3.
  EXPECT_EQ(f.library.Verify(context, 0, t1.data(), t2.data(), &score), -900);
  EXPECT_EQ(f.library.Verify(context, 6, t1.data(), t2.data(), &score), -900);
  // One flipped bit no longer agrees with the checksum, so the record is refused and the score
  // keeps its -1.
  t2[100] ^= 1;
  score = -1;
  EXPECT_EQ(f.library.Verify(context, 3, t1.data(), t2.data(), &score), -900);
  EXPECT_EQ(score, -1);
  std::vector<uint8_t> merged(kTemplateRecordSize);
  t1[8] = 0;
  // Byte 511 is the checksum over the 511 bytes before it. It has to be renewed after the change
  // to byte 8, or the merge would be given a damaged record.
  t1[511] = Crc8(BuildCrc8Table(), std::span<const uint8_t>(t1.data(), 511));
  EXPECT_EQ(f.library.TemplateGeneralize(context, t1.data(), t1.data(), t1.data(), merged.data()), 0);
  // The merged record doesn't inherit these bytes: byte 7 becomes 0 where the inputs have 5, and
  // byte 8 becomes 255 where they have 0.
  EXPECT_EQ(merged[7], 0);
  EXPECT_EQ(merged[8], 255);
  void* second = nullptr;
  ASSERT_EQ(f.library.KeldaInit(&second), 0);
  // Freeing one context clears the ready flag for the whole library, so a caller still holding
  // another has to call KeldaInit again.
  ASSERT_EQ(f.library.KeldaFree(context), 0);
  EXPECT_EQ(f.library.Verify(second, 3, t1.data(), t1.data(), &score), -220) << "one flag for all contexts";
}

}  // namespace
}  // namespace qz::fpscan
