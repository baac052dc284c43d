/*
 * Reduces repeated measurements to minimum, median and maximum by sorting its own copy of the
 * values, and turns figures and goal results into text.
 */
#include "bench/common/figures.h"

#include <algorithm>
#include <cstdio>

namespace qz::bench {

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  // Five values take index 2; four values average indexes 1 and 2.
  const double median = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  return {values.front(), median, values.back()};
}

std::string FormatSpread(const Spread& spread, int digits) {
  char text[96];
  std::snprintf(text, sizeof text, "%.*f / %.*f / %.*f", digits, spread.min, digits, spread.median, digits,
                spread.max);
  return text;
}

const char* Verdict(bool met) { return met ? "met" : "missed"; }

}  // namespace qz::bench
