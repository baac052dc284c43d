/*
 * Answers whether a supported tablet is plugged in by reading the id files under a USB device
 * folder, and caches the result. IsAttached first drains the kernel announcements, then walks the
 * folder again only if one mattered, some were lost or the answer is too old. The cached answer
 * and device count are shared under one mutex.
 */
#include "signing/tablet/presence_scan.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signing/tablet/supported_tablets.h"

namespace qz::tablet {
namespace {

// A sysfs id file holds four hex digits and a newline.
std::optional<uint16_t> ReadIdFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  // Eight bytes leave room to notice overlong content: "2f9e\n" reads as 5, trims to 4 and parses
  // to 0x2F9E, while a missing file reads 0 and gives nullopt.
  char text[8] = {};
  file.read(text, sizeof text);
  size_t length = static_cast<size_t>(file.gcount());
  if (length > 0 && text[length - 1] == '\n') --length;
  if (length != 4) return std::nullopt;
  uint16_t value = 0;
  auto [end, ec] = std::from_chars(text, text + 4, value, 16);
  // Parsing stops at the first non-hex character, so the end check is what rejects "12g4".
  if (ec != std::errc() || end != text + 4) return std::nullopt;
  return value;
}

bool AnnouncesUsbDeviceChange(std::string_view message) {
  const auto event = hid::ParseUevent(message);
  return event && event->subsystem == "usb" && (event->action == "add" || event->action == "remove");
}

}  // namespace

void AttachedUsbIds::Add(uint16_t vendor_id, uint16_t product_id) {
  if (size_ == kRoom || Contains(vendor_id, product_id)) return;
  pairs_[size_++] = {vendor_id, product_id};
}

bool AttachedUsbIds::Contains(uint16_t vendor_id, uint16_t product_id) const {
  return std::any_of(pairs_.begin(), pairs_.begin() + size_,
                     [&](const Pair& p) { return p.vendor_id == vendor_id && p.product_id == product_id; });
}

bool IsSupportedUsbPair(uint16_t vendor_id, uint16_t product_id) {
  return vendor_id == kTabletVendorId && TabletForProduct(product_id) != nullptr;
}

bool ScanUsbDevices(const std::filesystem::path& usb_devices, AttachedUsbIds* ids, size_t* devices) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  // An error ends the walk without throwing; a folder that cannot be opened yields no entries and
  // thus no tablet.
  for (std::filesystem::directory_iterator it(usb_devices, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the order of the collected ids repeatable.
  std::sort(entries.begin(), entries.end());

  bool found = false;
  size_t walked = 0;
  for (const auto& entry : entries) {
    auto vendor = ReadIdFile(entry / "idVendor");
    auto product = ReadIdFile(entry / "idProduct");
    if (!vendor || !product || *vendor == 0) continue;
    ++walked;
    ids->Add(*vendor, *product);
    // Judged from the pair itself, not from `ids`, so a tablet found after that list is full still
    // counts.
    found = found || IsSupportedUsbPair(*vendor, *product);
  }
  if (devices != nullptr) *devices = walked;
  return found;
}

UsbPresence::UsbPresence(std::filesystem::path usb_devices, std::unique_ptr<hid::UeventSource> uevents,
                         const base::Clock& clock)
    : usb_devices_(std::move(usb_devices)), clock_(clock), uevents_(std::move(uevents)) {}

bool UsbPresence::IsAttached() {
  std::lock_guard lock(mutex_);
  // Drained before the walk: an announcement that comes during the walk
  // stays queued and makes the next call walk again. A source without a
  // socket reports a loss on every drain; the answer's lifetime covers it.
  const bool complete =
      uevents_->Drain([this](std::string_view message) { stale_ = stale_ || AnnouncesUsbDeviceChange(message); });
  const bool lost = !complete && uevents_->fd() >= 0;
  const int64_t now_ms = clock_.NowMs();
  // `stale_` starts true, so the first call always walks. After a walk stamped 5000, a quiet call
  // at 5999 reuses the answer and one at 6000 walks again.
  if (stale_ || lost || now_ms - walked_at_ms_ >= kAnswerLifetimeMs) {
    AttachedUsbIds ids;
    attached_ = ScanUsbDevices(usb_devices_, &ids, &devices_seen_);
    stale_ = false;
    walked_at_ms_ = now_ms;
  }
  return attached_;
}

size_t UsbPresence::devices_seen() {
  std::lock_guard lock(mutex_);
  return devices_seen_;
}

}  // namespace qz::tablet
