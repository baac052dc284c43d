// The seven exports: decode the Base64 image, check the BMP header, hand the
// pixel work to the converters with a zeroed output buffer, encode the result
// and copy its text out.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fpimage/imagetool/base64.h"
#include "fpimage/imagetool/converters.h"
#include "fpimage/imagetool/lum_image_tool.h"
#include "fpimage/imagetool/save_path.h"
#include "fpimage/pixmorph/pixmorph.h"
#include "imaging/codec.h"
#include "platform/files.h"

namespace qz::imagetool {
namespace {

// These codes cross the C interface. Resized and BmpCutSize share -103; recolouring has a second
// code for a file the converter cannot read, and cutting has one for missing text.
constexpr int32_t kColourFailed = -101;
constexpr int32_t kColourUnreadable = -110;
constexpr int32_t kCombineFailed = -102;
constexpr int32_t kSizeFailed = -103;
constexpr int32_t kSaveFailed = -104;
constexpr int32_t kQualityFailed = -108;
constexpr int32_t kCutNoText = -109;

// The smaller size is the shortest file whose header is read. The larger is 54 + 256 * 4, a header
// with a full palette, and serves as slack in the work buffer sizes.
constexpr int64_t kBmpHeaderSize = 54;
constexpr int64_t kPalettedHeaderSize = 1078;
constexpr int64_t kMaxSide = imaging::kMaxImageSide;
// Lengths leave through an int32_t, so a buffer or text above this could not be reported.
constexpr int64_t kMaxBuffer = INT32_MAX;

// Runs an export's body; an exception (memory exhausted) becomes `failure`,
// since none may cross into a C caller.
template <typename Body>
int32_t NoThrow(int32_t failure, Body body) {
  // DeliverText writes to the caller after its last step that can throw, so an exception caught
  // here still finds the caller's output unchanged.
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// A zeroed work buffer from calloc, which leaves large ones untouched until
// they are written.
class WorkBuffer {
 public:
  // An empty buffer when `size` is negative, above kMaxBuffer or cannot be had.
  explicit WorkBuffer(int64_t size) {
    // Returning early leaves data_ null, which ok() reports as a failure.
    if (size < 0 || size > kMaxBuffer) return;
    // calloc may answer null for a size of 0, which would look like exhausted memory, so one byte
    // is asked for and size_ still says 0.
    data_.reset(static_cast<uint8_t*>(std::calloc(size > 0 ? size : 1, 1)));
    if (data_) size_ = static_cast<size_t>(size);
  }
  // Ask this before using span(): after a failed allocation the span is empty.
  bool ok() const { return data_ != nullptr; }
  std::span<uint8_t> span() { return {data_.get(), size_}; }
  // The first `length` bytes, the result a converter reported; nullopt when
  // it reported none or more than the buffer holds.
  std::optional<std::span<const uint8_t>> Result(int length) const {
    // The sign is tested first, because a negative length cast to size_t would become a huge
    // number.
    if (length <= 0 || static_cast<size_t>(length) > size_) return std::nullopt;
    return std::span<const uint8_t>(data_.get(), static_cast<size_t>(length));
  }

 private:
  // Memory from calloc has to go back through free, not the default delete.
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

// The caller's text: up to `length` characters or its first zero byte.
std::string_view TextArgument(const char* text, int32_t length) {
  // A negative length must stop here, since the cast below would turn it into an enormous limit.
  if (text == nullptr || length <= 0) return {};
  // strnlen looks at no more than `length` characters, so the text needs no terminator.
  return std::string_view(text, strnlen(text, static_cast<size_t>(length)));
}

// The decoded bytes, or nullopt when the text does not decode.
std::optional<std::vector<uint8_t>> DecodeArgument(std::string_view text) {
  // The capacity is an upper bound taken from the text, so the buffer may be longer than the
  // decoded bytes.
  std::vector<uint8_t> bytes(Base64DecodeCapacity(text));
  const int count = Base64Decode(text, bytes);
  if (count < 0) return std::nullopt;
  // Cutting to the real count makes size() the file's length, which the header check in
  // ReadBmpSize relies on.
  bytes.resize(static_cast<size_t>(count));
  return bytes;
}

// The header's values as stored, signed and unchecked: zero and negative sides get this far, and
// the exports decide what they accept.
struct HeaderSize {
  int32_t width;
  int32_t height;
};

// Widening to uint32_t before the shifts keeps a top byte of 0x80 or more out of the sign bit of
// an int. The bytes 98 FE FF FF give 0xFFFFFE98, which is -360.
int32_t LoadLe32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

// Width and height from the BMP header; nullopt for files shorter than it.
std::optional<HeaderSize> ReadBmpSize(std::span<const uint8_t> file) {
  // The reads below reach byte 25, so this length check has to come first.
  if (static_cast<int64_t>(file.size()) < kBmpHeaderSize) return std::nullopt;
  return HeaderSize{LoadLe32(&file[18]), LoadLe32(&file[22])};
}

// Takes an argument from text to file bytes and header size. `size` is written on success alone;
// text that does not decode and a file that is too short both give nullopt.
std::optional<std::vector<uint8_t>> DecodeBmpArgument(const char* text, int32_t length, HeaderSize* size) {
  std::optional<std::vector<uint8_t>> file = DecodeArgument(TextArgument(text, length));
  if (!file) return std::nullopt;
  const std::optional<HeaderSize> header = ReadBmpSize(*file);
  if (!header) return std::nullopt;
  *size = *header;
  return file;
}

// One unsigned comparison refuses large and negative values: -360 becomes 4294966936, far above
// 1000. Zero passes.
bool AtMost(int32_t value, uint32_t limit) {
  return static_cast<uint32_t>(value) <= limit;
}
// Unlike AtMost this refuses zero as well, as a result needs at least one pixel each way.
bool SideAllowed(int64_t side) {
  return side >= 1 && side <= kMaxSide;
}

// The Base64 text of `result`, copied into `out` with its length in
// `out_length`; false when it cannot be encoded.
bool DeliverText(std::optional<std::span<const uint8_t>> result, char* out, int32_t* out_length) {
  // A missing result is accepted as an argument so that callers can pass WorkBuffer::Result
  // straight in and test once.
  if (!result || result->size() > static_cast<size_t>(kMaxBuffer)) return false;
  std::string text;
  if (Base64Encode(result->data(), static_cast<int32_t>(result->size()), &text) != 1) return false;
  // Base64 turns 3 bytes into 4 characters, so a result that fits in 32 bits can still have a text
  // that does not.
  if (text.size() > static_cast<size_t>(kMaxBuffer)) return false;
  // Both writes to the caller come after the last check; moving one up would break the promise
  // that a failure changes nothing. No terminator is added.
  std::memcpy(out, text.data(), text.size());
  *out_length = static_cast<int32_t>(text.size());
  return true;
}

// Room for a 24-bit BMP of the result: at least `requested`, but never less
// than the file needs.
int64_t Bmp24Room(int64_t requested, int32_t width, int32_t height) {
  // Rows of a 24-bit BMP are padded to 4 bytes, so narrow pictures outgrow a plain 3 bytes per
  // pixel: 1 x 2000 needs 54 + 4 * 2000 = 8054, while 3 * 2000 + 1078 is 7078.
  return std::max(requested, static_cast<int64_t>(pixmorph::Bmp24FileSize(width, height)));
}

// Room for the PNG file of a width x height picture: 8-bit RGBA rows with
// their filter byte, stored without compression at worst.
int64_t PngRoom(int64_t requested, int64_t width, int64_t height) {
  // For 1 x 8000 the raw rows are 8000 * 5 = 40000 bytes and the room is 40000 + 78 + 256 = 40334,
  // more than the 33078 requested.
  const int64_t raw = height * (4 * width + 1);
  return std::max(requested, raw + raw / 512 + 256);
}

// The raster LumEx_GetQuality takes: one grey byte per pixel, rows from the
// top, no padding.
std::vector<uint8_t> GreyRaster(const imaging::Image& picture) {
  std::vector<uint8_t> raster;
  raster.reserve(picture.pixels().size());
  for (imaging::Argb p : picture.pixels()) {
    // The weights add up to 1000, so the result stays within 0..255, and the 500 rounds to
    // nearest: pure green gives (255 * 587 + 500) / 1000 = 150, where plain division would give
    // 149.
    raster.push_back(static_cast<uint8_t>(
        (imaging::RedOf(p) * 299 + imaging::GreenOf(p) * 587 + imaging::BlueOf(p) * 114 + 500) / 1000));
  }
  return raster;
}

// Shared body of Bmp2Png and BmpSize. The resize produces a 24-bit BMP either way; with `as_png` a
// second conversion turns that file into a PNG.
int32_t Resized(const char* text, int32_t length, int32_t src_width, int32_t src_height, int32_t dst_width,
                int32_t dst_height, bool as_png, char* out, int32_t* out_length) {
  if (text == nullptr || out == nullptr || out_length == nullptr) return kSizeFailed;
  HeaderSize size{};
  const std::optional<std::vector<uint8_t>> file = DecodeBmpArgument(text, length, &size);
  // The caller's source size is a cross-check: it must equal the header's, and the header's values
  // are used from here on.
  if (!file || size.width != src_width || size.height != src_height) return kSizeFailed;
  if (as_png && (!AtMost(size.width, 1000) || !AtMost(size.height, 1000))) return kSizeFailed;
  // Bounding the target sides here keeps the room computed below small enough for the work
  // buffers.
  if (!SideAllowed(dst_width) || !SideAllowed(dst_height)) return kSizeFailed;

  const int64_t pixels = int64_t{dst_width} * dst_height;
  // A 100 x 50 target asks for 4 * 5000 + 1078 = 21078 bytes as PNG and 3 * 5000 + 1078 = 16078 as
  // BMP.
  const int64_t room = (as_png ? 4 : 3) * pixels + kPalettedHeaderSize;
  WorkBuffer resized(Bmp24Room(room, dst_width, dst_height));
  if (!resized.ok()) return kSizeFailed;
  const Converters& converters = ActiveConverters();
  const int resized_length = converters.resize(*file, size.width, size.height, resized.span(), dst_width, dst_height);
  // This is a view into `resized`, not a copy, so that buffer has to outlive the PNG encoding,
  // which reads from it while writing to a buffer of its own.
  const std::optional<std::span<const uint8_t>> resized_file = resized.Result(resized_length);
  if (!resized_file) return kSizeFailed;
  if (!as_png) return DeliverText(resized_file, out, out_length) ? 0 : kSizeFailed;

  WorkBuffer png(PngRoom(room, dst_width, dst_height));
  if (!png.ok()) return kSizeFailed;
  const int png_length = converters.encode_png(*resized_file, dst_width, dst_height, png.span());
  return DeliverText(png.Result(png_length), out, out_length) ? 0 : kSizeFailed;
}

// The header's sides may be 0..1000 here; a zero side is left for the converter to judge.
int32_t ChangeImageColor(const char* text, int32_t length, int32_t colour, char* out, int32_t* outLength) {
  if (text == nullptr || out == nullptr || outLength == nullptr) return kColourFailed;
  // Wanted for its size alone: the buffer follows the text up to its first zero byte, not the
  // `length` passed in.
  const std::string_view argument = TextArgument(text, length);
  HeaderSize size{};
  const std::optional<std::vector<uint8_t>> file = DecodeBmpArgument(text, length, &size);
  if (!file || !AtMost(size.width, 1000) || !AtMost(size.height, 1000)) return kColourFailed;

  // A text of 124320 characters asks for 3 * 124320 - 2156 = 370804 bytes. For short texts the
  // term turns negative (72 characters give -1940) and the BMP size of the picture takes over.
  WorkBuffer recoloured(Bmp24Room(3 * static_cast<int64_t>(argument.size()) - 2156, size.width, size.height));
  if (!recoloured.ok()) return kColourFailed;
  const int result = ActiveConverters().recolour(*file, size.width, size.height, colour, recoloured.span());
  // Has to precede DeliverText, where a negative result would end as the general -101.
  if (result == pixmorph::kUnreadable) return kColourUnreadable;
  return DeliverText(recoloured.Result(result), out, outLength) ? 0 : kColourFailed;
}

int32_t GenImage(const char* textA, int32_t lengthA, const char* textB, int32_t lengthB, char* out,
                 int32_t* outLength) {
  if (textA == nullptr || textB == nullptr || out == nullptr || outLength == nullptr) return kCombineFailed;
  HeaderSize a{}, b{};
  const std::optional<std::vector<uint8_t>> file_a = DecodeBmpArgument(textA, lengthA, &a);
  const std::optional<std::vector<uint8_t>> file_b = DecodeBmpArgument(textB, lengthB, &b);
  if (!file_a || !file_b) return kCombineFailed;
  // The larger of each side is what must be allowed, so one image may have a zero or negative side
  // when the other makes up for it: heights -3 and 3 give 3.
  const int32_t width = std::max(a.width, b.width), height = std::max(a.height, b.height);
  if (!SideAllowed(width) || !SideAllowed(height)) return kCombineFailed;

  // Images of 30 x 5 and 7 x 20 share a 30 x 20 sheet and ask for 3 * 600 + 1078 = 2878 bytes.
  WorkBuffer combined(Bmp24Room(3 * int64_t{width} * height + kPalettedHeaderSize, width, height));
  if (!combined.ok()) return kCombineFailed;
  const int result = ActiveConverters().combine(*file_a, *file_b, combined.span());
  if (result < 0) return kCombineFailed;
  // An empty combination is a success that leaves outLength alone, so it must not reach
  // DeliverText, which would refuse it.
  if (result == 0) return 0;
  return DeliverText(combined.Result(result), out, outLength) ? 0 : kCombineFailed;
}

int32_t Bmp2Png(const char* text, int32_t length, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                int32_t dstHeight, char* out, int32_t* outLength) {
  return Resized(text, length, srcWidth, srcHeight, dstWidth, dstHeight, true, out, outLength);
}

// The folders are made before the text is decoded, so a refusal for bad text can leave new folders
// behind.
int32_t SaveImageFile(const char* text, int32_t length, const char* path, int32_t /*reserved*/) {
  if (text == nullptr || path == nullptr || *path == '\0') return kSaveFailed;
  const std::string normal = NormaliseSavePath(path);
  const size_t last = normal.rfind('/');
  // The trailing '/' is kept so that the walk creates the last folder too. Without a separator the
  // bare name goes in, the walk answers -2 and the save is refused.
  const std::string folder = last == std::string::npos ? normal : normal.substr(0, last + 1);
  if (CreateDirectoryChain(folder) != 0) return kSaveFailed;

  const std::optional<std::vector<uint8_t>> bytes = DecodeArgument(TextArgument(text, length));
  if (!bytes || bytes->empty()) return kSaveFailed;
  return platform::WriteFileAtomically(normal, *bytes) == 0 ? 0 : kSaveFailed;
}

int32_t GetImageQuality(const char* text, int32_t length, int32_t* quality) {
  if (text == nullptr || quality == nullptr) return kQualityFailed;
  HeaderSize size{};
  const std::optional<std::vector<uint8_t>> file = DecodeBmpArgument(text, length, &size);
  // Zero is refused too, which is why AtMost does not serve here.
  if (!file || size.width < 1 || size.width > 1000 || size.height < 1 || size.height > 1000) return kQualityFailed;
  const std::optional<imaging::Image> picture = imaging::DecodeImage(*file);
  // The rating call gets a bare pointer plus the header's size, so a picture of another size could
  // make it read past the raster.
  if (!picture || picture->width() != size.width || picture->height() != size.height) return kQualityFailed;

  const std::vector<uint8_t> raster = GreyRaster(*picture);
  const int rating = ActiveConverters().rate_quality(size.width, size.height, raster.data());
  // Zero counts as a failure along with negative ratings, and `quality` keeps its old value.
  if (rating <= 0) return kQualityFailed;
  *quality = rating;
  return 0;
}

int32_t BmpSize(const char* text, int32_t length, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                int32_t dstHeight, char* out, int32_t* outLength) {
  return Resized(text, length, srcWidth, srcHeight, dstWidth, dstHeight, false, out, outLength);
}

// The source size arguments are ignored; the header alone decides.
int32_t BmpCutSize(const char* text, int32_t length, int32_t /*srcWidth*/, int32_t /*srcHeight*/, int32_t cutWidth,
                   int32_t cutHeight, char* out, int32_t* outLength) {
  // Tested before the output pointers, so a call missing both text and output gets -109.
  if (text == nullptr) return kCutNoText;
  if (out == nullptr || outLength == nullptr) return kSizeFailed;
  HeaderSize size{};
  const std::optional<std::vector<uint8_t>> file = DecodeBmpArgument(text, length, &size);
  if (!file || !SideAllowed(size.width) || !SideAllowed(size.height)) return kSizeFailed;

  // `pixels` sets the room requested, while the piece's sides give the least a BMP of that piece
  // needs; Bmp24Room takes the larger.
  int64_t pixels = 0;
  int32_t piece_width = 0, piece_height = 0;
  if (cutWidth > 0 && cutHeight > 0) {
    pixels = int64_t{cutWidth} * cutHeight;
    piece_width = cutWidth;
    piece_height = cutHeight;
  } else if (cutWidth == 0 && cutHeight > 0) {
    // The whole image is counted cutHeight times: 20 x 30 with 2 rows asks for 3 * 1200 + 1078 =
    // 4678 bytes. A large cutHeight can thus exceed kMaxBuffer and be refused.
    pixels = int64_t{size.width} * size.height * cutHeight;
    piece_width = size.width;
    piece_height = cutHeight;
  } else if (cutWidth == 0 && cutHeight < 0) {
    pixels = int64_t{size.width} * size.height;
    piece_width = size.width;
    piece_height = size.height;
  } else {
    // Left over are a negative width, a positive width without a positive height, and two zeros.
    return kSizeFailed;
  }

  WorkBuffer cut(Bmp24Room(3 * pixels + kPalettedHeaderSize, piece_width, piece_height));
  if (!cut.ok()) return kSizeFailed;
  // The converter gets the cut size as the caller gave it, zeros and negatives included, and has
  // to answer for a piece larger than the image.
  const int result = ActiveConverters().cut(*file, size.width, size.height, cut.span(), cutWidth, cutHeight);
  return DeliverText(cut.Result(result), out, outLength) ? 0 : kSizeFailed;
}

}  // namespace
}  // namespace qz::imagetool

using qz::imagetool::NoThrow;

// The lambda may capture by reference because NoThrow runs it before returning.
int32_t LumChangeImageColor(const char* text, int32_t length, int32_t colour, char* out, int32_t* outLength) {
  return NoThrow(qz::imagetool::kColourFailed,
                 [&] { return qz::imagetool::ChangeImageColor(text, length, colour, out, outLength); });
}

int32_t LumGenImage(const char* textA, int32_t lengthA, const char* textB, int32_t lengthB, char* out,
                    int32_t* outLength) {
  return NoThrow(qz::imagetool::kCombineFailed,
                 [&] { return qz::imagetool::GenImage(textA, lengthA, textB, lengthB, out, outLength); });
}

int32_t LumBmp2Png(const char* text, int32_t length, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                   int32_t dstHeight, char* out, int32_t* outLength) {
  return NoThrow(qz::imagetool::kSizeFailed, [&] {
    return qz::imagetool::Bmp2Png(text, length, srcWidth, srcHeight, dstWidth, dstHeight, out, outLength);
  });
}

// When an exception ends the save with -104, folders made before it stay.
int32_t LumSaveImageFile(const char* text, int32_t length, const char* path, int32_t reserved) {
  return NoThrow(qz::imagetool::kSaveFailed,
                 [&] { return qz::imagetool::SaveImageFile(text, length, path, reserved); });
}

int32_t LumGetImageQuality(const char* text, int32_t length, int32_t* quality) {
  return NoThrow(qz::imagetool::kQualityFailed, [&] { return qz::imagetool::GetImageQuality(text, length, quality); });
}

int32_t LumBmpSize(const char* text, int32_t length, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                   int32_t dstHeight, char* out, int32_t* outLength) {
  return NoThrow(qz::imagetool::kSizeFailed, [&] {
    return qz::imagetool::BmpSize(text, length, srcWidth, srcHeight, dstWidth, dstHeight, out, outLength);
  });
}

// Missing text gives -109 from the body, while an exception gives -103.
int32_t LumBmpCutSize(const char* text, int32_t length, int32_t srcWidth, int32_t srcHeight, int32_t cutWidth,
                      int32_t cutHeight, char* out, int32_t* outLength) {
  return NoThrow(qz::imagetool::kSizeFailed, [&] {
    return qz::imagetool::BmpCutSize(text, length, srcWidth, srcHeight, cutWidth, cutHeight, out, outLength);
  });
}
