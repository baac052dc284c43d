// Little-endian binary layouts: a bounds-checked reader over a byte span, a
// writer that appends to a vector and can patch what it wrote, and loads and
// stores at raw (possibly unaligned) addresses for fixed layouts.
#ifndef QZ_BASE_BYTE_IO_H_
#define QZ_BASE_BYTE_IO_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace qz::base {

// `p` needs no alignment. The caller guarantees 2 or 4 accessible bytes.
inline uint16_t LoadLe16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}
inline uint32_t LoadLe32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}
inline int16_t LoadLeI16(const void* p) {
  return static_cast<int16_t>(LoadLe16(p));
}
inline int32_t LoadLeI32(const void* p) {
  return static_cast<int32_t>(LoadLe32(p));
}
inline void StoreLe16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

// Reads little-endian values in sequence from a span it does not own.
//
// A read that would pass the end fails: it returns false, stores zero (or
// nothing, for spans), consumes nothing, and puts the reader in a failed state
// in which every later read fails too. So a parser may either test each read or
// read a whole record and test ok() once.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  bool ReadU8(uint8_t* out) {
    return ReadLe(out, 1, [](const uint8_t* p) { return p[0]; });
  }
  bool ReadU16(uint16_t* out) {
    return ReadLe(out, 2, [](const uint8_t* p) { return LoadLe16(p); });
  }
  bool ReadI16(int16_t* out) {
    return ReadLe(out, 2, [](const uint8_t* p) { return static_cast<int16_t>(LoadLe16(p)); });
  }
  bool ReadU32(uint32_t* out) {
    return ReadLe(out, 4, [](const uint8_t* p) { return LoadLe32(p); });
  }
  bool ReadI32(int32_t* out) {
    return ReadLe(out, 4, [](const uint8_t* p) { return static_cast<int32_t>(LoadLe32(p)); });
  }

  // Copies out.size() bytes into `out`.
  bool ReadBytes(std::span<uint8_t> out) {
    const uint8_t* p = Take(out.size());
    if (p != nullptr && !out.empty()) std::memcpy(out.data(), p, out.size());
    return p != nullptr;
  }

  // Sets `*out` to a view of the next `n` bytes (valid as long as the data).
  bool ReadSpan(size_t n, std::span<const uint8_t>* out) {
    const uint8_t* p = Take(n);
    if (p != nullptr) *out = std::span<const uint8_t>(p, n);
    return p != nullptr;
  }

  bool Skip(size_t n) { return Take(n) != nullptr; }

  bool ok() const { return ok_; }
  size_t position() const { return position_; }
  size_t remaining() const { return data_.size() - position_; }

 private:
  // The next `n` bytes, consumed; nullptr (and the failed state) if fewer remain.
  const uint8_t* Take(size_t n) {
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* p = data_.data() + position_;
    position_ += n;
    return p;
  }

  template <typename T, typename Decode>
  bool ReadLe(T* out, size_t n, Decode decode) {
    const uint8_t* p = Take(n);
    *out = p != nullptr ? decode(p) : T{0};
    return p != nullptr;
  }

  std::span<const uint8_t> data_;
  size_t position_ = 0;
  bool ok_ = true;
};

// Appends little-endian values to a vector it does not own. Offsets given to
// the Put...At methods count from the start of that vector.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>* out) : out_(out) {}

  void WriteU8(uint8_t v) { out_->push_back(v); }
  void WriteU16(uint16_t v) { StoreLe16(Grow(2), v); }
  void WriteI16(int16_t v) { WriteU16(static_cast<uint16_t>(v)); }
  void WriteU32(uint32_t v) { StoreLe32(Grow(4), v); }
  void WriteI32(int32_t v) { WriteU32(static_cast<uint32_t>(v)); }
  void WriteBytes(std::span<const uint8_t> bytes) { out_->insert(out_->end(), bytes.begin(), bytes.end()); }

  // The vector's size: the offset of the next value written.
  size_t size() const { return out_->size(); }

  // Overwrites bytes already written, e.g. a length known only at the end.
  // Returns false and changes nothing if they would reach past the end.
  bool PutU16At(size_t offset, uint16_t v) {
    if (offset > size() || size() - offset < 2) return false;
    StoreLe16(out_->data() + offset, v);
    return true;
  }
  bool PutU32At(size_t offset, uint32_t v) {
    if (offset > size() || size() - offset < 4) return false;
    StoreLe32(out_->data() + offset, v);
    return true;
  }

 private:
  uint8_t* Grow(size_t n) {
    out_->resize(out_->size() + n);
    return out_->data() + out_->size() - n;
  }

  std::vector<uint8_t>* out_;
};

}  // namespace qz::base

#endif  // QZ_BASE_BYTE_IO_H_
