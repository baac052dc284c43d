/*
 * Runs the registered benchmarks and prints how their means compare with stated goals.
 * CollectingReporter prints results as usual and adds up each benchmark's runs by name. The goal
 * builders return closures that look up those names, report through `found` whether the results
 * exist, and fill in the printed figure. RunBenchmarksAndJudge ties them together: initialise,
 * run, average, judge, shut down.
 */
#include "bench/common/goal_reporter.h"

#include <cstdio>

#include "bench/common/figures.h"

namespace qz::bench {
namespace {

// The console reporter that also keeps each benchmark's mean result.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Zero iterations would divide by zero below, and aggregate rows would count the repetitions
      // they summarise a second time.
      if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
      Sum& sum = sums_[run.benchmark_name()];
      // The accumulated time covers all iterations of a run, so this adds seconds per iteration.
      // Repetitions of 2, 3 and 4 ms average to 3 ms.
      sum.seconds += run.real_accumulated_time / static_cast<double>(run.iterations);
      const auto items = run.counters.find("items_per_second");
      // A benchmark that reports no item rate keeps a mean of 0 items.
      if (items != run.counters.end()) sum.items += items->second.value;
      ++sum.count;
    }
  }

  Results Means() const {
    Results results;
    // An entry is created only just before its count goes up, so the count is at least 1 here.
    for (const auto& [name, sum] : sums_) results[name] = {sum.seconds / sum.count, sum.items / sum.count};
    return results;
  }

 private:
  struct Sum {
    double seconds = 0;
    double items = 0;
    int count = 0;
  };
  std::map<std::string, Sum> sums_;
};

std::string Format(const std::string& format, double value) {
  char text[160];
  // The format must hold exactly one floating-point conversion; text beyond 159 characters is cut
  // off.
  std::snprintf(text, sizeof text, format.c_str(), value);
  return text;
}

}  // namespace

Goal FigureGoal(std::string benchmark, std::string text, std::string format,
                std::function<double(const Result&)> value, std::function<bool(double)> met) {
  // The closure copies what it captures, because it runs after this function's parameters are
  // gone.
  return {std::move(text), [=](const Results& results, std::string* figure, bool* found) {
            const auto result = results.find(benchmark);
            *found = result != results.end();
            if (!*found) return false;
            // The number judged is the unrounded one, so a printed figure can look equal to a
            // limit it misses.
            const double v = value(result->second);
            *figure = Format(format, v);
            return met(v);
          }};
}

Goal TimeRatioGoal(std::string numerator, std::string denominator, std::string text, std::string format,
                   double at_most) {
  return {std::move(text), [=](const Results& results, std::string* figure, bool* found) {
            const auto top = results.find(numerator);
            const auto bottom = results.find(denominator);
            *found = top != results.end() && bottom != results.end();
            if (!*found) return false;
            // Times of 2 ms over 4 ms give 0.5, which still meets a limit of 0.5.
            const double ratio = top->second.seconds_per_iteration / bottom->second.seconds_per_iteration;
            *figure = Format(format, ratio);
            return ratio <= at_most;
          }};
}

void RunBenchmarksAndJudge(int* argc, char** argv, const std::vector<Goal>& goals) {
  // Must come first: it reads the benchmark flags and removes them from the arguments.
  benchmark::Initialize(argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const Results results = reporter.Means();
  for (const Goal& goal : goals) {
    std::string figure;
    bool found = true;
    const bool met = goal.judge(results, &figure, &found);
    // A goal whose benchmarks did not run, for example because a filter left them out, prints
    // nothing instead of counting as missed.
    if (!found) continue;
    std::printf("%s (goal: %s): %s\n", figure.c_str(), goal.text.c_str(), Verdict(met));
  }
  benchmark::Shutdown();
}

}  // namespace qz::bench
