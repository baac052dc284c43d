// Feeds arbitrary bytes to the kernel uevent reader as one message, and
// checks that only a hidraw message can be taken for a device control.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/launcher/service_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto control = qz::services::HidControlFromUevent(message);
  if (control && message.find("SUBSYSTEM=hidraw") == std::string_view::npos) std::abort();
  return 0;
}
