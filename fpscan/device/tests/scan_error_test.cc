/*
 * Holds the wording of the library's error texts and of its device description. The texts are
 * stored in GBK, so they are converted to UTF-8 for comparison, while lengths are counted in GBK
 * bytes. A caller's buffer has to hold the longest text and a terminator, and the tests check both
 * that bound and that nothing is written past the terminator.
 */
#include "fpscan/device/scan_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/gbk.h"
#include "fpscan/device/scan_library.h"

namespace qz::fpscan {
namespace {

struct ErrorText {
  int32_t code;
  const char* utf8;
};

// The last three rows are codes the library doesn't define; each gets the same text for an illegal
// number, and the call still returns 0.
constexpr ErrorText kTable[] = {
    {0, "成功!"},
    {-100, "设备不存在,初始化的时候，检测到设备不存在!"},
    {-101, "设备没有授权!"},
    {-102, "设备未初始化!"},
    {-103, "设备未打开!"},
    {-110, "准备采集一帧图像失败，当前正在获取图像!"},
    {-111, "未调用准备一帧图像!"},
    {-112, "获取图像失败!"},
    {-113, "获取图像超时!"},
    {-200, "初始化指纹算法失败!"},
    {-210, "图像缓冲区没有有效指纹数据!"},
    {-211, "图像质量太差!"},
    {-212, "不是有效的BMP数据!"},
    {-220, "算法库未初始化!"},
    {-221, "提取指纹特征失败!"},
    {-222, "生产指纹模板失败!"},
    {-230, "指纹比对失败!"},
    {-900, "参数错误!"},
    {-901, "内存分配失败!"},
    {-902, "功能未能实现!"},
    {-910, "其他错误!"},
    {12345, "非法错误号!"},
    {1, "非法错误号!"},
    {-1, "非法错误号!"},
};

TEST(ScanErrorText, EveryCodeGivesItsTextInGbk) {
  for (const ErrorText& entry : kTable) {
    char text[64];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(ScanLibrary::GetErrorInfo(entry.code, text), 0);
    const size_t length = std::strlen(text);
    ASSERT_LE(length, kLongestScanErrorText) << entry.code;
    EXPECT_EQ(text[length + 1], 'x') << "wrote past the terminator for " << entry.code;
    EXPECT_EQ(base::GbkToUtf8(text), entry.utf8) << entry.code;
  }
  // Ties the constant to a real text, so it can't be larger than needed.
  EXPECT_EQ(ScanErrorText(kScanNoDevice).size(), kLongestScanErrorText);
}

TEST(ScanErrorText, DeviceInfoTextIsTheVersionMakerAndModel) {
  // Thirteen Chinese characters at two bytes each and 19 ASCII characters give 26 + 19 = 45.
  EXPECT_EQ(kScanDeviceInfoText.size(), 45u);
  EXPECT_EQ(base::GbkToUtf8(kScanDeviceInfoText), "1.0.0.8,柏睿克,半导体活体指纹采集仪,KV-PLM330");
}

}  // namespace
}  // namespace qz::fpscan
