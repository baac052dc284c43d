// recogdata: builds the recognition data image from public stroke data and
// word lists, and runs the measurements its design choices rest on.
//
//   recogdata build --strokes DIR --hershey DIR --words FILE --out FILE [options]
//   recogdata features --strokes DIR --classes N
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "base/utf.h"

#include <Eigen/Dense>

#include "testing/recog_image/recog_image.h"
#include "tools/recogdata/character_engine.h"
#include "tools/recogdata/character_model_writer.h"
#include "tools/recogdata/character_training.h"
#include "tools/recogdata/class_set.h"
#include "signing/recog/ngram_model.h"
#include "tools/recogdata/features.h"
#include "tools/recogdata/language_model.h"
#include "tools/recogdata/layout_fitting.h"
#include "tools/recogdata/line_writer.h"
#include "tools/recogdata/word_lists.h"
#include "tools/recogdata/projection.h"
#include "tools/recogdata/stroke_sources.h"
#include "tools/recogdata/tool_support.h"
#include "tools/recogdata/training_set.h"

namespace qz::recogdata {
namespace {


// Callers keep one starting time point and print differences from it; steady_clock never steps
// back, so a change of the system clock cannot distort a timing.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Nearest class mean accuracy of a projection in floating point.
double MeanAccuracy(const Eigen::MatrixXf& train, const std::vector<int32_t>& train_labels, const Eigen::MatrixXf& test,
                    const std::vector<int32_t>& test_labels, int32_t classes) {
  // Labels index the rows of this matrix directly, so both sets must number their classes from 0
  // to classes - 1.
  Eigen::MatrixXf means = Eigen::MatrixXf::Zero(classes, train.cols());
  Eigen::VectorXf counts = Eigen::VectorXf::Zero(classes);
  for (int i = 0; i < train.rows(); ++i) {
    means.row(train_labels[i]) += train.row(i);
    counts(train_labels[i]) += 1;
  }
  // The floor of one avoids dividing by zero: a class without training samples keeps a mean at the
  // origin, which still competes as a candidate below.
  for (int c = 0; c < classes; ++c) means.row(c) /= std::max(1.0f, counts(c));
  Eigen::VectorXf norms = means.rowwise().squaredNorm();
  // The squared distance is |x|² - 2 x·m + |m|². The |x|² term is the same for every class, so it
  // is left out and only the order of the remaining sum matters: with |m|² of 4 and 9 and dots of
  // 1 and 5, the scores are 2 and -1, and the second class wins.
  Eigen::MatrixXf dots = test * means.transpose();
  int correct = 0;
  for (int i = 0; i < test.rows(); ++i) {
    Eigen::Index best;
    (norms.transpose() - 2 * dots.row(i)).minCoeff(&best);
    correct += best == test_labels[i];
  }
  // Needs at least one test row, since the row count is the divisor.
  return static_cast<double>(correct) / test.rows();
}

// Feature type and dimension by measurement: nearest class mean after the
// projection, on the neat and warped evaluation families.
int FeatureExperiment(const Args& args) {
  // Keeps the first `classes` codes of the list, so a run with fewer classes measures a prefix of
  // what a larger run measures.
  std::vector<char16_t> codes = Gb2312Ideographs();
  const int classes = std::stoi(Arg(args, "classes", "600"));
  codes.resize(classes);
  auto glyphs = LoadStrokeMedians(Arg(args, "strokes"), codes);
  for (int type : {3, 4, 7}) {
    auto start = std::chrono::steady_clock::now();
    // The three sets are drawn with different families and seeds; only this one fits the
    // projection and the class means, so the neat and warped figures come from samples that had no
    // part in the fit.
    SampleSet train = MakeSampleSet(glyphs, {}, 24, WriterFamily::kTraining, 1, type, 4);
    SampleSet neat = MakeSampleSet(glyphs, {}, 4, WriterFamily::kNeat, 2, type, 4);
    SampleSet warped = MakeSampleSet(glyphs, {}, 4, WriterFamily::kWarped, 3, type, 4);
    std::printf("type %d: samples %.1fs\n", type, Seconds(start));
    // The sample sets are made once per feature type and reused for all six pairs of dimension and
    // regularisation, so differences between those lines come from the projection alone.
    for (int n : {96, 128, 160}) {
      for (double reg : {0.05, 0.2}) {
        // The timer restarts here, so the printed time covers one fit, its three projections and
        // both measurements, but not the making of samples.
        start = std::chrono::steady_clock::now();
        Projection p = FitProjection(train, classes, n, reg);
        auto tr = ProjectSamples(p, train);
        double a = MeanAccuracy(tr, train.labels, ProjectSamples(p, neat), neat.labels, classes);
        double b = MeanAccuracy(tr, train.labels, ProjectSamples(p, warped), warped.labels, classes);
        std::printf("type %d n %d reg %.2f: neat %.4f warped %.4f (%.1fs)\n", type, n, reg, a, b, Seconds(start));
        // The flush shows each result as soon as it is known, which matters because a full run
        // prints 18 of these lines with a fit behind each.
        std::fflush(stdout);
      }
    }
  }
  return 0;
}

// Top-1 of the engine at the line-mode work area beside an exhaustive search
// over the same templates (the recall of the staged search), on every
// second glyph written by one evaluation family.
struct Accuracy {
  double engine_top1, engine_top10, exhaustive_top1;
};

// The engine and the exhaustive search both read the same traces, so the gap between their figures
// comes from the engine's path and not from different handwriting. `section` must be the
// serialised form of `m`, because the engine reads the first and the exhaustive search the second.
Accuracy MeasureCharacters(const std::vector<uint8_t>& section, const ModelContents& m, const ClassSet& classes,
                           WriterFamily family, uint64_t seed) {
  std::vector<size_t> picked;
  for (size_t g = 0; g < classes.glyphs.size(); g += 2) picked.push_back(g);
  std::vector<std::vector<int16_t>> traces(picked.size());
  for (size_t i = 0; i < picked.size(); ++i) {
    // Each glyph gets its own generator, seeded from its index in the class set, so its trace does
    // not depend on how many others are written or in what order.
    Random random(SampleSeed(seed, picked[i], 0));
    traces[i] = ToStrokeTrace(WriteGlyph(classes.glyphs[picked[i]], family, 80, 20, 20, random));
  }
  std::vector<CharacterResult> results(picked.size());
#pragma omp parallel num_threads(4)
  {
    // The engine is constructed inside the parallel region, which gives each thread its own
    // instance with its own working state; only the section bytes are shared.
    CharacterEngine engine(section, kLineWorkBytes, kModelRange);
#pragma omp for schedule(dynamic, 64)
    // Each iteration writes only its own slot of `results`, so no lock is needed and the schedule
    // cannot change which result belongs to which glyph.
    for (size_t i = 0; i < picked.size(); ++i) results[i] = engine.Recognise(traces[i]);
  }
  const int n = m.projection.dimensions;
  // Rows start at zero and stay so when feature extraction yields nothing. Such a glyph still
  // takes part in the exhaustive search and in the total, which keeps row i lined up with
  // picked[i].
  std::vector<uint8_t> raw(picked.size() * static_cast<size_t>(m.projection.raw), 0);
  for (size_t i = 0; i < picked.size(); ++i) {
    if (auto v = ExtractFeatures(traces[i], m.projection.feature_type)) {
      std::copy(v->begin(), v->end(), raw.begin() + static_cast<long>(i * m.projection.raw));
    }
  }
  // The queries go through EngineProject instead of the floating-point ProjectSamples, so they are
  // bytes that can be compared with the stored templates.
  const std::vector<uint8_t> q = EngineProject(m.projection, raw.data(), static_cast<int32_t>(picked.size()));
  Eigen::MatrixXf templates(m.templates.size(), n), queries(n, picked.size());
  for (size_t t = 0; t < m.templates.size(); ++t) {
    for (int j = 0; j < n; ++j) templates(t, j) = m.templates[t][j];
  }
  for (size_t i = 0; i < picked.size(); ++i) {
    // The projected bytes lie sample after sample, n to each: with n = 128, value 5 of sample 2 is
    // at 261. Here samples become columns, ready for the product with the templates.
    for (int j = 0; j < n; ++j) queries(j, i) = q[i * n + j];
  }
  const Eigen::VectorXf norms = templates.rowwise().squaredNorm();
  int top1 = 0, top10 = 0, exhaustive = 0;
  // Blocks of 512 queries bound the distance matrix to templates x 512 floats; the last block
  // takes what is left, such as 88 of 600.
  for (size_t first = 0; first < picked.size(); first += 512) {
    const size_t count = std::min<size_t>(512, picked.size() - first);
    // Column i holds one query's squared distances to all templates, less the query's own squared
    // length, which does not affect where the minimum lies.
    Eigen::MatrixXf d = (-2 * templates * queries.middleCols(first, count)).colwise() + norms;
    for (size_t i = first; i < first + count; ++i) {
      // Comparison is by character code: glyph index to class, then class to code. Several glyphs
      // may share a class, and any of its templates then counts as right.
      const char16_t want = classes.codes[classes.glyph_class[picked[i]]];
      const CharacterResult& r = results[i];
      // The emptiness test must come first, since r.codes[0] does not exist when the engine
      // returns no candidates; such a glyph counts as a miss.
      top1 += !r.codes.empty() && r.codes[0] == want;
      top10 += std::find(r.codes.begin(), r.codes.end(), want) != r.codes.end();
      Eigen::Index best;
      d.col(i - first).minCoeff(&best);
      exhaustive += classes.codes[m.template_classes[best]] == want;
    }
  }
  const double total = static_cast<double>(picked.size());
  return {top1 / total, top10 / total, exhaustive / total};
}

void ReportCharacters(const std::vector<uint8_t>& section, const ModelContents& m, const ClassSet& classes,
                      const char* label) {
  // The two families use separate seeds, and these are fixed, so reports on different models
  // measure the same written glyphs.
  const Accuracy neat = MeasureCharacters(section, m, classes, WriterFamily::kNeat, 11);
  const Accuracy warped = MeasureCharacters(section, m, classes, WriterFamily::kWarped, 12);
  std::printf("%-28s neat: top-1 %.4f top-10 %.4f exhaustive %.4f | warped: top-1 %.4f top-10 %.4f exhaustive %.4f\n",
              label, neat.engine_top1, neat.engine_top10, neat.exhaustive_top1, warped.engine_top1,
              warped.engine_top10, warped.exhaustive_top1);
}

// Build, Ablate and LayoutCheck all take their classes from here, so equal options give them the
// same set.
ClassSet ClassesOf(const Args& args) {
  return BuildClassSet(Arg(args, "strokes"), Arg(args, "hershey"), std::stoi(Arg(args, "ideographs", "-1")));
}

// Options absent from the command line take the defaults given here. A value that does not start
// with a number makes stoi or stod throw, which main reports before it exits with 1.
TrainingOptions OptionsOf(const Args& args) {
  TrainingOptions o;
  o.feature_type = std::stoi(Arg(args, "type", "4"));
  o.dimensions = std::stoi(Arg(args, "dims", "128"));
  o.prototypes = std::stoi(Arg(args, "prototypes", "1"));
  o.samples_per_glyph = std::stoi(Arg(args, "samples", "24"));
  o.glvq_epochs = std::stoi(Arg(args, "epochs", "6"));
  o.scale = std::stod(Arg(args, "scale", "6"));
  o.glvq_rate = std::stod(Arg(args, "rate", "0.02"));
  return o;
}

// Ablations of the character model: prototypes per class, discriminative
// training, feature type; each model measured as the build measures its own.
int Ablate(const Args& args) {
  const ClassSet classes = ClassesOf(args);
  TrainingOptions o = OptionsOf(args);
  const bool all = !args.count("quick");
  // A full run measures six models: five of type 4 (one prototype with 0 and with 6 epochs, then
  // 2, 4 and 8 prototypes) and one of type 3. With "quick" it measures the four type 4 models
  // trained for 6 epochs.
  for (int type : all ? std::vector<int>{4, 3} : std::vector<int>{4}) {
    o.feature_type = type;
    // The projection is fitted once per feature type and shared by the models below, which differ
    // only in prototypes and epochs.
    const ProjectedSamples projected = FitProjectionStage(classes, o, stdout);
    for (int prototypes : type == 4 ? std::vector<int>{1, 2, 4, 8} : std::vector<int>{1}) {
      for (int epochs : prototypes == 1 && type == 4 && all ? std::vector<int>{0, 6} : std::vector<int>{6}) {
        // The loops overwrite type, prototypes and epochs, so those three options do not select
        // the models here; dims, samples, scale and rate still apply.
        o.prototypes = prototypes;
        o.glvq_epochs = epochs;
        ModelContents m = PrototypeStage(projected, classes, o, stdout);
        const std::vector<uint8_t> section = WriteCharacterModel(m);
        char label[64];
        std::snprintf(label, sizeof label, "type %d, %d/class, GLVQ %d", type, prototypes, epochs);
        ReportCharacters(section, m, classes, label);
      }
    }
  }
  return 0;
}

// Synthetic name lines the layout model is fitted on.
constexpr int kLayoutLines = 1500;

// The line-search weights of modes 1 and 2 ("dpf"): language model, classifier,
// layout and pair layout, chosen by `recogeval tune` (character accuracy on
// name lines of the training family: 84.6% here, against 39.6% with the
// classifier alone); the word-lexicon adjustments are unused (no lexicon) and
// the span pre-selection is off.
const recog_image::LayoutParams kLineSearchWeights = {
    .language_weight = 256, .classifier_weight = 16, .layout_weight = 1024, .pair_weight = 512};

void PrintTerms(const char* name, const recog_image::LinearModel& terms) {
  std::printf("%s:", name);
  for (const recog_image::LinearTerm& t : terms) std::printf(" (%d,%d,%d)", t.feature, t.centre, t.weight);
  std::printf("\n");
}

// Layout statistics on synthetic name lines: how often the segmentation
// keeps the written characters apart, and the fitted models.
int LayoutCheck(const Args& args) {
  const ClassSet classes = ClassesOf(args);
  const auto words = ReadWordList(Arg(args, "words"));
  // This command reads a finished image, where Build fits on a provisional one held in memory.
  const auto image = ReadAlignedFile(Arg(args, "image"));
  // Family and seed match those Build uses for its layout lines; the default of 400 lines, against
  // 1500 there, makes a quicker check.
  const auto lines = NameLines(classes, words, std::stoi(Arg(args, "lines", "400")), WriterFamily::kTraining, 21);
  const LayoutSamples samples = CollectLayoutSamples(lines, image);
  std::printf("lines %d, segmented as written %d, spans %zu, pairs %zu\n", samples.lines,
              samples.segmented_as_written, samples.spans.size(), samples.pairs.size());
  for (int length = 1; length <= 3; ++length) {
    std::vector<LabelledFeatures> group;
    for (const auto& s : samples.spans) {
      // Lengths of three and more share the last group, so a span of 5 is counted under length 3.
      // Each group gets its own fitted model.
      if (std::min(s.span_length, 3) == length) group.push_back(s);
    }
    int positives = 0;
    for (const auto& s : group) positives += s.positive;
    std::printf("length %d: %zu spans, %d characters\n", length, group.size(), positives);
    PrintTerms("  model", FitAffineCost(group, 20));
  }
  PrintTerms("pair", FitAffineCost(samples.pairs, 20));
  return 0;
}

// Sums the trigram costs the line search would charge for each text.
int LanguageModelCheck(const Args& args) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<uint8_t> chunk = BuildNgramChunk(ReadWordList(Arg(args, "words")), {});
  std::printf("mls: %zu bytes (%.1f s)\n", chunk.size(), Seconds(start));
  // The vector of 32-bit words gives the copy four-byte alignment, which a byte vector does not
  // promise. Dividing by 4 and adding 1 always leaves room: 10 bytes take 3 words, and 8 bytes
  // also take 3.
  std::vector<uint32_t> aligned(chunk.size() / 4 + 1);
  std::memcpy(aligned.data(), chunk.data(), chunk.size());
  std::vector<uint8_t> record(512);
  // The loader fills `record` from the chunk and is given the true byte count, not the rounded-up
  // size of the copy.
  if (!recog::LoadNgramModel(record.data(), reinterpret_cast<const uint8_t*>(aligned.data()),
                             static_cast<uint32_t>(chunk.size()))) {
    throw std::runtime_error("the engine refuses the model");
  }
  // The model only points into `record` and `aligned`, so both must stay alive and unmoved while
  // texts are scored.
  const recog::NgramModel model{record.data(), reinterpret_cast<const uint8_t*>(aligned.data())};
  // Most names are followed by the same characters in reverse, so comparing the two totals shows
  // how far the model tells a plausible order from an implausible one.
  for (const char* text : {"王小明", "明小王", "张伟", "伟张", "李秀英", "英秀李", "欧阳修", "陈建国", "国建陈"}) {
    const std::u16string t = base::Utf8ToUtf16(text);
    int total = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      // The window holds the current character and at most two before it. For three characters the
      // windows are 1, 2 and 3 long; at i = 3 it would start at 1 and stay 3 long.
      const size_t from = i >= 2 ? i - 2 : 0;
      uint16_t classes[3];
      // The fourth element is never filled, so a zero always follows the characters in the window.
      char16_t window[4] = {};
      for (size_t j = from; j <= i; ++j) {
        recog::MapCodeToClass(t[j], 1, &classes[j - from]);
        window[j - from] = t[j];
      }
      total += recog::NgramScore(model, window, classes, static_cast<int32_t>(i - from + 1), 1);
    }
    std::printf("%s: %d\n", text, total);
  }
  return 0;
}

// The steps depend on each other: the character model comes first, then the language model, then a
// provisional image of both, on which the layout model is fitted. The output file is opened only
// after all of that, so a failure on the way leaves an existing file as it was.
int Build(const Args& args) {
  const auto start = std::chrono::steady_clock::now();
  const ClassSet classes = ClassesOf(args);
  std::printf("classes: %d, glyphs %zu\n", classes.size(), classes.glyphs.size());
  ModelContents m = TrainCharacters(classes, OptionsOf(args), stdout);
  std::vector<uint8_t> section = WriteCharacterModel(m);
  // Calibration takes the serialised section, so the model has to be written once before it can be
  // calibrated.
  m.calibration = CalibrateDistances(section, classes, 7, stdout);
  // The second write puts the calibration into the bytes; everything from here on must use this
  // section, or the image would carry the uncalibrated one.
  section = WriteCharacterModel(m);
  std::printf("character model: %zu templates, %zu bytes (%.1f s so far)\n", m.templates.size(), section.size(),
              Seconds(start));
  if (args.count("report")) ReportCharacters(section, m, classes, "shipped model");
  const auto words = ReadWordList(Arg(args, "words"));
  const std::vector<uint8_t> mls = BuildNgramChunk(words, {});
  std::printf("mls: %zu bytes\n", mls.size());

  // The layout model is fitted on the segmentation of an image that has
  // everything but the layout chunks.
  const recog_image::Bytes provisional =
      recog_image::DataImageBuilder()
          .AddSection("CHS", section)
          .AddSection("SLM", recog_image::ChunkBlockBuilder().AddChunk("mls", 0, mls).Build())
          .Build();
  // Copied into 32-bit words for alignment, with the spare bytes at the end set to zero.
  std::vector<uint32_t> aligned(provisional.size() / 4 + 1, 0);
  std::memcpy(aligned.data(), provisional.data(), provisional.size());
  const LayoutSamples samples =
      CollectLayoutSamples(NameLines(classes, words, kLayoutLines, WriterFamily::kTraining, 21), aligned);
  std::printf("layout: %d lines, %d segmented as written, %zu spans, %zu pairs\n", samples.lines,
              samples.segmented_as_written, samples.spans.size(), samples.pairs.size());
  const recog_image::Bytes msg = recog_image::LayoutModelChunk(FitLayoutModel(samples));
  const recog_image::Bytes dpf = recog_image::LayoutParamsChunk(kLineSearchWeights);
  // The section and the mls chunk are the same bytes as in the provisional image, so the layout
  // model ships with the models it was fitted on.
  const std::vector<uint8_t> image =
      recog_image::DataImageBuilder()
          .AddSection("CHS", section)
          .AddSection("SLM", recog_image::ChunkBlockBuilder()
                                 .AddChunk("mls", 0, mls)
                                 .AddChunk("msg", 0, msg)
                                 .AddChunk("dpf", 0, dpf)
                                 .Build())
          .Build();
  std::ofstream out(Arg(args, "out"), std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  std::printf("done in %.1f s\n", Seconds(start));
  return 0;
}

}  // namespace
}  // namespace qz::recogdata

int main(int argc, char** argv) {
  // Eigen gets four threads, the same number the OpenMP loops ask for.
  Eigen::setNbThreads(4);
  // Line buffering makes progress lines appear at once even when the output goes to a pipe or a
  // file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) {
    std::fprintf(stderr, "usage: recogdata build|features --name value ...\n");
    return 2;
  }
  const qz::recogdata::Args args = qz::recogdata::ParseArgs(argc, argv);
  try {
    // Each command returns its own exit code. Exceptions thrown inside it end in the handler below
    // as one message and exit code 1.
    if (std::strcmp(argv[1], "features") == 0) return qz::recogdata::FeatureExperiment(args);
    if (std::strcmp(argv[1], "ablate") == 0) return qz::recogdata::Ablate(args);
    if (std::strcmp(argv[1], "layout") == 0) return qz::recogdata::LayoutCheck(args);
    if (std::strcmp(argv[1], "lm") == 0) return qz::recogdata::LanguageModelCheck(args);
    if (std::strcmp(argv[1], "build") == 0) return qz::recogdata::Build(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recogdata: %s\n", e.what());
    return 1;
  }
  // Exit code 2 marks a wrong call, here and for a missing command, while 1 marks a command that
  // failed.
  std::fprintf(stderr, "recogdata: unknown command %s\n", argv[1]);
  return 2;
}
