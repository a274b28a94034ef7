/*
 * Moves a run's chance mass through the chain spin by spin, recording what can still spin; the
 * lookups read that table and give nothing where it was cut short.
 */
#include "analysis/run_length.h"

namespace tidewell::analysis {

std::optional<long long> RunLength::quantile(double q) const {
  // Entries never rise with t, so the first hit is the smallest: for 1, 19/37, 0 and q = 0.5 it is
  // 2.
  for (std::size_t t = 0; t < longer.size(); ++t)
    if (longer[t] <= 1.0 - q + kLevelTolerance) return static_cast<long long>(t);
  return std::nullopt;
}

std::optional<double> RunLength::longer_than(long long t) const {
  if (t < 0) return 1.0;
  if (static_cast<std::size_t>(t) < longer.size()) return longer[static_cast<std::size_t>(t)];
  // A last entry of zero means no run is left, so every later t is zero too.
  if (beyond() <= 0.0) return 0.0;
  return std::nullopt;
}

RunLength run_length(const Chain& chain, const LengthOptions& options) {
  const std::size_t n = chain.size();
  // Where the runs are after t spins. A state whose pass spins nothing (no stake fits)
  // ends the run there: its runs are no longer than t.
  std::vector<double> at(n, 0.0), next(n, 0.0);
  for (const auto& [s, p] : chain.start)
    if (s >= 0) at[s] += p;
  const auto still_spinning = [&](const std::vector<double>& x) {
    double sum = 0.0;
    for (std::size_t s = 0; s < n; ++s)
      if (chain.spins[s]) sum += x[s];
    return sum;
  };
  RunLength out;
  out.longer.push_back(still_spinning(at));
  const std::size_t step_work = n + chain.target.size();
  std::size_t work = 0;
  // The size is the t of the next entry, so at_least = 400 asks for 401 entries.
  while (out.longer.back() > 0.0 &&
         (static_cast<long long>(out.longer.size()) <= options.at_least ||
          out.longer.back() > options.down_to) &&
         work + step_work <= options.work_limit) {
    if (options.now_and_then && out.longer.size() % 64 == 0) options.now_and_then();
    std::fill(next.begin(), next.end(), 0.0);
    for (std::size_t s = 0; s < n; ++s) {
      const double x = at[s];
      if (x == 0.0 || !chain.spins[s]) continue;
      for (std::uint32_t k = chain.row_start[s]; k < chain.row_start[s + 1]; ++k) {
        const std::int32_t to = chain.target[k];
        // Mass sent to a negative target is added nowhere, so an ended run drops out of the next
        // sum.
        if (to >= 0) next[to] += x * (chain.weight[k] / 37.0);
      }
    }
    at.swap(next);
    out.longer.push_back(still_spinning(at));
    work += step_work;
  }
  return out;
}

}  // namespace tidewell::analysis
