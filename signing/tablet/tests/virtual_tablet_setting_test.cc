/*
 * Checks which setting strings the parser takes or refuses, and that the attributes built for a
 * model are ones the tablet matcher recognises.
 */
#include "signing/tablet/virtual_tablet_setting.h"

#include <gtest/gtest.h>

namespace qz::tablet {
namespace {

TEST(VirtualTabletSettingTest, ParsesProductAndAbsoluteSocketPath) {
  struct Case {
    const char* value;
    int model;  // 0: refused
    const char* path;
  };
  const Case cases[] = {
      {"5B14:/run/user/1000/pad.sock", 5, "/run/user/1000/pad.sock"},
      {"5a31:/tmp/a:b", 1, "/tmp/a:b"},
      {"5C20:/p", 4, "/p"},
      {"5B15:/p", 0, nullptr},   // not a supported product
      {"5B14:", 0, nullptr},
      {"5B14:pad.sock", 0, nullptr},  // relative
      {":/p", 0, nullptr},
      {"15B14:/p", 0, nullptr},
      {"5G14:/p", 0, nullptr},
      {"5B14", 0, nullptr},
      {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    auto setting = ParseVirtualTabletSetting(c.value);
    // A fatal check, because the lines below rely on it: once it passes, a setting that holds a
    // value belongs to a row with a real path, so socket_path is not compared with nullptr.
    ASSERT_EQ(setting.has_value(), c.model != 0) << c.value;
    if (!setting) continue;
    EXPECT_EQ(setting->tablet->model, c.model) << c.value;
    EXPECT_EQ(setting->socket_path, c.path) << c.value;
  }
}

TEST(VirtualTabletSettingTest, VirtualTabletShowsTheModelsAttributes) {
  const hid::HidAttributes attributes = TabletAttributes(*TabletForModel(5));
  // The match result is not the model number: model 5 comes back as 3.
  EXPECT_EQ(MatchSupportedTablet(attributes), 3);
  EXPECT_EQ(attributes.input_report_length, 64u);
}

}  // namespace
}  // namespace qz::tablet
