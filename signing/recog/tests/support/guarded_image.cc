/*
 * Maps whole pages for the image plus one guard page, copies the bytes in while the pages are
 * writable, then removes write access from the image and all access from the guard page; the
 * destructor unmaps both together.
 */
#include "signing/recog/tests/support/guarded_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace qz::recog::testing {

GuardedImage::GuardedImage(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
  if (bytes.size() % 4 != 0) throw std::invalid_argument("guarded image size not a multiple of 4");
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t data_pages = (bytes.size() + page - 1) / page;
  mapping_size_ = (data_pages + 1) * page;
  void* mapping = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::runtime_error("mmap failed");
  mapping_ = static_cast<uint8_t*>(mapping);
  // With 4,096-byte pages, 5,000 bytes take two pages and start at offset 3,192.
  uint8_t* start = mapping_ + data_pages * page - bytes.size();
  if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
  if (mprotect(mapping_, data_pages * page, PROT_READ) != 0 ||
      mprotect(mapping_ + data_pages * page, page, PROT_NONE) != 0) {
    throw std::runtime_error("mprotect failed");
  }
  data_ = start;
}

GuardedImage::~GuardedImage() {
  if (mapping_ != nullptr) munmap(mapping_, mapping_size_);
}

}  // namespace qz::recog::testing
