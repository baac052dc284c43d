/*
 * Checks that a shared library's functions are resolved into a table of pointers, and which result
 * a library lacking some of them gives. Bind loads the library into the test's own pointer before
 * resolving.
 */
#include "signing/window/live_scan.h"

#include <gtest/gtest.h>

namespace qz::window {
namespace {

// Binds the library at `path`, which `library` keeps loaded.
LiveScanBinding Bind(const char* path, std::unique_ptr<platform::SharedLibrary>& library, LiveScanApi* api) {
  std::string error;
  library = platform::SharedLibrary::OpenAbsolute(path, &error);
  EXPECT_NE(library, nullptr) << error;
  // The expectation above has already failed the test; returning here keeps a null library from
  // being dereferenced.
  if (!library) return LiveScanBinding::kNoInitOrClose;
  return BindLiveScan(*library, api);
}

TEST(BindLiveScanTest, ResolvesAllNineFunctionsByName) {
  // The pointers in api lead into this library, so it must stay loaded while they are called.
  std::unique_ptr<platform::SharedLibrary> library;
  LiveScanApi api;
  ASSERT_EQ(Bind(QZ_FAKE_LIVE_SCAN, library, &api), LiveScanBinding::kBound);
  EXPECT_EQ(api.Init(), 1);
  EXPECT_EQ(api.GetChannelCount(), -4);
  int w = 0;
  int h = 0;
  EXPECT_EQ(api.GetMaxImageSize(1, &w, &h), 1);
  // Checks both sizes at once, 256 * 1000 + 360; swapped, they would give 360256.
  EXPECT_EQ(w * 1000 + h, 256360);
  EXPECT_NE(api.EndCapture, nullptr);
}

TEST(BindLiveScanTest, TellsAMissingStartFromAMissingCaptureFunction) {
  std::unique_ptr<platform::SharedLibrary> library;
  LiveScanApi api;
  EXPECT_EQ(Bind(QZ_FAKE_LIVE_SCAN_NO_CAPTURE, library, &api), LiveScanBinding::kMissingFunction);
  EXPECT_EQ(Bind(QZ_FAKE_LIVE_SCAN_NO_INIT, library, &api), LiveScanBinding::kNoInitOrClose);
}

}  // namespace
}  // namespace qz::window
