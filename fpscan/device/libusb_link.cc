/*
 * Finds the scanners among the attached USB devices and wraps an opened one as a UsbLink. Counting
 * and opening both go through ListScanners, so an index means a place in that list at the moment
 * of the call. References taken there are dropped before either function returns. An open link
 * owns its handle and shares the libusb context.
 */
#include "fpscan/device/libusb_link.h"

#include <libusb.h>

#include <memory>
#include <utility>
#include <vector>

namespace qz::fpscan {
namespace {

// libusb's context, started on first use. Every open scanner holds it as
// well, so it ends after the last scanner is closed, even when the library
// instance that holds open scanners is destroyed after this file's objects at
// unload.
class UsbContext {
 public:
  UsbContext() {
    // A failed start leaves a null context, which ListScanners turns into an empty list, so
    // callers see no scanners rather than an error.
    if (libusb_init(&context_) != 0) context_ = nullptr;
  }
  ~UsbContext() {
    if (context_ != nullptr) libusb_exit(context_);
  }
  libusb_context* get() const { return context_; }

 private:
  libusb_context* context_ = nullptr;
};

std::shared_ptr<UsbContext> Context() {
  // The static holds one reference and each LibusbLink another; libusb_exit runs when the last of
  // them goes.
  static const std::shared_ptr<UsbContext> context = std::make_shared<UsbContext>();
  return context;
}

// The attached scanners, referenced; the caller unreferences them.
std::vector<libusb_device*> ListScanners() {
  std::vector<libusb_device*> scanners;
  libusb_context* context = Context()->get();
  if (context == nullptr) return scanners;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context, &list);
  // On failure n is negative: the loop does not run and there is no list to free.
  for (ssize_t i = 0; i < n && static_cast<int>(scanners.size()) < kMaxVendorDevices; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(list[i], &descriptor) == 0 && descriptor.idVendor == kScannerVendorId &&
        descriptor.idProduct == kScannerProductId) {
      // Freeing the list below also drops its reference to each device. Without a reference of
      // their own the matches would dangle.
      scanners.push_back(libusb_ref_device(list[i]));
    }
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  return scanners;
}

constexpr int kRequestType = static_cast<int>(LIBUSB_ENDPOINT_OUT) | static_cast<int>(LIBUSB_REQUEST_TYPE_VENDOR) |
                             static_cast<int>(LIBUSB_RECIPIENT_DEVICE);

class LibusbLink final : public UsbLink {
 public:
  LibusbLink(std::shared_ptr<UsbContext> context, libusb_device_handle* handle, uint8_t in, uint8_t out)
      : context_(std::move(context)), handle_(handle), in_(in), out_(out) {}
  ~LibusbLink() override {
    // The interface has to be released while the handle is still open. context_ is dropped after
    // this body, so the handle is closed before libusb can shut down.
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
  }

  int VendorControlOut(uint8_t request, std::span<const uint8_t> data, unsigned timeout_ms) override {
    // libusb takes a non-const buffer even for outgoing data, hence the copy.
    std::vector<uint8_t> copy(data.begin(), data.end());
    const int rc = libusb_control_transfer(
        handle_, static_cast<uint8_t>(kRequestType), request, 0, 0,
        copy.data(), static_cast<uint16_t>(copy.size()), timeout_ms);
    // libusb answers with the number of bytes sent, so a short transfer counts as a failure too.
    return rc == static_cast<int>(copy.size()) ? 0 : -1;
  }

  int BulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, unsigned timeout_ms) override {
    const int rc = libusb_bulk_transfer(handle_, endpoint, data, length, transferred, timeout_ms);
    // A time-out is kept apart from other errors so that the caller can tell a silent scanner from
    // a broken link. Part of the data may have moved by then, which transferred tells.
    if (rc == LIBUSB_ERROR_TIMEOUT) return kTimedOut;
    return rc == 0 ? 0 : -1;
  }

  uint8_t bulk_in_endpoint() const override { return in_; }
  uint8_t bulk_out_endpoint() const override { return out_; }

 private:
  std::shared_ptr<UsbContext> context_;  // outlives handle_
  libusb_device_handle* handle_;
  uint8_t in_;
  uint8_t out_;
};

// The first bulk endpoint of each direction on interface 0.
void FindBulkEndpoints(libusb_device* device, uint8_t* in, uint8_t* out) {
  *in = *out = 0;
  libusb_config_descriptor* config = nullptr;
  // Without an active configuration both addresses stay 0, which stands for "not found": address 0
  // belongs to the control endpoint and is never a bulk one.
  if (libusb_get_active_config_descriptor(device, &config) != 0) return;
  if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
    const libusb_interface_descriptor& setting = config->interface[0].altsetting[0];
    for (int i = 0; i < setting.bNumEndpoints; ++i) {
      const libusb_endpoint_descriptor& ep = setting.endpoint[i];
      if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
      // The top bit of the address gives the direction: 0x81 goes to in, 0x02 to out.
      uint8_t* slot = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? in : out;
      if (*slot == 0) *slot = ep.bEndpointAddress;
    }
  }
  libusb_free_config_descriptor(config);
}

}  // namespace

int CountLibusbScanners() {
  std::vector<libusb_device*> scanners = ListScanners();
  for (libusb_device* d : scanners) libusb_unref_device(d);
  return static_cast<int>(scanners.size());
}

std::unique_ptr<UsbLink> OpenLibusbScanner(int index) {
  std::vector<libusb_device*> scanners = ListScanners();
  std::unique_ptr<UsbLink> link;
  if (index >= 0 && index < static_cast<int>(scanners.size())) {
    libusb_device* device = scanners[static_cast<size_t>(index)];
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) == 0) {
      libusb_set_auto_detach_kernel_driver(handle, 1);
      // Claiming fails when another program holds the interface. The handle is then closed here,
      // since no link exists to do it, and the result stays null.
      if (libusb_claim_interface(handle, 0) == 0) {
        uint8_t in = 0;
        uint8_t out = 0;
        FindBulkEndpoints(device, &in, &out);
        link = std::make_unique<LibusbLink>(Context(), handle, in, out);
      } else {
        libusb_close(handle);
      }
    }
  }
  // The open handle keeps its own reference to the device, so all listed ones can be released, the
  // opened one included.
  for (libusb_device* d : scanners) libusb_unref_device(d);
  return link;
}

}  // namespace qz::fpscan
