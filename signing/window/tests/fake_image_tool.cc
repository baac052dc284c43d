// An image tool library of our own for the fingerprint tests: its
// LumChangeImageColor turns an 8-bit BMP into a 24-bit one where dark pixels
// take the colour and the rest is white, and remembers the BMP it was given.
// fake_image_tool_set_result makes it fail with a code instead;
// FAKE_IMAGE_TOOL_INCOMPLETE leaves out LumSaveImageFile.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Stands in for a recolouring library whose pictures travel as base64 text in both directions. A
// call decodes the text into a buffer shared by the whole library, checks its size and dimensions,
// builds the coloured pixels and encodes them into the caller's buffer. The forced result and the
// last input are plain globals without a lock, so a test sets the one before a call and reads the
// other after it.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Zero lets the recolouring run; any other value stays in force until it is set again.
int32_t g_result = 0;
std::vector<uint8_t> g_last_input;

std::vector<uint8_t> Decode(const char* text, int32_t length) {
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
  int count = 0;
  for (int32_t i = 0; i < length && text[i] != '=' && text[i] != 0; ++i) {
    // The loop has already stopped at a zero byte, which strchr would otherwise find at the
    // alphabet's terminator, as index 64.
    const char* at = std::strchr(kAlphabet, text[i]);
    if (at == nullptr) break;
    bits = (bits << 6) | static_cast<uint32_t>(at - kAlphabet);
    if (++count == 4) {
      bytes.push_back(static_cast<uint8_t>(bits >> 16));
      bytes.push_back(static_cast<uint8_t>(bits >> 8));
      bytes.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Two leftover characters carry 12 bits, of which the low 4 are padding; three carry 18, with 2
  // to drop.
  if (count == 2) bytes.push_back(static_cast<uint8_t>(bits >> 4));
  if (count == 3) {
    bytes.push_back(static_cast<uint8_t>(bits >> 10));
    bytes.push_back(static_cast<uint8_t>(bits >> 2));
  }
  return bytes;
}

// Missing bytes count as zero and show as '=': the single byte 0x4D becomes "TQ==".
std::string Encode(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t b0 = bytes[i];
    const uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const uint32_t bits = (b0 << 16) | (b1 << 8) | b2;
    text += kAlphabet[bits >> 18];
    text += kAlphabet[(bits >> 12) & 63];
    text += i + 1 < bytes.size() ? kAlphabet[(bits >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kAlphabet[bits & 63] : '=';
  }
  return text;
}

int32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to unsigned first, so that shifting it by 24 can't run into the sign
  // bit of an int.
  return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24));
}

}  // namespace

FAKE_EXPORT void fake_image_tool_set_result(int32_t result) { g_result = result; }

// The pointer is into the shared buffer, so it holds only until the next LumChangeImageColor.
FAKE_EXPORT size_t fake_image_tool_last_input(const uint8_t** bytes) {
  *bytes = g_last_input.data();
  return g_last_input.size();
}

FAKE_EXPORT int32_t LumChangeImageColor(const char* text, int32_t length, int32_t color, char* out,
                                        int32_t* out_length) {
  // Stored before the forced result is looked at, so a call made to fail still records its input.
  g_last_input = Decode(text, length);
  if (g_result != 0) return g_result;
  const std::vector<uint8_t>& in = g_last_input;
  // 1078 is the 54 header bytes plus a palette of 256 entries of 4 bytes; passing this also makes
  // the reads at 18 and 22 valid.
  if (in.size() < 1078) return -101;
  const int32_t width = Le32(in, 18);
  const int32_t height = Le32(in, 22);
  if (width <= 0 || height <= 0 || in.size() < 1078 + static_cast<size_t>(width) * height) return -101;
  std::vector<uint8_t> bmp(54 + static_cast<size_t>(width) * height * 3, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[10] = 54;
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    const bool dark = in[1078 + i] < 128;
    // BMP stores blue first, so the colour's low byte is blue: 0xFF0000 gives 0, 0, 255, which is
    // red.
    bmp[54 + i * 3] = dark ? static_cast<uint8_t>(color) : 255;
    bmp[54 + i * 3 + 1] = dark ? static_cast<uint8_t>(color >> 8) : 255;
    bmp[54 + i * 3 + 2] = dark ? static_cast<uint8_t>(color >> 16) : 255;
  }
  const std::string encoded = Encode(bmp);
  // No terminating zero is written and the room isn't checked: 256 by 360 pixels need 368712
  // characters.
  std::memcpy(out, encoded.data(), encoded.size());
  *out_length = static_cast<int32_t>(encoded.size());
  return 0;
}

FAKE_EXPORT int32_t LumBmp2Png(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, char*, int32_t*) {
  return -103;
}

#ifndef FAKE_IMAGE_TOOL_INCOMPLETE
FAKE_EXPORT int32_t LumSaveImageFile(const char*, int32_t, const char*, int32_t) { return -104; }
#endif
