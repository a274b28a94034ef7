// How a quantile is read off a computed distribution.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace tidewell::analysis {

// A chance within rounding of a level counts as reaching it: a quantile that falls
// exactly on a step of a distribution is that step, whatever the last bit of a sum.
inline constexpr double kLevelTolerance = 1e-12;

// The smallest value at which at least a share q of the chances lies at or below it, of
// (value, chance) pairs in any order.
inline double quantile_of(std::vector<std::pair<double, double>> atoms, double q) {
  std::sort(atoms.begin(), atoms.end());
  double seen = 0.0;
  for (const auto& [value, p] : atoms) {
    seen += p;
    if (seen >= q - kLevelTolerance) return value;
  }
  return atoms.empty() ? 0.0 : atoms.back().first;
}

}  // namespace tidewell::analysis
