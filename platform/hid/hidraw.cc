/*
 * Finds hidraw nodes through sysfs and opens them as devices whose reports start with an id byte.
 * Enumerate lists nodes without opening them and takes their ids from the uevent text. Open asks
 * the kernel for the ids and the report descriptor; the parsed descriptor supplies the usage, the
 * report length and the numbered_ flag, which decides how ReadInputReport fills its buffer. A
 * blocked read ends through the StopSignal that each device owns.
 */
#include "platform/hid/hidraw.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/hid/fd_wait.h"
#include "platform/hid/report_descriptor.h"

namespace qz::hid {
namespace {

// Owns fd_ and closes it when destroyed, so no read or write may still be running by then.
class HidrawDevice final : public HidDevice {
 public:
  HidrawDevice(int fd, const HidAttributes& attributes, bool numbered)
      : fd_(fd), attributes_(attributes), numbered_(numbered) {}
  ~HidrawDevice() override { close(fd_); }

  const HidAttributes& attributes() const override { return attributes_; }

  ReadResult ReadInputReport(std::span<uint8_t> buffer) override {
    // With one byte, an unnumbered device would have room for the added id alone, and the read
    // below would ask for 0 bytes.
    if (buffer.size() < 2) return {ReadStatus::kFailed, 0, EINVAL};
    // hidraw leaves out the id byte of unnumbered reports; Windows puts a 0 there.
    const size_t offset = numbered_ ? 0 : 1;
    for (;;) {
      int error = 0;
      WaitResult wait = WaitReadable(fd_, stop_, &error);
      if (wait == WaitResult::kStopped) return {ReadStatus::kStopped, 0, 0};
      if (wait == WaitResult::kFailed) return {ReadStatus::kFailed, 0, error};
      ssize_t n = read(fd_, buffer.data() + offset, buffer.size() - offset);
      // Goes back to the wait, where a stop raised in the meantime is noticed.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A read of 0 bytes sets no errno, so ENODEV is reported for it.
      if (n <= 0) return {ReadStatus::kFailed, 0, n < 0 ? errno : ENODEV};
      if (!numbered_) buffer[0] = 0;
      // The length counts the added byte: 8 bytes read from an unnumbered device are returned as
      // 9.
      return {ReadStatus::kReport, static_cast<size_t>(n) + offset, 0};
    }
  }

  void StopReading() override { stop_.Raise(); }

  bool SendFeatureReport(std::span<const uint8_t> report) override {
    // The request is defined as both reading and writing its buffer, so it gets a copy instead of
    // the caller's const bytes.
    std::vector<uint8_t> copy(report.begin(), report.end());
    if (copy.empty()) {
      errno = EINVAL;
      return false;
    }
    return ioctl(fd_, HIDIOCSFEATURE(copy.size()), copy.data()) >= 0;
  }

  // hidraw polls always writable: the wait returns at once, and the write
  // itself blocks until the device takes the report or the kernel's 5 s pass.
  bool WriteOutputReport(std::span<const uint8_t> report, int timeout_ms) override {
    if (!WaitWritable(fd_, timeout_ms)) return false;
    ssize_t n = write(fd_, report.data(), report.size());
    // A short write sets no errno; EIO keeps the rule that false comes with one.
    if (n >= 0 && static_cast<size_t>(n) != report.size()) errno = EIO;
    return n >= 0 && static_cast<size_t>(n) == report.size();
  }

 private:
  const int fd_;
  const HidAttributes attributes_;
  const bool numbered_;
  StopSignal stop_;
};

// The whole rest of the name must be a decimal number: "hidraw12" gives 12, while "hidraw" and
// "hidraw1a" give nullopt.
std::optional<unsigned> HidrawNumber(const std::string& name) {
  constexpr std::string_view kPrefix = "hidraw";
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  unsigned number = 0;
  const char* first = name.data() + kPrefix.size();
  const char* last = name.data() + name.size();
  auto [end, ec] = std::from_chars(first, last, number);
  if (ec != std::errc() || end != last) return std::nullopt;
  return number;
}

// Parses into 32 bits so that 10000 (hex) is seen as too large and refused instead of being cut to
// 0.
bool ParseHex16(std::string_view text, uint16_t* out) {
  uint32_t value = 0;
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size() || value > 0xFFFF) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

// Uses the first line that starts with the key: "HID_ID=0003:00001234:0000ABCD" gives vendor
// 0x1234 and product 0xABCD, and the field before the first colon is ignored.
bool ParseHidId(std::string_view uevent, uint16_t* vendor_id, uint16_t* product_id) {
  constexpr std::string_view kKey = "HID_ID=";
  size_t start = 0;
  while (start < uevent.size()) {
    size_t end = uevent.find('\n', start);
    if (end == std::string_view::npos) end = uevent.size();
    std::string_view line = uevent.substr(start, end - start);
    start = end + 1;
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    size_t first_colon = line.find(':');
    size_t second_colon = first_colon == std::string_view::npos ? first_colon : line.find(':', first_colon + 1);
    if (second_colon == std::string_view::npos) return false;
    std::string_view vendor = line.substr(first_colon + 1, second_colon - first_colon - 1);
    std::string_view product = line.substr(second_colon + 1);
    // The fields are 8 hex digits wide; vendor and product ids fit 16 bits.
    auto trim = [](std::string_view field) {
      while (field.size() > 4 && field.front() == '0') field.remove_prefix(1);
      return field;
    };
    // Both ids are parsed into locals first, so a bad product field leaves the caller's vendor id
    // untouched as well.
    uint16_t v = 0;
    uint16_t p = 0;
    if (!ParseHex16(trim(vendor), &v) || !ParseHex16(trim(product), &p)) return false;
    *vendor_id = v;
    *product_id = p;
    return true;
  }
  return false;
}

HidrawBackend::HidrawBackend(std::filesystem::path sysfs_root, std::filesystem::path dev_root)
    : sysfs_root_(std::move(sysfs_root)), dev_root_(std::move(dev_root)) {}

std::vector<HidInterface> HidrawBackend::Enumerate() {
  std::vector<std::pair<unsigned, std::string>> names;
  std::error_code ec;
  // With the error_code forms, a missing folder or a failed step ends the loop with the names
  // found so far instead of throwing.
  for (std::filesystem::directory_iterator it(sysfs_root_ / "class" / "hidraw", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (auto number = HidrawNumber(name)) names.emplace_back(*number, name);
  }
  // Orders by number, not by text, so hidraw2 comes before hidraw10.
  std::sort(names.begin(), names.end());

  std::vector<HidInterface> found;
  for (const auto& [number, name] : names) {
    HidInterface item;
    item.path = (dev_root_ / name).string();
    std::ifstream uevent(sysfs_root_ / "class" / "hidraw" / name / "device" / "uevent");
    std::ostringstream text;
    text << uevent.rdbuf();
    // The result is ignored on purpose: a uevent that cannot be read or parsed leaves both ids at
    // 0, meaning unknown, and the node is still listed.
    ParseHidId(text.str(), &item.vendor_id, &item.product_id);
    found.push_back(std::move(item));
  }
  return found;
}

std::unique_ptr<HidDevice> HidrawBackend::Open(const HidInterface& item, int* error) {
  int fd = open(item.path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  // Each failure after the open returns through here, so fd is closed. The errno comes in by
  // value, before close can change it.
  auto fail = [&](int code) -> std::unique_ptr<HidDevice> {
    *error = code;
    close(fd);
    return nullptr;
  };
  hidraw_devinfo devinfo{};
  if (ioctl(fd, HIDIOCGRAWINFO, &devinfo) < 0) return fail(errno);
  int descriptor_size = 0;
  if (ioctl(fd, HIDIOCGRDESCSIZE, &descriptor_size) < 0) return fail(errno);
  hidraw_report_descriptor descriptor{};
  // The kernel takes size as the number of bytes to copy, so it must not exceed the fixed array
  // that receives them.
  descriptor.size = static_cast<uint32_t>(std::clamp(descriptor_size, 0, HID_MAX_DESCRIPTOR_SIZE));
  if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return fail(errno);
  auto parsed = ParseReportDescriptor(std::span<const uint8_t>(descriptor.value, descriptor.size));
  if (!parsed) return fail(EPROTO);

  HidAttributes attributes;
  // The kernel's struct holds the ids as signed 16-bit numbers; the cast restores those from
  // 0x8000 up.
  attributes.vendor_id = static_cast<uint16_t>(devinfo.vendor);
  attributes.product_id = static_cast<uint16_t>(devinfo.product);
  attributes.usage_page = parsed->usage_page;
  attributes.usage = parsed->usage;
  attributes.input_report_length = parsed->input_report_length;
  // The device takes over fd here, so fail must not be used from this point on.
  return std::make_unique<HidrawDevice>(fd, attributes, parsed->numbered_reports);
}

}  // namespace qz::hid
