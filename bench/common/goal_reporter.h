// Goals of a Google Benchmark program, judged on its results: the figures
// are printed by the usual console reporter, then one line per goal with the
// figure, the goal and "met" or "missed".
#ifndef QZ_BENCH_COMMON_GOAL_REPORTER_H_
#define QZ_BENCH_COMMON_GOAL_REPORTER_H_

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qz::bench {

// One benchmark's result as the goals see it (the mean over its repetitions).
struct Result {
  double seconds_per_iteration = 0;
  double items_per_second = 0;
};

using Results = std::map<std::string, Result>;

struct Goal {
  std::string text;  // what is asked, e.g. "at least 25,000 matches/s"
  // The figure to print and whether it meets the goal; false in `*found`
  // when the results it needs are missing (a filtered run).
  std::function<bool(const Results& results, std::string* figure, bool* found)> judge;
};

// A goal on one benchmark's figure: `value` of its result, printed through
// `format` (one floating-point conversion), met when `met` holds for it.
Goal FigureGoal(std::string benchmark, std::string text, std::string format,
                std::function<double(const Result&)> value, std::function<bool(double)> met);

// A goal on the ratio of two benchmarks' times per iteration, `numerator`
// over `denominator`, printed through `format`, met at `at_most` or below.
Goal TimeRatioGoal(std::string numerator, std::string denominator, std::string text, std::string format,
                   double at_most);

// Runs every registered benchmark, then prints the goals' lines.
void RunBenchmarksAndJudge(int* argc, char** argv, const std::vector<Goal>& goals);

}  // namespace qz::bench

#endif  // QZ_BENCH_COMMON_GOAL_REPORTER_H_
