// How large a setting's chain is, known before it is built: small settings are counted
// outright, larger ones estimated from the chains of the same setting with its goal and
// max loss scaled down. A chain grows a little faster than its range of balances (the
// longer the range, the longer the losing streaks that fit), a power law that two probes
// a factor two apart pin down closely; the probes take a fraction of a second.
//
// Pure C++.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>

#include "analysis/chain.h"
#include "analysis/solver.h"

namespace tidewell::analysis {

struct ChainSize {
  double states = 0;        // counted, or estimated
  bool counted = false;     // the whole chain was built to count it
  bool at_least = false;    // the smallest probe was already too large: states is a floor
  // The chain's states grow as scale^growth, scale being the share of the setting's goal
  // and max loss kept (1 for the setting itself).
  double growth = 1.0;
  double probe_states = 0;  // at probe_scale
  double probe_scale = 1.0;
  double probed = 0;        // the most states any chain built for the count had
  // What a state of this setting's chain costs to work out, from a probe's own factor and
  // solve, and so the most states an answer may have.
  double seconds_per_state = 0;
  double bytes_per_state = 0;
  std::size_t limit = 0;
  // The chain itself, when counting it meant building it whole.
  std::optional<Chain> chain;

  // The largest share of the goal and max loss (at most 1) whose chain has no more than
  // `states_limit` states.
  double scale_within(double states_limit) const;
};

// The most an exact answer may take, on one core of our machine.
inline constexpr double kSecondsLimit = 10.0;
inline constexpr double kBytesLimit = 1.8e9;

// The chain size of `setting` from `balance` (as build_chain takes them), and its limit.
// Builds chains of at most a few hundred thousand states, except a narrow setting's own
// when it is sure to stay within its limit: that one is kept in the answer. `most`, when
// given, is the limit instead of the one the cost gives.
ChainSize chain_size(const RunSetting& setting, double balance, const TableModel& table,
                     std::optional<std::size_t> most = std::nullopt);

// The setting with its goal and max loss scaled by `scale`, each to whole cents.
RunSetting scaled(const RunSetting& setting, double balance, double scale);

// A setting whose chain would be beyond its limit: refused before it is built, or when
// building it found more states than the count said.
class SettingTooLarge : public std::length_error {
 public:
  // `scale`: of the goal and max loss whose chain was found within the limit; by default
  // the size's own first guess.
  explicit SettingTooLarge(const ChainSize& size, std::optional<double> scale = std::nullopt);
  double states() const { return states_; }
  bool at_least() const { return at_least_; }
  std::size_t limit() const { return limit_; }
  double scale() const { return scale_; }  // of the goal and max loss that would do
  double probed() const { return probed_; }

 private:
  double states_;
  double probed_;
  bool at_least_;
  std::size_t limit_;
  double scale_;
};

// The setting's chain, if it is within its limit (or `most` states): sized first, then
// built (or taken from the count). Throws SettingTooLarge.
Chain chain_within_limit(const RunSetting& setting, double balance, const TableModel& table,
                         std::optional<std::size_t> most = std::nullopt);
// The same in two steps, for a caller that prices several settings before it builds any:
// whether a size is refused without building, the smaller setting such a refusal names
// (the scale of its goal and max loss, its states counted; 0 for none), and the chain of
// a setting already sized (its counted chain taken out of `size`).
bool refused_on_size(const ChainSize& size);
double smaller_answered(const RunSetting& setting, double balance, const TableModel& table,
                        const ChainSize& size);
Chain chain_of_size(const RunSetting& setting, double balance, const TableModel& table, ChainSize& size);

}  // namespace tidewell::analysis
