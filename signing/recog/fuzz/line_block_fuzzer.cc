// Reads a line over the sample image whose "SLM" chunk block carries
// hostile bytes: the input is a list of patches (u32 offset, u8 length,
// bytes) applied to the block, so that every mutation stays close to a
// block the engine would read. The image is attached with its size, as the
// signing program attaches the data file; whatever the attach-time check
// lets through must be searched without faults.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/recog.h"
#include "testing/recog_image/recog_image.h"
#include "testing/recog_image/sample_image.h"

namespace {

using namespace qz;

struct Sample {
  Sample() : characters(recog_image::SampleLineImage(1)) {
    // The section list: "CHS" at entry 0, "SLM" at entry 1.
    const uint32_t slm = qz::base::LoadLe32(characters.data() + 20);
    model.assign(characters.begin(), characters.begin() + slm);
    block.assign(characters.begin() + slm, characters.end());
    line = recog_image::WriteLine(u"\u4E2D\u5C71\u5927\u4EBA");
  }
  recog_image::Bytes characters;
  recog_image::Bytes model;  // the section list and the model, up to the block
  recog_image::Bytes block;
  std::vector<int16_t> line;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Sample sample;
  static std::vector<uint32_t> work(recog::kRecogLineRecognizeMinimum / 4);
  recog_image::Bytes block = sample.block;
  for (size_t at = 0; at + 5 <= size;) {
    const uint32_t offset = qz::base::LoadLe32(data + at) % static_cast<uint32_t>(block.size());
    const size_t length = data[at + 4];
    at += 5;
    for (size_t i = 0; i < length && at < size; ++i, ++at) block[(offset + i) % block.size()] = data[at];
  }
  if (size % 7 == 3) block.resize(block.size() - data[0] % 64);
  recog_image::Bytes bytes = sample.model;
  bytes.insert(bytes.end(), block.begin(), block.end());
  const recog_image::AlignedImage image(bytes);
  recog::RecogContext context;
  std::memset(&context, 0, sizeof(context));
  recog::RecogInit(&context, work.data(), static_cast<int32_t>(work.size() * 4));
  if (recog::RecogAttachDataSized(&context, image.data(), image.size(), recog::kRecogSimplifiedChinese) != 0) return 0;
  recog::RecogSetMode(&context, recog::kRecogModeLine);
  recog::RecogSetRange(&context, 15);
  if (recog::RecogRecognize(&context, sample.line.data(), static_cast<int32_t>(sample.line.size() / 2)) != 0) {
    __builtin_trap();
  }
  char16_t list[400];
  if (recog::RecogFetchCandidates(&context, 10, list) < 0) __builtin_trap();
  return 0;
}
