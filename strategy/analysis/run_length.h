// How long a run lasts, as a distribution: the chance that it is still going after t
// spins, for every t, from the run's chain stepped one spin at a time. (The solve gives
// only the expected length: the visits of a state say how often, not when.)
//
// Pure C++.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/chain.h"
#include "analysis/levels.h"

namespace tidewell::analysis {

struct RunLength {
  // longer[t]: the chance that a run spins more than t numbers, for t = 0, 1, ...; the
  // table stops where the chance left fell to the level asked for (or the work limit).
  std::vector<double> longer;

  // The chance of the runs longer than the table reaches: the mass it leaves out.
  double beyond() const { return longer.empty() ? 0.0 : longer.back(); }
  // The smallest t within which at least a share q of all runs end; none when it lies
  // beyond the table.
  std::optional<long long> quantile(double q) const;
  // The chance of more than t spins; none beyond the table.
  std::optional<double> longer_than(long long t) const;
};

struct LengthOptions {
  long long at_least = 0;   // the table reaches at least this t (a chance asked about)
  double down_to = 0.005;   // and goes on until no more than this chance is left
  // Transitions followed at most: a chain of a million states whose runs last thousands of
  // spins would otherwise take minutes. What is left out is `beyond()`.
  std::size_t work_limit = 400'000'000;
  std::function<void()> now_and_then{};  // called every few steps; may throw to stop
};

RunLength run_length(const Chain& chain, const LengthOptions& options = {});

}  // namespace tidewell::analysis
