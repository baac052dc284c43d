// Feeds arbitrary bytes to Pen_LoadSignData as a page's replay would, and
// checks what it accepts: never more records than the bytes hold, and the
// sign data saved back from them parses to the same records. What is accepted
// is replayed into a small signing area, so that data which draws for long
// shows as a slow unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "imaging/cairo_canvas.h"
#include "signing/ink/pen_api.h"
#include "signing/ink/sign_data.h"

namespace {

// Keeps the engine log of the run out of the user's state folder.
void UsePrivateStateFolder() {
  static const bool done = [] {
    char dir[] = "/tmp/qz_ink_fuzz_XXXXXX";
    if (::mkdtemp(dir) != nullptr) ::setenv("XDG_STATE_HOME", dir, 1);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::ink;
  UsePrivateStateFolder();
  const std::span<const uint8_t> input(data, size);
  if (Pen_LoadSignData(input) == 0) return 0;
  const PenEngine loaded = ProcessInkEngine().MainSnapshot();
  if (kSignDataHeaderBytes + kPenPointBytes * loaded.points.size() > size) std::abort();
  std::vector<uint8_t> saved;
  if (Pen_SaveSignData(&saved)) {
    const auto parsed = ParseSignData(saved);
    if (!parsed || parsed->records != loaded.points) std::abort();
  } else if (loaded.HasInk()) {
    std::abort();
  }
  static const auto area = qz::imaging::CairoCanvas::Create(320, 200);
  if (auto replay = Pen_StartReplay(0xE0F8E0, 2)) {
    while (!replay->done()) replay->DrawSlice(*area, 2000);
  }
  return 0;
}
