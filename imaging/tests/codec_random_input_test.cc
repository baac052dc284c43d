/*
 * Feeds the image decoders damaged, random and deliberately chosen bytes, and checks that they
 * either refuse with a reason or return a consistent picture. Seed files are read from a directory
 * for each format, proved to decode, then mutated and handed to each reader in kReaders, whatever
 * format the bytes came from. Separate tests pin down which signatures SniffFormat accepts and
 * that DecodeImage passes files, and error messages, through from the matching reader.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "imaging/codec.h"
#include "testing/mutator.h"

namespace qz::imaging {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
  // Binary mode and the stream buffer iterators keep each byte as it is, with no newline
  // translation or skipped whitespace. A file that can't be opened comes back empty and then fails
  // the seed check in the test.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The fuzz seed corpus of one format: small valid files of varied layouts.
std::vector<Bytes> Corpus(const char* format) {
  std::vector<Bytes> files;
  // The iteration order is unspecified, so a failing round may involve a different file on another
  // machine. A missing directory throws.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QZ_IMAGING_CORPUS_DIR) / format))
    files.push_back(ReadFile(entry.path()));
  return files;
}

struct Reader {
  const char* name;
  // A function pointer carries no default arguments, so calls through it must pass the error
  // string too.
  std::optional<Image> (*decode)(std::span<const uint8_t>, std::string*);
};

const Reader kReaders[] = {
    {"bmp", DecodeBmp}, {"png", DecodePng}, {"jpeg", DecodeJpeg}, {"gif", DecodeGif}, {"any", DecodeImage}};

// Either a refusal with a reason or a picture whose shape holds together.
void ExpectWellFormed(const std::optional<Image>& image, const std::string& error, const char* reader) {
  if (!image) {
    EXPECT_FALSE(error.empty()) << reader;
    return;
  }
  // ASSERT macros only leave this helper, which must return void for them to compile; the caller
  // has to look at HasFatalFailure to stop.
  ASSERT_GT(image->width(), 0) << reader;
  ASSERT_GT(image->height(), 0) << reader;
  ASSERT_LE(image->width(), kMaxImageSide) << reader;
  ASSERT_LE(image->height(), kMaxImageSide) << reader;
  ASSERT_EQ(image->pixels().size(), static_cast<size_t>(image->width()) * image->height()) << reader;
  // Infinity would satisfy the comparison with 0, so finiteness needs its own check.
  ASSERT_TRUE(std::isfinite(image->dpi_x()) && image->dpi_x() > 0) << reader;
  ASSERT_TRUE(std::isfinite(image->dpi_y()) && image->dpi_y() > 0) << reader;
}

class CodecRandomInputTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CodecRandomInputTest, MutatedFilesGiveAnErrorOrAWellFormedImage) {
  const std::vector<Bytes> corpus = Corpus(GetParam());
  // Also keeps the size from being 0, which the `%` in the loop below divides by.
  ASSERT_GE(corpus.size(), 3u);
  for (const Bytes& file : corpus) {
    std::string error;
    // Seeds must decode before mutation; otherwise the rounds below would mostly exercise early
    // refusals.
    EXPECT_TRUE(DecodeImage(file, &error)) << GetParam() << ": " << error;
  }

  // The argument depends only on the number of files, so adding or removing a seed file changes
  // it.
  testing::Mutator mutator(0x5EED0000 + corpus.size());
  for (int i = 0; i < 3000; ++i) {
    // Every tenth round, 300 of the 3000, uses random bytes instead of a mutated seed.
    const Bytes input = i % 10 == 9 ? mutator.RandomBytes(512) : mutator.Mutate(corpus[i % corpus.size()]);
    for (const Reader& reader : kReaders) {
      std::string error;
      const std::optional<Image> image = reader.decode(input, &error);
      ExpectWellFormed(image, error, reader.name);
      // Stops at the first badly shaped picture rather than repeating the report for thousands of
      // inputs. A refusal without a message is a nonfatal failure and doesn't stop the loop.
      if (HasFatalFailure()) return;
    }
  }
}

// Each value is both the corpus subdirectory and the label in failure messages.
INSTANTIATE_TEST_SUITE_P(Formats, CodecRandomInputTest, ::testing::Values("bmp", "png", "jpeg", "gif"));

struct SniffCase {
  Bytes prefix;
  std::optional<ImageFormat> format;
};

class SniffFormatTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffFormatTest, NamesTheFormatByItsSignature) {
  EXPECT_EQ(SniffFormat(GetParam().prefix), GetParam().format);
}

// The refused prefixes are near misses: signatures cut short, such as PNG without its eighth byte,
// and a GIF version between the two real ones.
INSTANTIATE_TEST_SUITE_P(Signatures, SniffFormatTest,
                         ::testing::Values(SniffCase{{'B', 'M'}, ImageFormat::kBmp},
                                           SniffCase{{0xFF, 0xD8, 0xFF, 0xE0}, ImageFormat::kJpeg},
                                           SniffCase{{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, ImageFormat::kPng},
                                           SniffCase{{'G', 'I', 'F', '8', '7', 'a'}, ImageFormat::kGif},
                                           SniffCase{{'G', 'I', 'F', '8', '9', 'a', 0}, ImageFormat::kGif},
                                           SniffCase{{}, std::nullopt}, SniffCase{{'B'}, std::nullopt},
                                           SniffCase{{0xFF, 0xD8}, std::nullopt},
                                           SniffCase{{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, std::nullopt},
                                           SniffCase{{'G', 'I', 'F', '8', '8', 'a'}, std::nullopt},
                                           SniffCase{{'R', 'I', 'F', 'F'}, std::nullopt}));

TEST(DecodeImageTest, DispatchesToTheSniffedReader) {
  const Image image(2, 1, {0xFF102030, 0xFF405060});
  BmpEncodeOptions bmp;
  bmp.dpi = 300;
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"bmp", *EncodeBmp(image, bmp)},
      {"png", *EncodePng(image, {})},
      {"jpeg", *EncodeJpeg(image, {})},
      {"gif", *EncodeGif(image)},
  };
  for (const auto& [name, file] : files) {
    std::string error;
    const auto decoded = DecodeImage(file, &error);
    ASSERT_TRUE(decoded) << name << ": " << error;
    EXPECT_EQ(decoded->width(), 2) << name;
    EXPECT_EQ(decoded->height(), 1) << name;
  }
  // BMP stores whole pixels per metre, so rounding can be off by half a unit: 0.5 * 0.0254 =
  // 0.0127 dpi.
  EXPECT_NEAR(DecodeImage(files[0].second)->dpi_x(), 300, 0.0127) << "the BMP reader's resolution";

  Bytes broken_png = files[1].second;
  // Twenty bytes keep the 8-byte signature but cut into the header chunk, so the file is still
  // recognised as PNG and the error has to come from that reader.
  broken_png.resize(20);
  std::string error;
  EXPECT_FALSE(DecodeImage(broken_png, &error));
  EXPECT_EQ(error, "truncated PNG data");
  EXPECT_FALSE(DecodeImage(Bytes{'R', 'I', 'F', 'F', 0, 0}, &error));
  EXPECT_EQ(error, "unknown image format");
  EXPECT_FALSE(DecodeImage({}, &error));
  EXPECT_EQ(error, "unknown image format");
}

}  // namespace
}  // namespace qz::imaging
