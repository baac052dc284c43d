// recogeval: accuracy and speed of the recognition data image on evaluation
// sets the generator never trained on, beside Zinnia on the same traces in
// the same process.
//
//   recogeval chars --image FILE --strokes DIR --zinnia MODEL --font FILE [--stride N]
//   recogeval lines --image FILE --strokes DIR --hershey DIR --words FILE [--lines N] [--ablate]
//   recogeval pad --image FILE --strokes DIR --hershey DIR --words FILE --out DIR [--lines N]
//   recogeval schedule --image FILE --strokes DIR [--stride N]
//   recogeval tune --image FILE --strokes DIR --hershey DIR --words FILE [--lines N]
//
// Sets: "neat" and "warped" (writer families the training never used),
// "training-style" (the training family with a seed it never used) and
// "font" (skeletons of an installed CJK font through the neat writer).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/utf.h"
#include "signing/recog/recog.h"
#include "tools/recogdata/character_engine.h"
#include "tools/recogdata/class_set.h"
#include "tools/recogdata/line_writer.h"
#include "tools/recogdata/word_lists.h"
#include "tools/recogdata/stroke_sources.h"
#include "tools/recogdata/synthetic_writer.h"
#include "tools/recogdata/tool_support.h"
#include "tools/recogdata/training_set.h"
#include "tools/recogeval/font_skeletons.h"
#include "tools/recogeval/zinnia_baseline.h"

namespace qz::recogeval {
namespace {

using recogdata::Glyph;
using recogdata::Random;
using recogdata::WriterFamily;
using recogdata::Args;
using recogdata::Arg;
using Clock = std::chrono::steady_clock;

// The twelve line-search parameters ("dpf" + 0) of an image in memory, for
// ablations and the weight search.
int32_t* LineSearchParams(std::vector<uint32_t>* image) {
  auto* bytes = reinterpret_cast<uint8_t*>(image->data());
  uint32_t at = 0;
  std::memcpy(&at, bytes + 20, 4);  // offset of the second section, "SLM"
  at += 16;
  for (;;) {
    uint32_t tag, size;
    std::memcpy(&tag, bytes + at, 4);
    if (tag == 0x9BDF8ACE) throw std::runtime_error("no \"dpf\" chunk");
    std::memcpy(&size, bytes + at + 4, 4);
    if (std::memcmp(bytes + at, "dpf", 4) == 0) return reinterpret_cast<int32_t*>(bytes + at + 8);
    at += 8 + size;
  }
}

// The engine set up as a caller of the interface: single-character mode
// with the model's default range, or the signing window's line mode.
class Engine {
 public:
  explicit Engine(const std::string& image_path, int mode = 1) : memory_(204800 / 4) {
    image_ = recogdata::ReadAlignedFile(image_path, &size_);
    std::memset(&context_, 0, sizeof context_);
    if (recog::RecogInit(&context_, memory_.data(), 204800) != 0 ||
        recog::RecogAttachDataSized(&context_, image_.data(), size_, recog::kRecogSimplifiedChinese) != 0 ||
        recog::RecogSetMode(&context_, mode) != 0 || recog::RecogSetRange(&context_, mode == 1 ? 0 : 15) != 0) {
      throw std::runtime_error("the engine refuses " + image_path);
    }
  }
  // The image in use (the engine reads it in place).
  std::vector<uint32_t>* image() { return &image_; }
  // The best line reading, or an empty text.
  std::u16string ReadLine(const std::vector<int16_t>& trace) {
    if (recog::RecogRecognize(&context_, trace.data(), static_cast<int32_t>(trace.size() / 2)) != 0) return {};
    char16_t list[400] = {};
    if (recog::RecogFetchCandidates(&context_, 1, list) < 1) return {};
    return std::u16string(list);
  }
  std::vector<char16_t> Recognise(const std::vector<int16_t>& trace) {
    std::vector<char16_t> out;
    if (recog::RecogRecognize(&context_, trace.data(), static_cast<int32_t>(trace.size() / 2)) != 0) return out;
    char16_t list[64] = {};
    const int32_t n = recog::RecogFetchCandidates(&context_, 10, list);
    for (int32_t i = 0; i < n; ++i) out.push_back(list[2 * i]);
    return out;
  }

 private:
  std::vector<uint32_t> memory_;
  std::vector<uint32_t> image_;
  size_t size_ = 0;
  recog::RecogContext context_;
};

struct Tally {
  int samples = 0, top1 = 0, top10 = 0;
  double seconds = 0;
  void Add(const std::vector<char16_t>& result, char16_t want, double s) {
    ++samples;
    top1 += !result.empty() && result[0] == want;
    top10 += std::find(result.begin(), result.end(), want) != result.end();
    seconds += s;
  }
  void Print(const char* set, const char* who) const {
    std::printf("%-15s %-7s %6d  top-1 %6.2f%%  top-10 %6.2f%%  %7.3f ms/char\n", set, who, samples,
                100.0 * top1 / std::max(1, samples), 100.0 * top10 / std::max(1, samples),
                1000.0 * seconds / std::max(1, samples));
  }
};

void RunSet(const char* name, const std::vector<Glyph>& glyphs, WriterFamily family, uint64_t seed, Engine& ours,
            ZinniaBaseline& zinnia) {
  Tally a, b;
  for (size_t g = 0; g < glyphs.size(); ++g) {
    Random random(recogdata::SampleSeed(seed, g, 0));
    const auto strokes = recogdata::WriteGlyph(glyphs[g], family, random.Uniform(60, 110), 30, 30, random);
    const auto trace = recogdata::ToStrokeTrace(strokes);
    auto t = Clock::now();
    const auto r1 = ours.Recognise(trace);
    a.Add(r1, glyphs[g].code, std::chrono::duration<double>(Clock::now() - t).count());
    t = Clock::now();
    const auto r2 = zinnia.Classify(strokes);
    b.Add(r2, glyphs[g].code, std::chrono::duration<double>(Clock::now() - t).count());
  }
  a.Print(name, "engine");
  b.Print(name, "zinnia");
  std::fflush(stdout);
}

size_t EditDistance(const std::u16string& a, const std::u16string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

struct LineTally {
  int lines = 0, exact = 0;
  size_t characters = 0, errors = 0;
  double seconds = 0;
  double CharacterAccuracy() const { return 1.0 - static_cast<double>(errors) / std::max<size_t>(1, characters); }
};

LineTally RunLines(Engine& engine, const std::vector<recogdata::WrittenLine>& lines) {
  LineTally t;
  for (const auto& line : lines) {
    const auto start = Clock::now();
    const std::u16string read = engine.ReadLine(line.trace);
    t.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++t.lines;
    t.exact += read == line.text;
    t.characters += line.text.size();
    t.errors += std::min(EditDistance(read, line.text), line.text.size());
  }
  return t;
}

void PrintLines(const char* label, const LineTally& t) {
  std::printf("%-26s %5d lines  exact %6.2f%%  characters %6.2f%%  %7.2f ms/line\n", label, t.lines,
              100.0 * t.exact / std::max(1, t.lines), 100.0 * t.CharacterAccuracy(), 1000.0 * t.seconds / std::max(1, t.lines));
  std::fflush(stdout);
}

struct LineSets {
  std::vector<recogdata::WrittenLine> neat, warped;
};

LineSets MakeLineSets(const Args& args, int count) {
  const recogdata::ClassSet classes = recogdata::BuildClassSet(Arg(args, "strokes"), Arg(args, "hershey"), -1);
  const auto words = recogdata::ReadWordList(Arg(args, "words"));
  return {recogdata::NameLines(classes, words, count, WriterFamily::kNeat, 201),
          recogdata::NameLines(classes, words, count, WriterFamily::kWarped, 202)};
}

// Name lines of 2 to 4 characters through the signing window's line mode;
// with --ablate also without the language model, without layout costs and
// with the span pre-selection on.
int Lines(const Args& args) {
  Engine engine(Arg(args, "image"), recog::kRecogModeLine);
  const LineSets sets = MakeLineSets(args, std::stoi(Arg(args, "lines", "300")));
  int32_t* params = LineSearchParams(engine.image());
  const std::vector<int32_t> shipped(params, params + 12);
  struct Variant {
    const char* name;
    void (*apply)(int32_t*);
  };
  std::vector<Variant> variants = {{"shipped", [](int32_t*) {}}};
  if (args.count("ablate")) {
    variants.push_back({"language model off", [](int32_t* p) { p[0] = 0; }});
    variants.push_back({"layout off", [](int32_t* p) { p[2] = p[3] = 0; }});
    variants.push_back({"pre-selection on", [](int32_t* p) { p[11] = 1; }});
  }
  for (const Variant& v : variants) {
    std::copy(shipped.begin(), shipped.end(), params);
    v.apply(params);
    char label[96];
    std::snprintf(label, sizeof label, "neat, %s", v.name);
    PrintLines(label, RunLines(engine, sets.neat));
    std::snprintf(label, sizeof label, "warped, %s", v.name);
    PrintLines(label, RunLines(engine, sets.warped));
  }
  return 0;
}

// Neat name lines as stroke files of the virtual tablet (the 6144 x 3072
// pad of product 5A31 over a 600 x 400 signing area), one "<name>.txt" each,
// with what the engine reads from each line.
int PadLines(const Args& args) {
  Engine engine(Arg(args, "image"), recog::kRecogModeLine);
  const recogdata::ClassSet classes = recogdata::BuildClassSet(Arg(args, "strokes"), Arg(args, "hershey"), -1);
  const auto words = recogdata::ReadWordList(Arg(args, "words"));
  const auto lines = recogdata::NameLines(classes, words, std::stoi(Arg(args, "lines", "8")), WriterFamily::kNeat, 301);
  const std::string dir = Arg(args, "out");
  for (const auto& line : lines) {
    const bool inside = std::all_of(line.boxes.begin(), line.boxes.end(),
                                    [](const recogdata::CharacterBox& b) { return b.x1 < 590 && b.y1 < 390; });
    if (!inside) continue;
    std::string strokes;
    for (size_t i = 0; i + 1 < line.trace.size(); i += 2) {
      if (line.trace[i] == -1) {
        strokes += "\n";
        continue;
      }
      strokes += std::to_string(line.trace[i] * 6144 / 600) + " " + std::to_string(line.trace[i + 1] * 3072 / 400) +
                 " 600\n";
    }
    const std::string name = base::Utf16ToUtf8(line.text);
    std::ofstream(dir + "/" + name + ".txt") << strokes;
    std::printf("%s: read %s\n", name.c_str(), base::Utf16ToUtf8(engine.ReadLine(line.trace)).c_str());
  }
  return 0;
}

// Grid search of the line-search weights (language model, layout, pair
// layout against a classifier weight of 16) by character accuracy on name
// lines of the training family, which the evaluation sets do not use.
int Tune(const Args& args) {
  Engine engine(Arg(args, "image"), recog::kRecogModeLine);
  const recogdata::ClassSet classes = recogdata::BuildClassSet(Arg(args, "strokes"), Arg(args, "hershey"), -1);
  const auto words = recogdata::ReadWordList(Arg(args, "words"));
  const auto lines =
      recogdata::NameLines(classes, words, std::stoi(Arg(args, "lines", "200")), WriterFamily::kTraining, 203);
  int32_t* params = LineSearchParams(engine.image());
  double best = -1;
  for (int32_t language : {0, 64, 256, 512, 1024}) {
    for (int32_t layout : {0, 96, 256, 512, 1024, 2048}) {
      for (int32_t pair : {0, 128, 512}) {
        params[0] = language, params[1] = 16, params[2] = layout, params[3] = pair;
        const LineTally t = RunLines(engine, lines);
        const bool better = t.CharacterAccuracy() > best;
        best = std::max(best, t.CharacterAccuracy());
        std::printf("P0 %3d P2 %3d P3 %3d: exact %6.2f%% characters %6.2f%%%s\n", language, layout, pair,
                    100.0 * t.exact / std::max(1, t.lines), 100.0 * t.CharacterAccuracy(), better ? "  best" : "");
        std::fflush(stdout);
      }
    }
  }
  return 0;
}

// The search schedule of the character model against its speed and top-1,
// at the line mode's work area (as the line search calls the recogniser)
// and at single-character mode's: the header's cluster keep counts, the
// kept candidates before stages 2 to 4 and the re-ranking block are patched
// in a copy of the model.
int Schedule(const Args& args) {
  size_t size = 0;
  const std::vector<uint32_t> words = recogdata::ReadAlignedFile(Arg(args, "image"), &size);
  const auto* image = reinterpret_cast<const uint8_t*>(words.data());
  uint32_t chs = 0, slm = 0;
  std::memcpy(&chs, image + 8, 4);
  std::memcpy(&slm, image + 20, 4);
  const std::vector<uint8_t> original(image + chs, image + slm);
  const int stride = std::stoi(Arg(args, "stride", "7"));
  const auto all = recogdata::Gb2312Ideographs();
  std::vector<char16_t> codes;
  for (size_t i = 0; i < all.size(); i += static_cast<size_t>(stride)) codes.push_back(all[i]);
  const auto glyphs = recogdata::LoadStrokeMedians(Arg(args, "strokes"), codes);
  std::vector<std::vector<int16_t>> traces;
  for (WriterFamily family : {WriterFamily::kNeat, WriterFamily::kWarped}) {
    for (size_t g = 0; g < glyphs.size(); ++g) {
      Random random(recogdata::SampleSeed(family == WriterFamily::kNeat ? 101 : 102, g, 0));
      traces.push_back(recogdata::ToStrokeTrace(recogdata::WriteGlyph(glyphs[g], family, 80, 30, 30, random)));
    }
  }
  struct Setting {
    int16_t cluster_keep, k1, k2, k3, block;
  };
  for (const Setting& st : {Setting{400, 2048, 512, 160, 48}, Setting{200, 2048, 512, 160, 48},
                            Setting{120, 1024, 256, 96, 48}, Setting{80, 1024, 256, 64, 32},
                            Setting{60, 512, 128, 64, 32}}) {
    std::vector<uint8_t> section = original;
    for (int row = 0; row < 5; ++row) {
      const int16_t values[4] = {st.k1, st.k2, st.k3, st.block};
      std::memcpy(&section[690 + 8 * row], values, 8);
    }
    for (int level = 0; level < 4; ++level) std::memcpy(&section[738 + 2 * level], &st.cluster_keep, 2);
    for (int32_t work : {recogdata::kLineWorkBytes, 204800 - 84}) {
      recogdata::CharacterEngine engine(section, work, 15);
      int right[2] = {};
      const auto start = Clock::now();
      for (size_t i = 0; i < traces.size(); ++i) {
        const auto r = engine.Recognise(traces[i]);
        right[i / glyphs.size()] += !r.codes.empty() && r.codes[0] == glyphs[i % glyphs.size()].code;
      }
      const double ms = 1000 * std::chrono::duration<double>(Clock::now() - start).count() / traces.size();
      std::printf("keep %3d K %4d %3d %3d B %2d, work %6d: neat %6.2f%% warped %6.2f%%  %.3f ms/char\n",
                  st.cluster_keep, st.k1, st.k2, st.k3, st.block, work, 100.0 * right[0] / glyphs.size(),
                  100.0 * right[1] / glyphs.size(), ms);
      std::fflush(stdout);
    }
  }
  return 0;
}

int Characters(const Args& args) {
  Engine ours(Arg(args, "image"));
  ZinniaBaseline zinnia(Arg(args, "zinnia", "/usr/share/tegaki/models/zinnia/handwriting-zh_CN.model"));
  const int stride = std::stoi(Arg(args, "stride", "7"));
  std::vector<char16_t> codes;
  const auto all = recogdata::Gb2312Ideographs();
  for (size_t i = 0; i < all.size(); i += static_cast<size_t>(stride)) codes.push_back(all[i]);
  const auto medians = recogdata::LoadStrokeMedians(Arg(args, "strokes"), codes);
  const auto font = FontSkeletons(Arg(args, "font", "/usr/share/fonts/truetype/arphic/uming.ttc"), "CN", codes);
  std::printf("%-15s %-7s %6s\n", "set", "who", "chars");
  RunSet("neat", medians, WriterFamily::kNeat, 101, ours, zinnia);
  RunSet("warped", medians, WriterFamily::kWarped, 102, ours, zinnia);
  RunSet("training-style", medians, WriterFamily::kTraining, 103, ours, zinnia);
  RunSet("font", font, WriterFamily::kNeat, 104, ours, zinnia);
  return 0;
}

}  // namespace
}  // namespace qz::recogeval

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: recogeval chars|lines|tune --image FILE --strokes DIR ...\n");
    return 2;
  }
  const qz::recogdata::Args args = qz::recogdata::ParseArgs(argc, argv);
  try {
    if (std::strcmp(argv[1], "chars") == 0) return qz::recogeval::Characters(args);
    if (std::strcmp(argv[1], "lines") == 0) return qz::recogeval::Lines(args);
    if (std::strcmp(argv[1], "pad") == 0) return qz::recogeval::PadLines(args);
    if (std::strcmp(argv[1], "schedule") == 0) return qz::recogeval::Schedule(args);
    if (std::strcmp(argv[1], "tune") == 0) return qz::recogeval::Tune(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recogeval: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "recogeval: unknown command %s\n", argv[1]);
  return 2;
}
