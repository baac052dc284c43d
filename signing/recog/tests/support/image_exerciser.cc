/*
 * Runs the recogniser's stages over one image and compares none of their results, so a run tells
 * something only through a crash or a tool that watches memory accesses. ExerciseImage attaches
 * the image, makes the interface calls, then turns the section offsets kept in the context into
 * pointers for the static helpers, which call the inner stages directly. The work buffers are
 * static vectors of 32-bit words: this keeps them 4-aligned and off the stack, but they hold old
 * contents between calls and must not be shared by threads. SampleClassifierImage builds a
 * well-formed image to start from.
 */
#include "signing/recog/tests/support/image_exerciser.h"

#include <cstring>
#include <random>

#include "base/byte_io.h"
#include "signing/recog/character_model.h"
#include "signing/recog/chunk_block.h"
#include "signing/recog/direction_features.h"
#include "signing/recog/engine_records.h"
#include "signing/recog/line_state.h"
#include "signing/recog/ngram_model.h"
#include "signing/recog/recog.h"
#include "signing/recog/section_list.h"
#include "signing/recog/stage_entries.h"
#include "signing/recog/template_classifier.h"
#include "signing/recog/word_lexicon.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog::testing {
namespace {

// Pairs of x and y: the pair -1, 0 closes a stroke and -1, -1 closes the trace, so this one has
// three strokes of 3, 2 and 2 points.
const int16_t kTrace[] = {10, 10, 60, 12, 90, 40, -1, 0, 40, 0, 45, 90, -1, 0, 5, 70, 95, 72, -1, 0, -1, -1};
// Counts the closing pairs too: 7 points, 3 stroke ends and 1 trace end make 11.
constexpr int32_t kTracePairs = sizeof(kTrace) / sizeof(kTrace[0]) / 2;

// Two tall side strokes drawn upwards around five inner strokes: the shape
// that makes the gesture pre-classifier read its weights and references.
const int16_t kFramedTrace[] = {100, 300, 100, 100, -1,  0,   300, 300, 300, 100, -1,  0,   120, 120, 280,
                                120, -1,  0,   120, 160, 280, 160, -1,  0,   120, 200, 280, 200, -1,  0,
                                120, 240, 280, 240, -1,  0,   120, 280, 280, 280, -1,  0,   -1,  -1};
// Seven strokes of two points and a stroke end, plus the trace end: 7 * 3 + 1 = 22 pairs.
constexpr int32_t kFramedPairs = sizeof(kFramedTrace) / sizeof(kFramedTrace[0]) / 2;

// The framed trace goes first, then the plain one, both with the same parameters and the same work
// area, which is not cleared in between.
void ExerciseGestures(const uint8_t* model) {
  static std::vector<uint32_t> buffer(60000 / 4);
  CharParams params{};
  params.variant_selector = 0xFFFFFFFF;
  params.range_flags = 0xFFFFFFFF;
  params.work_size = static_cast<int32_t>(buffer.size() * 4);
  params.work_area = reinterpret_cast<uint8_t*>(buffer.data());
  params.character_model = model;
  GesturePreclassify(kFramedTrace, kFramedPairs, params);
  GesturePreclassify(kTrace, kTracePairs, params);
}

// The three stages hand their data on through `work`: extraction fills it, the transform works on
// it with the model's tables, and the searches read what the transform left. The order is
// therefore fixed, and a failed transform ends the run before any search.
void ExerciseClassifier(const CharacterModel& model) {
  static std::vector<uint32_t> buffer(300000 / 4);
  auto* work = reinterpret_cast<uint8_t*>(buffer.data());
  int32_t bytes = static_cast<int32_t>(buffer.size() * 4);
  int32_t strokes = 0;
  ExtractDirectionFeatures(kTrace, kTracePairs, work, bytes, &strokes, model.FeatureType());
  if (!TransformFeatures(work, bytes, model)) return;
  // In the image of SampleClassifierImage, 0x1 shares a bit with the groups of the first two lists
  // (0x1 and 0x3) and 0x30 with those of the clustered lists (0x10 and 0x20). The default range
  // comes from the model itself, so a mutated header changes it.
  for (uint32_t range : {0xFFFFFFFFu, 0x1u, 0x30u, model.DefaultRange()}) {
    for (uint32_t selector : {0xFFFFFFFFu, 0x0FFFFFFFu}) {
      const TemplateCandidate* found = nullptr;
      SearchTemplates(model, work, bytes, range, selector, 32, &found);
      // The same search again, told that it has 20000 bytes although the buffer holds 300000, to
      // run it with little room.
      SearchTemplates(model, work, 20000, range, selector, 32, &found);
    }
  }
}

// The character recogniser with every range bit, so that the candidates of
// any model reach the post-processing tables.
void ExerciseCharacterRecognizer(const uint8_t* model) {
  // The 32 in the size of `output` is the candidate_count set below; raise both together.
  static std::vector<uint32_t> buffer(300000 / 4);
  static std::vector<uint32_t> output(4 + 2 * 32);
  for (uint32_t selector : {0xFFFFFFFFu, 0x0FFFFFFFu}) {
    CharParams params{};
    params.variant_selector = selector;
    params.range_flags = 0xFFFFFFFF;
    params.candidate_count = 32;
    params.work_size = static_cast<int32_t>(buffer.size() * 4);
    params.work_area = reinterpret_cast<uint8_t*>(buffer.data());
    params.character_model = model;
    auto* record = reinterpret_cast<uint8_t*>(output.data());
    RecognizeCharacter(kTrace, kTracePairs, params, record);
    RecognizeCharacter(kFramedTrace, kFramedPairs, params, record);
  }
}

// Lookups, cursor steps, enumeration and followers over codes taken from
// the lexicon's own node area, so that a mutated lexicon is walked deep.
void ExerciseWordLexicon(const WordLexicon& lexicon) {
  // Nothing below is tried on a lexicon without its level table.
  if (!HasLevelTable(lexicon)) return;
  char16_t codes[lexicon::kMaxStepCodes + 1] = {};
  for (int32_t i = 0; i < lexicon::kMaxStepCodes; ++i) {
    // Takes bytes 1 and 2 of each 3-byte step through the node area, so i = 2 reads at kNodesStart
    // + 7. The sum is 64-bit, and the test on at + 2 keeps both bytes inside the lexicon; past its
    // end a '$' stands in.
    const uint64_t at = lexicon::kNodesStart + 3ull * static_cast<uint64_t>(i) + 1;
    codes[i] = at + 2 <= lexicon.size ? static_cast<char16_t>(base::LoadLe16(lexicon.data + at)) : u'$';
    // LexLookup gets no length, so a zero code would cut the string short; only the extra last
    // element stays zero.
    if (codes[i] == 0) codes[i] = u'$';
  }
  // One cursor serves all lengths: each step gets one code more and the state left by the step
  // before.
  LexCursor cursor;
  for (int32_t n = 1; n <= lexicon::kMaxStepCodes; ++n) {
    LexStep(lexicon, codes, n, &cursor);
    const char16_t* followers = nullptr;
    // Zeroed anew in each round, and n stays below the array length, so the prefix ends in a zero.
    char16_t prefix[lexicon::kMaxStepCodes + 1] = {};
    for (int32_t i = 0; i < n && i < 17; ++i) prefix[i] = codes[i];
    LexFollowers(lexicon, cursor, prefix, &followers);
  }
  uint32_t node = 0;
  int32_t bucket = 0;
  LexLookup(lexicon, codes, &node, &bucket);
  // A one-code string; its lookup overwrites the node and bucket of the full lookup, and the
  // enumeration starts from them only if the lookup returned something other than 0.
  const char16_t first[] = {codes[0], 0};
  if (LexLookup(lexicon, first, &node, &bucket) != 0) {
    static char16_t list[1024];
    char16_t suffix[kEnumerateSuffixUnits];
    WordListGroups groups{};
    int32_t added = 0;
    LexEnumerate(lexicon, node, first, 0, suffix, list, 1024, &added, &groups, 0, bucket);
  }
}

// The chunk walk of the "SLM" block and n-gram scores over classes at the
// edges of the model and the rules' special classes.
void ExerciseLanguageModel(const uint8_t* block, int32_t language) {
  static std::vector<uint32_t> state(line_state::kFixedPartEnd / 4);
  auto* bytes = reinterpret_cast<uint8_t*>(state.data());
  LineParams params{};
  params.mode = 2;
  params.language = static_cast<int16_t>(language);
  params.language_block = block;
  // Has to come first: RecordedChunk and LineNgramModel work from the state it fills in.
  ParseChunkBlock(bytes, params);
  if (const uint8_t* system = RecordedChunk(bytes, params, line_state::kChunkSystemLexicon)) {
    // The four bytes ahead of the chunk's data are read as its little-endian length and become the
    // lexicon's size.
    ExerciseWordLexicon({system, base::LoadLe32(system - 4)});
  }
  NgramModel model = LineNgramModel(bytes, params);
  if (model.data == nullptr) return;
  uint16_t top = base::LoadLe16(model.record + ngram::kTopClass);
  // The neighbours of `top` wrap in 16 bits: a model with top class 0 gives 65535 for top - 1.
  // Nine picks in three places with three counts make 9 * 9 * 9 * 3 = 2187 scores.
  const uint16_t picks[] = {
      0, 1, static_cast<uint16_t>(top - 1), top, static_cast<uint16_t>(top + 1), 20903, 20924, 20943, 11529};
  // As many characters as the largest count used below.
  const char16_t text[] = {0x4E00, 0x4E8C, 0x3002};
  for (uint16_t a : picks) {
    for (uint16_t b : picks) {
      for (uint16_t c : picks) {
        const uint16_t classes[] = {a, b, c};
        for (int32_t count = 1; count <= 3; ++count) NgramScore(model, text, classes, count, language);
      }
    }
  }
}

}  // namespace

// Tries languages 1 to 6 in order and returns from inside the loop, so just the first accepted one
// is exercised.
int32_t ExerciseImage(const uint8_t* image, size_t size) {
  static std::vector<uint32_t> work(921600 / 4 + 1);
  for (int32_t language = 1; language <= 6; ++language) {
    RecogContext context;
    // Cleared and set up again for each language, so a refused attach leaves nothing in the
    // context for the next one.
    std::memset(&context, 0, sizeof(context));
    RecogInit(&context, work.data(), static_cast<int32_t>(work.size() * 4));
    if (RecogAttachDataSized(&context, image, size, language) != 0) continue;
    RecogSetRange(&context, 0);
    for (int32_t mode = 1; mode <= 4; ++mode) {
      RecogSetMode(&context, mode);
      RecogRecognize(&context, kTrace, kTracePairs);
      char16_t list[400];
      RecogFetchCandidates(&context, 10, nullptr);
      RecogFetchCandidates(&context, 10, list);
    }
    // The context holds offsets from the start of the image, with kNoSection for an absent
    // section, so this test must precede the addition.
    if (context.character_model != kNoSection) {
      ExerciseClassifier(CharacterModel(image + context.character_model));
      ExerciseGestures(image + context.character_model);
      ExerciseCharacterRecognizer(image + context.character_model);
    }
    if (context.language_block != kNoSection) ExerciseLanguageModel(image + context.language_block, language);
    SectionOffsets sections;
    if (LocateSections(image, static_cast<uint32_t>(size), &sections) == 0 && sections.word_section != kNoSection) {
      // The lexicon's size is taken as everything from its section to the end of the image.
      ExerciseWordLexicon({image + sections.word_section, static_cast<uint32_t>(size - sections.word_section)});
    }
    return language;
  }
  return 0;
}

// The generator has a fixed seed, so each call gives the same bytes; adding or moving a draw
// changes all values after it.
std::vector<uint8_t> SampleClassifierImage() {
  std::mt19937 rng(77);
  recog_image::ClassifierSpec plan;
  plan.dimensions = 32;
  plan.metric = 4;
  plan.projection_weights.resize(1220 * 32);
  // Gives 254 to 258, which the cast turns into 254, 255, 0, 1 and 2: as signed bytes, weights
  // from -2 to 2.
  for (auto& w : plan.projection_weights) w = static_cast<uint8_t>(rng() % 5 + 254);
  plan.shift = 4;
  for (int t = 0; t < 60; ++t) {
    std::vector<uint8_t> v(32);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    plan.templates.push_back(v);
    // Templates 0, 7, 14 and so on up to 56 share one code, so nine templates compete for the same
    // character.
    plan.codes.push_back(static_cast<uint16_t>(t % 7 == 0 ? 0x6F22 : 0x4E00 + t));
  }
  plan.column_count = 64;
  // Reversed, so that no column is confused with its template index: template 0 has column 63 and
  // template 59 has column 4, while columns 0 to 3 stay unused.
  for (int t = 0; t < 60; ++t) plan.column_map.push_back(static_cast<uint16_t>(63 - t));
  plan.cluster_range = 0x30;
  for (int c = 0; c < 4; ++c) {
    // The clusters hold templates 20 to 29, 30 to 39, 40 to 49 and 50 to 59. With 0 to 9 and 10 to
    // 19 in the first two lists, and two clusters in each of the others, the 60 templates are each
    // covered once.
    plan.clusters.push_back(
        {static_cast<uint32_t>(20 + 10 * c), 10, std::vector<uint8_t>(16, static_cast<uint8_t>(60 * c))});
  }
  plan.lists[0] = {{0x1, 0xFFFFFFFF, 0, 10}};
  plan.lists[1] = {{0x3, 0xFF00, 10, 10}};
  plan.lists[2] = {{0x10, 0xFFFFFFFF, 0, 0, 0, 2}};
  plan.lists[3] = {{0x20, 0xFFFFFFFF, 0, 0, 2, 2}};
  plan.stage_boundaries[0] = 2;
  plan.stage_boundaries[1] = 6;
  plan.stage_boundaries[2] = 10;
  plan.stage_boundaries[3] = 16;
  plan.schedule[1][0] = 40;
  plan.schedule[1][1] = 20;
  plan.schedule[1][2] = 10;
  plan.schedule[1][3] = 4;
  // Only 0x6F22 is also a template's code; the other two lie outside the templates' 0x4E00 to
  // 0x4E3B.
  plan.code_table = {{0x6F22, 0x1, 0xFFFFFFFF}, {0x6C49, 0x10, 0xFFFFFFFF}, {0x41, 0x2, 0}};
  recog_image::ModelBuilder model = recog_image::BuildClassifierModel(plan);
  // 0x31 joins 0x1, 0x10 and 0x20, so the default range shares a bit with a group of each of the
  // four lists.
  model.SetU32(model_field::kDefaultRange, 0x31);
  recog_image::ChunkBlockBuilder block;
  block.AddChunk("mls", 0, std::vector<uint8_t>(24, 1)).AddChunk("dpf", 0x15, std::vector<uint8_t>(48, 3));
  return recog_image::DataImageBuilder()
      .AddSection("CHS", model.Build())
      .AddSection("SLM", block.Build())
      .AddSection("WORD", {1, 2, 3, 4})
      .Build();
}

}  // namespace qz::recog::testing
