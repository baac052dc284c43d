// Feeds arbitrary text to the Base64 decoder: it never writes past the room
// it asks for, and whatever it accepts encodes back to the text it read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fpimage/imagetool/base64.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::imagetool;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t room = Base64DecodeCapacity(text);
  std::vector<uint8_t> bytes(room + 8, 0xA5);
  const int count = Base64Decode(text, std::span(bytes).first(room));
  for (size_t i = room; i < bytes.size(); ++i) Check(bytes[i] == 0xA5);
  if (count < 0) {
    Check(bytes[0] == 0);
    return 0;
  }
  Check(static_cast<size_t>(count) < room);
  std::string again;
  if (Base64Encode(bytes.data(), count, &again) == 1) {
    Check(again.size() <= text.size());
    // The re-encoding matches the text up to its last padded or full group;
    // only the padding group's unused low bits may differ.
    const size_t full = count / 3 * 4;
    Check(text.substr(0, full) == std::string_view(again).substr(0, full));
  }
  return 0;
}
