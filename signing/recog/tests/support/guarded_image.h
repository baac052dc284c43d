// A data image mapped read-only so that the byte after its last one is the
// first byte of an inaccessible page: any read past the image faults.
#ifndef QZ_SIGNING_RECOG_TESTS_SUPPORT_GUARDED_IMAGE_H_
#define QZ_SIGNING_RECOG_TESTS_SUPPORT_GUARDED_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz::recog::testing {

// The size must be a multiple of 4.
class GuardedImage {
 public:
  explicit GuardedImage(const std::vector<uint8_t>& bytes);
  ~GuardedImage();
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace qz::recog::testing

#endif  // QZ_SIGNING_RECOG_TESTS_SUPPORT_GUARDED_IMAGE_H_
