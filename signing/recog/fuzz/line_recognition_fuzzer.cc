// Reads arbitrary traces as lines over the sample image, as the signing
// window does: the input's first byte picks the line mode and whether the
// span pre-selection is on, the rest is the trace's int16 pairs (ended or
// not). Each trace is recognised twice, once whole and once as a growing
// trace cut in the middle, and the candidates are fetched.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "signing/recog/recog.h"
#include "testing/recog_image/recog_image.h"
#include "testing/recog_image/sample_image.h"

namespace {

using namespace qz;

struct Reader {
  explicit Reader(int32_t preselection)
      : image(recog_image::SampleLineImage(preselection)), work(recog::kRecogLineRecognizeMinimum / 4) {}

  void Read(int32_t mode, const int16_t* trace, int32_t pairs) {
    std::memset(&context, 0, sizeof(context));
    recog::RecogInit(&context, work.data(), static_cast<int32_t>(work.size() * 4));
    recog::RecogAttachDataSized(&context, image.data(), image.size(), recog::kRecogSimplifiedChinese);
    recog::RecogSetMode(&context, mode);
    recog::RecogSetRange(&context, 15);
    const int32_t half = pairs / 2;
    for (int32_t cut : {half, pairs}) {
      if (recog::RecogRecognize(&context, trace, cut) != 0) __builtin_trap();
      char16_t list[400];
      const int32_t bytes = recog::RecogFetchCandidates(&context, 10, nullptr);
      const int32_t count = recog::RecogFetchCandidates(&context, 10, list);
      if (bytes < 0 || count < 0 || count > 10 || bytes > static_cast<int32_t>(sizeof(list))) __builtin_trap();
    }
  }

  recog_image::AlignedImage image;
  std::vector<uint32_t> work;
  recog::RecogContext context{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Reader plain(0);
  static Reader preselected(1);
  const int32_t mode = 2 + data[0] % 3;
  Reader& reader = (data[0] & 0x10) != 0 ? preselected : plain;
  // The trace in a buffer of its own size, so that any read past it faults.
  const size_t pairs = (size - 1) / 4;
  if (pairs == 0) return 0;
  std::vector<int16_t> trace(2 * pairs);
  std::memcpy(trace.data(), data + 1, 4 * pairs);
  reader.Read(mode, trace.data(), static_cast<int32_t>(pairs));
  return 0;
}
