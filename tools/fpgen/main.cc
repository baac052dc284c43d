// fpgen: writes synthetic fingerprints for tests and benchmarks.
//
//   fpgen images   --out DIR [--seed N] [--fingers F] [--impressions K]
//                  [--height 288|360] [--format pgm|bmp|both]
//   fpgen minutiae --out DIR [--seed N] [--fingers F] [--impressions K] [--count M]
//
// Images: K impressions of each of F fingers, 256 pixels wide at 500 dpi,
// named finger<F>_<K>.pgm/.bmp, with truth.txt giving each impression's
// rotation (degrees), shift and the centres the transform turns about, and
// the finger's cores and deltas in the impression's pixels. Minutiae: packed
// feature blocks finger<F>_<K>.fd of turned, shifted, jittered and pruned
// copies, with truth.txt listing each master minutia's index in each copy.
// DIR is created if missing. The same arguments always give the same files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "base/random.h"
#include "fpscan/algo/algo_context.h"
#include "fpscan/algo/features.h"
#include "testing/fpgen/image_files.h"
#include "testing/fpgen/impression.h"
#include "testing/fpgen/master_finger.h"
#include "testing/fpgen/minutia_sets.h"

namespace {

using namespace qz::fpgen;

int Usage() {
  std::fprintf(stderr,
               "usage: fpgen images|minutiae --out DIR [--seed N] [--fingers F] [--impressions K]\n"
               "             [--height 288|360] [--format pgm|bmp|both] [--count M]\n");
  return 2;
}

// Accepts `text` only when strtol consumes all of it and the value lies in [low, high]; "12x"
// fails because `end` stops at the x. Empty text needs its own test, since `end` then points at
// the terminator as well. `out` is left alone on failure.
bool ParseNumber(const std::string& text, long low, long high, long* out) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

std::string Name(const std::string& dir, long finger, long impression, const char* extension) {
  return dir + "/finger" + std::to_string(finger) + "_" + std::to_string(impression) + extension;
}

// Returns 0 on success and 1 on a failed write, never 2, which main keeps for an unknown mode.
int WriteImages(const std::string& dir, long seed, long fingers, long impressions, long height,
                const std::string& format) {
  std::FILE* truth = std::fopen((dir + "/truth.txt").c_str(), "w");
  if (truth == nullptr) return 1;
  std::fprintf(truth, "# file rotation_deg dx dy master_cx master_cy image_cx image_cy | cores | deltas\n");
  bool ok = true;
  for (long f = 0; f < fingers; ++f) {
    // Fingers number at most 10,000, fewer than the multiplier, so no two pairs of seed and finger
    // share a value. Seed 1 gives 1000003, 1000004 and 1000005 for the first three fingers, whose
    // remainders by 3 are 1, 2 and 0, so the classes take turns.
    const uint64_t finger_seed = static_cast<uint64_t>(seed) * 1000003u + static_cast<uint64_t>(f);
    FingerSpec plan;
    plan.fingerClass = static_cast<FingerClass>(finger_seed % 3);
    const MasterFinger finger = GrowMasterFinger(plan, finger_seed);
    for (long k = 0; k < impressions; ++k) {
      ImpressionSpec impression =
          RandomImpressionSpec(finger_seed * 31 + static_cast<uint64_t>(k), 256, static_cast<int32_t>(height));
      const GreyImage image = RenderImpression(finger, impression, finger_seed * 37 + static_cast<uint64_t>(k));
      // "both" passes this test and the next one. A failed write clears `ok` but the loop goes on,
      // so the remaining files are still attempted.
      if (format != "bmp") ok &= WriteFile(Name(dir, f, k, ".pgm"), EncodePgm(image));
      if (format != "pgm") ok &= WriteFile(Name(dir, f, k, ".bmp"), EncodeGreyBmp(image));
      const ImpressionTransform& t = impression.transform;
      // With an empty folder Name gives "/finger0_1", and the + 1 skips the slash. The temporary
      // string lives until fprintf returns, so the pointer stays valid.
      std::fprintf(truth, "%s %.4f %.3f %.3f %.1f %.1f %.1f %.1f |", Name("", f, k, "").c_str() + 1, t.rotationDegrees,
                   t.dx, t.dy, t.masterCentreX, t.masterCentreY, t.imageCentreX, t.imageCentreY);
      // The cores go first and end with a bar, the deltas end the line. Both separators are
      // printed even when a list is empty, so each line keeps its three parts.
      for (const auto* points : {&finger.cores, &finger.deltas}) {
        for (const SingularPoint& p : *points) {
          double x, y;
          t.MasterToImage(p.x, p.y, x, y);
          std::fprintf(truth, " %.1f,%.1f", x, y);
        }
        std::fprintf(truth, points == &finger.cores ? " |" : "\n");
      }
    }
  }
  // Buffered text may only reach the disk here, so the result of fclose counts as a write like the
  // others.
  ok &= std::fclose(truth) == 0;
  return ok ? 0 : 1;
}

int WriteMinutiae(const std::string& dir, long seed, long fingers, long impressions, long count) {
  std::FILE* truth = std::fopen((dir + "/truth.txt").c_str(), "w");
  if (truth == nullptr) return 1;
  const qz::fpalgo::AlgoContext context;
  bool ok = true;
  for (long f = 0; f < fingers; ++f) {
    const uint64_t finger_seed = static_cast<uint64_t>(seed) * 1000003u + static_cast<uint64_t>(f);
    MinutiaSetOptions options;
    options.count = static_cast<int32_t>(count);
    const qz::fpalgo::ParsedFeatures master = GenerateMinutiaSet(finger_seed, options);
    // One generator serves all copies of a finger, drawn in order of k. Asking for more
    // impressions therefore leaves the transforms of the earlier copies as they were, while adding
    // or reordering a draw below changes all the later ones.
    qz::base::Random random(finger_seed ^ 0x5DEECE66Dull);
    for (long k = 0; k < impressions; ++k) {
      MinutiaTransform t;
      // Copy 0 keeps the default transform and takes no draws from `random`.
      if (k > 0) {
        t.rotation = random.Between(-12, 12);
        t.dx = random.Uniform(-25, 25);
        t.dy = random.Uniform(-25, 25);
        t.jitter = 1.5;
        t.directionJitter = 3;
        t.extraJitter = 4;
        t.dropPercent = 10;
        t.spurious = 3;
      }
      const MinutiaImpression copy = MakeMinutiaImpression(master, t, finger_seed * 41 + static_cast<uint64_t>(k));
      // The block starts at the largest size so PackFeatures has room, then shrinks to the length
      // it returns, so only packed bytes reach the file.
      std::vector<uint8_t> block(qz::fpalgo::kMaxFeatureDataBytes);
      block.resize(static_cast<size_t>(qz::fpalgo::PackFeatures(copy.features, block, context)));
      ok &= WriteFile(Name(dir, f, k, ".fd"), block);
      std::fprintf(truth, "%s", Name("", f, k, ".fd").c_str() + 1);
      for (int32_t index : copy.indexOf) std::fprintf(truth, " %d", index);
      std::fprintf(truth, "\n");
    }
  }
  ok &= std::fclose(truth) == 0;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  // The defaults double as the list of known options: a name missing here is refused in the loop
  // below. Values stay text until all are read, so the last of a repeated option wins.
  std::map<std::string, std::string> options = {{"--seed", "1"},     {"--fingers", "1"},  {"--impressions", "3"},
                                                {"--height", "288"}, {"--format", "pgm"}, {"--count", "40"},
                                                {"--out", ""}};
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!options.count(argv[i])) return Usage();
    options[argv[i]] = argv[i + 1];
  }
  // The loop stops before a trailing name without a value, so the parity test has to catch it:
  // argc 5 leaves three words after the mode. The empty default of --out makes that option
  // mandatory.
  if ((argc - 2) % 2 != 0 || options["--out"].empty()) return Usage();
  long seed, fingers, impressions, height, count;
  if (!ParseNumber(options["--seed"], 0, 1L << 40, &seed) || !ParseNumber(options["--fingers"], 1, 10000, &fingers) ||
      !ParseNumber(options["--impressions"], 1, 100, &impressions) ||
      !ParseNumber(options["--height"], 288, 360, &height) || (height != 288 && height != 360) ||
      !ParseNumber(options["--count"], 1, 128, &count)) {
    return Usage();
  }
  const std::string& format = options["--format"];
  if (format != "pgm" && format != "bmp" && format != "both") return Usage();
  std::error_code error;
  // The error is not looked at here; if the folder is absent, opening truth.txt fails and the
  // writer returns 1.
  std::filesystem::create_directories(options["--out"], error);
  // Stays 2 when the mode matches neither writer, which leads to the usage text.
  int result = 2;
  if (mode == "images") result = WriteImages(options["--out"], seed, fingers, impressions, height, format);
  if (mode == "minutiae") result = WriteMinutiae(options["--out"], seed, fingers, impressions, count);
  if (result == 2) return Usage();
  if (result != 0) std::fprintf(stderr, "fpgen: could not write to %s\n", options["--out"].c_str());
  return result;
}
