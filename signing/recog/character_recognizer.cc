/*
 * Turns a trace into a ranked list of character codes with distances. RecognizeCharacter checks
 * the model and clears the output, then CharacterRecognizer tries the gesture pre-classifier and,
 * if that doesn't settle the trace, runs Classify and PostProcess. Both work on one candidate list
 * at the start of the caller's work area, which holds template indices until they are swapped for
 * codes between the two. The features and the later HMM rescoring share the space behind it, so
 * the stages must keep their order. Code substitution and case and width folding finish the
 * record.
 */
#include "signing/recog/character_recognizer.h"

#include "base/byte_io.h"
#include "signing/recog/candidate_rules.h"
#include "signing/recog/character_model.h"
#include "signing/recog/direction_features.h"
#include "signing/recog/hmm_rescoring.h"
#include "signing/recog/post_processing.h"
#include "signing/recog/stage_entries.h"
#include "signing/recog/support.h"
#include "signing/recog/template_classifier.h"

namespace qz::recog {
namespace {

using namespace model_field;

constexpr uint32_t kCharacterSectionKind = 3;
constexpr uint32_t kHmmWeight = 107;
constexpr int32_t kShapeClassSlots = 10;

// The `CharacterCandidates` record of `count` slots at `output`.
class CandidateRecord {
 public:
  CandidateRecord(uint8_t* output, int32_t count) : output_(output), count_(count) {}

  uint8_t* codes() const { return output_ + 4; }
  uint8_t* distances() const { return output_ + 4 + 4 * count_; }
  int32_t n() const { return base::LoadLe16(output_ + 2); }
  void SetN(int32_t n) { base::StoreLe16(output_ + 2, static_cast<uint16_t>(n)); }
  uint32_t Code(int32_t i) const { return base::LoadLe32(codes() + 4 * i); }

  // Version 1, n = 0 and every slot 0.
  void Clear() {
    RecogFill(output_, 0, 4 + 8 * count_);
    base::StoreLe16(output_, 1);
  }
  void Put(int32_t i, uint32_t code, uint32_t distance) {
    base::StoreLe32(codes() + 4 * i, code);
    base::StoreLe32(distances() + 4 * i, distance);
  }

 private:
  uint8_t* output_;
  int32_t count_;
};

int32_t SingleCode(CandidateRecord* record, uint32_t code) {
  record->Put(0, code, 0);
  record->SetN(1);
  return 1;
}

// The ten codes of a shape class, their distance array behind min(count, 10)
// code slots. Answers the number of leading non-zero codes with bit 31 set.
int32_t ShapeClassResult(const CharacterModel& model, int32_t shape_class, int32_t count, uint8_t* output) {
  // The record is laid out with k slots instead of count, so for a count of 32 the distances begin
  // at byte 44 and not at byte 132.
  const int32_t k = RecogMin(count, kShapeClassSlots);
  CandidateRecord record(output, k);
  record.Clear();
  int32_t leading = 0;
  for (int32_t j = 0; j < k; ++j) {
    uint16_t code = ShapeClassCode(model, shape_class, j);
    record.Put(j, code, static_cast<uint32_t>(j * j + 256));
    // Counts the unbroken run from slot 0: codes A, B, 0, C give 2, though all four slots are
    // written and n becomes k.
    if (leading == j && code != 0) ++leading;
  }
  if (leading == 0) {
    record.Clear();
    return kRecognizerNoCandidate;
  }
  record.SetN(k);
  return static_cast<int32_t>(static_cast<uint32_t>(leading) | kShapeClassResult);
}

// Features, projection and template search on the feature buffer of
// `adjusted`; 0 candidates when the trace yields no features.
int32_t Classify(const int16_t* trace, int32_t pairs, const CharacterModel& model, const CharParams& adjusted,
                 TemplateCandidate* list) {
  int32_t strokes = 0;
  if (ExtractDirectionFeatures(trace, pairs, adjusted.work_area, adjusted.work_size, &strokes, model.FeatureType()) !=
      1) {
    return 0;
  }
  if (!TransformFeatures(adjusted.work_area, adjusted.work_size, model)) return 0;
  return ClassifyTemplates(model, adjusted, list);
}

// Passes the list through the stages in place. The number of candidates can change on the way, so
// a later stage must be given the current *n.
void PostProcess(const int16_t* trace, int32_t pairs, const CharacterModel& model, const CharParams& params,
                 const CharParams& adjusted, uint32_t* list, uint32_t* marks, int32_t* n) {
  if ((model.U8(kVerifierFlags) & 1) == 0) {
    const uint8_t* exclusions = model.U32(kHmmExclusions) != 0 ? model.Table(kHmmExclusions) : nullptr;
    HmmRescoring(trace, pairs, params.work_area + kRecognizerHmmOffset,
                 static_cast<size_t>(params.work_size - kRecognizerHmmOffset), list, marks, *n, exclusions,
                 model.section() + model.U32(kHmmBlock), model.U8(kHmmWeight));
  }
  if (model.U32(post_field::kVariantMap) != 0) *n = ExpandVariants(model, list, marks, *n);
  ApplyShapeRules(ShapeRuleInput{trace, pairs, &model, adjusted.range_flags, adjusted.variant_selector}, list, *n);
  // Substitution can give two candidates the same code, which is why it comes before the
  // de-duplication.
  if (model.I16(post_field::kSubstitutionMode) == kSubstituteCandidates) {
    for (int32_t i = 0; i < *n; ++i) {
      list[i] = MakeCandidate(SubstituteCode(model, CandidateIndex(list[i])), CandidateDistance(list[i]));
    }
  }
  *n = DedupeCodes(list, *n);
  if (model.U32(post_field::kDistanceClassTable) != 0) NormalizeDistances(model, list, *n);
}

}  // namespace

int32_t CharacterRecognizer(const int16_t* trace, int32_t pairs, const CharParams& params, int32_t count,
                            uint8_t* output) {
  const CharacterModel model(params.character_model);
  // The first test guarantees room for the list, the marks and 1,024 feature bytes; the second
  // compares in 64 bits because the model's minimum is unsigned. The list and the marks are
  // accessed as uint32_t, hence the 4-byte alignment.
  if (params.work_size < kRecognizerHmmOffset || int64_t{params.work_size} < int64_t{model.U32(kMinimumWork)} ||
      params.work_area == nullptr || (reinterpret_cast<uintptr_t>(params.work_area) & 3) != 0) {
    return kRecognizerSmallWork;
  }
  // The copy describes the feature buffer alone, while params keeps the whole work area for the
  // list, the marks and the rescoring.
  CharParams adjusted = params;
  adjusted.range_flags &= model.RangeMask();
  adjusted.work_area += kRecognizerFeatureOffset;
  adjusted.work_size -= kRecognizerFeatureOffset;

  const int32_t gesture = GesturePreclassify(trace, pairs, adjusted);
  CandidateRecord record(output, count);
  record.Clear();
  if (gesture >= 8 && gesture <= 32) return SingleCode(&record, static_cast<uint32_t>(gesture));
  if (gesture >= 3 && gesture <= 5) return ShapeClassResult(model, gesture, count, output);

  auto* list = reinterpret_cast<uint32_t*>(params.work_area);
  auto* marks = reinterpret_cast<uint32_t*>(params.work_area + kRecognizerMarksOffset);
  int32_t n = Classify(trace, pairs, model, adjusted, list);
  if (n == 0) {
    // A trace that gives no candidates, for instance because it yields no features, is read as a
    // full stop if the code table allows one for this range and variant.
    if (model.CodeAllowed('.', adjusted.variant_selector, adjusted.range_flags)) return SingleCode(&record, '.');
    return kRecognizerNoCandidate;
  }
  // Must run while the list still holds template indices, because the loop below replaces them
  // with codes.
  MarkScriptGroups(list, marks, n, model);
  const uint8_t* template_codes = model.Table(kTemplateCodes);
  for (int32_t i = 0; i < n; ++i) {
    list[i] = MakeCandidate(base::LoadLe16(template_codes + 2 * CandidateIndex(list[i])), CandidateDistance(list[i]));
  }
  PostProcess(trace, pairs, model, params, adjusted, list, marks, &n);

  int32_t written = 0;
  for (int32_t i = 0; i < n && i < count; ++i) {
    const uint32_t code = CandidateIndex(list[i]);
    // A code up to 0x20 is kept only in first place, and then alone: 'A', 0x08, 'B' gives 'A', 'B'
    // and n = 2, while 0x08, 'A' gives just 0x08.
    if (i > 0 && code <= 0x20) continue;
    record.Put(written++, code, CandidateDistance(list[i]));
    if (i == 0 && code <= 0x20) break;
  }
  record.SetN(written);
  return written;
}

int32_t RecognizeCharacter(const int16_t* trace, int32_t pairs, const CharParams& params, uint8_t* output) {
  if (params.character_model == nullptr) return kRecogNoModel;
  const CharacterModel model(params.character_model);
  if (model.U32(kSectionKind) != kCharacterSectionKind) return kRecogNoModel;
  const int32_t count = RecogClamp(params.candidate_count, kMaxRecognizerCandidates, 0);
  RecogFill(output, 0, 4 + 8 * count);
  CandidateRecord record(output, count);
  const int32_t answer = CharacterRecognizer(trace, pairs, params, count, output);
  // Clearing bit 31 turns -1 into 0x7FFFFFFF and -2 into 0x7FFFFFFE, while a shape-class result
  // with 10 leading codes comes out as 10. These answers skip the substitution and folding below.
  if (answer < 0) return static_cast<int32_t>(static_cast<uint32_t>(answer) & 0x7FFFFFFFu);
  if (answer == 0) return static_cast<int32_t>(0x7FFFFFFFu);

  if (model.I16(post_field::kSubstitutionMode) == kSubstituteOutput) {
    for (int32_t i = 0; i < record.n(); ++i)
      base::StoreLe32(record.codes() + 4 * i, SubstituteCode(model, record.Code(i)));
  }
  int32_t n = FoldCaseAndWidth(model, params.range_flags, params.variant_selector, record.codes(), record.distances(),
                               record.n());
  // Substitution and folding run after the recogniser's own cut, so a code from 8 to 32 on top is
  // made to stand alone here as well.
  if (n > 1 && record.Code(0) >= 8 && record.Code(0) <= 32) n = 1;
  record.SetN(n);
  return 0;
}

}  // namespace qz::recog
