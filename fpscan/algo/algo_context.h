// The fingerprint algorithm's context: the fixed parameter profile of
// extraction, matching and merging, and the matcher workspace that lives as
// long as the context. Calls on one context must not overlap.
#ifndef QZ_FPSCAN_ALGO_ALGO_CONTEXT_H_
#define QZ_FPSCAN_ALGO_ALGO_CONTEXT_H_

#include <cstdint>
#include <memory>

namespace qz::fpalgo {

// Results of the algorithm entry points; the meaning of a code depends on the
// function that returns it (see each function).
enum AlgoErrorCode : int32_t {
  kAlgoOk = 0,
  kAlgoMergeBelowThreshold = -1,
  kAlgoNoContext = -2,
  kAlgoNoWorkspace = -2,
  kAlgoMatchNoContext = -3,
  kAlgoMissingArgument = -4,
  kAlgoBadResultSize = -5,
  kAlgoBadTemplateCount = -5,
  kAlgoMatcherDidNotRun = -401,
  kAlgoMatchSucceeded = 153,
};

struct MatchWorkspace;
struct MatchWorkspaceDeleter {
  void operator()(MatchWorkspace* workspace) const;
};

struct AlgoContext {
  uint8_t acceptThreshold = 120;
  int32_t adaptiveBinarisation = 1;
  int32_t binariseRadiusSmall = 3;
  int32_t binariseRadiusMid = 5;
  int32_t binariseRadiusLarge = 7;
  uint8_t binariseLevelHigh = 130;
  uint8_t binariseLevelLow = 115;
  uint8_t orientationLevel = 19;
  uint8_t blockOrientationLevel = 17;
  uint8_t segmentationLevel = 196;
  uint8_t backgroundLevel = 207;
  int32_t gapFillPasses = 2;
  uint8_t bridgeUnreliabilityHigh = 30;
  uint8_t bridgeUnreliabilityLow = 20;
  int32_t bridgeBaseStrength = 0;
  int32_t bridgeStrengthFactor = 4;
  int32_t thinningPasses = 12;
  int32_t removeOpposedPairs = 1;
  int32_t keepOriginal = 1;
  int32_t markedMinutiaeMax = 128;
  int32_t packExtraByte = 1;
  int32_t packSingularPoints = 1;
  int32_t localMeanRadius = 4;
  int32_t contrastRadius = 128;
  int32_t binariseMeanRadiusA = 16;
  int32_t binariseMeanRadiusB = 16;
  int32_t orientationRadius = 12;
  int32_t gapFillRadius = 12;
  int32_t bridgeRadius = 12;
  int32_t singularRadius = 16;
  std::unique_ptr<MatchWorkspace, MatchWorkspaceDeleter> matchWorkspace;
  int32_t pairLengthTolerance = 13;
  int32_t pairAngleTolerance = 9;
  int32_t firstPairLimit = 700;
  int32_t secondPairLimit = 1400;
  int32_t pairLengthMin = 50;
  int32_t pairLengthMax = 150;
  int32_t pairWeightB = 30;
  int32_t pairWeightDivisorB = 900;
  int32_t countNormaliseLimit = 100;
  int32_t countNormaliseScale = 200;
  int32_t rematchLow = 20;
  int32_t rematchHigh = 500;
  int32_t densityWeighting = 1;
  int32_t secondWeighting = 1;
  int32_t groupMatches = 1;
  int32_t scoreSlope = 880;
  int32_t scoreOffset = 1362;
  int32_t earlyRejectLevel = 47;
  int32_t rotationWindow = 120;
  int32_t mergeThreshold = 47;
};

// A context with the profile above and no workspace; nullptr when memory is short.
AlgoContext* CreateAlgoContext();

// Frees the workspace (if any) and the context: kAlgoOk, or -4 for nullptr.
int32_t FreeAlgoContext(AlgoContext* context);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_ALGO_CONTEXT_H_
