// What every benchmark prints beside its figures: the spread of repeated
// rounds (min, median, max) and whether a stated goal was met.
#ifndef QZ_BENCH_COMMON_FIGURES_H_
#define QZ_BENCH_COMMON_FIGURES_H_

#include <string>
#include <vector>

namespace qz::bench {

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

// The spread of `values`; all zero when there are none. The median of an
// even count is the mean of the two middle values.
Spread SpreadOf(std::vector<double> values);

// "min / median / max" with `digits` decimals.
std::string FormatSpread(const Spread& spread, int digits);

// "met" or "missed".
const char* Verdict(bool met);

}  // namespace qz::bench

#endif  // QZ_BENCH_COMMON_FIGURES_H_
