#include "analysis/size.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "rules/money.h"
#include <string>

namespace tidewell::analysis {

namespace {

// The first probe spans at least this many base units (or increments) of balance:
// narrower ones are all edge, and grow irregularly.
constexpr double kFirstProbeUnits = 32.0;
// Probes double until one has this many states; a second one is built beyond it when
// the first has at most kProbeAffordable, else before it.
constexpr double kProbeEnough = 12'000;
constexpr double kProbeAffordable = 100'000;
constexpr std::size_t kProbeCap = 250'000;
// A narrow setting is built whole when its eighth, grown this fast, is within the limit.
constexpr double kSafeEdgeGrowth = 1.5;
// A chain never grows slower than its range; the fit is held within these.
constexpr double kSlowestGrowth = 1.05, kFastestGrowth = 2.0;
constexpr double kEdgeGrowth = 1.25;

struct Probe {
  double scale, states;
};

}  // namespace

RunSetting scaled(const RunSetting& setting, double balance, double scale) {
  RunSetting s = setting;
  if (scale >= 1.0) return s;
  const double goal = setting.goal_line.amount - balance;
  const double max_loss = balance - setting.loss_line.amount;
  s.goal_line = engine::Line::at(balance + money::round2(goal * scale));
  s.loss_line = engine::Line::at(balance - money::round2(max_loss * scale));
  return s;
}

double ChainSize::scale_within(double states_limit) const {
  if (states <= states_limit) return 1.0;
  if (probe_states <= 0) return 0.0;
  // A tenth to spare: a scaled setting's lines fall on whole cents, and its estimate
  // has its own spread.
  return std::min(1.0, probe_scale * std::pow(0.9 * states_limit / probe_states, 1.0 / growth));
}

double state_weight(const RunSetting& setting) {
  // A single area at a European table tells three kinds of numbers apart; each further
  // kind is one more settle and lookup for every state.
  const double kinds = static_cast<double>(classes_for(setting).size());
  return (1.0 + (kinds - 3.0) / 12.0) * (setting.french_table ? 2.0 : 1.0);
}

std::size_t state_limit(const RunSetting& setting) {
  return static_cast<std::size_t>(kWorkLimit / state_weight(setting));
}

SettingTooLarge::SettingTooLarge(const ChainSize& size, std::size_t limit)
    : std::length_error("too large for an exact answer: " +
                        std::string(size.at_least ? "more than " : "about ") +
                        std::to_string(std::llround(size.states)) + " states, beyond " +
                        std::to_string(limit)),
      states_(size.states),
      probed_(size.probed),
      at_least_(size.at_least),
      limit_(limit),
      scale_(size.scale_within(static_cast<double>(limit))) {}

Chain chain_within_limit(const RunSetting& setting, double balance, const TableModel& table,
                         std::optional<std::size_t> limit) {
  const std::size_t most = limit.value_or(state_limit(setting));
  ChainSize size = chain_size(setting, balance, table, most);
  if (size.states > static_cast<double>(most)) throw SettingTooLarge(size, most);
  if (size.chain) return std::move(*size.chain);
  try {
    return build_chain(setting, balance, table, most, static_cast<std::size_t>(size.states));
  } catch (const TooManyStates&) {
    // The estimate fell short: the chain has more states than the limit, which is all
    // that is known of it.
    size.states = static_cast<double>(most);
    size.at_least = true;
    size.probed = static_cast<double>(most);
    throw SettingTooLarge(size, most);
  }
}

ChainSize chain_size(const RunSetting& setting, double balance, const TableModel& table,
                     std::size_t limit) {
  const double range = setting.goal_line.amount - setting.loss_line.amount;
  const double unit = std::max({setting.base_unit, setting.increment_unit, 0.01});
  int halvings = 0;
  while (halvings < 40 && range / std::ldexp(1.0, halvings + 1) >= kFirstProbeUnits * unit) ++halvings;

  ChainSize out;
  // States of the setting at `scale`, or -1 past the probe's cap; the chain itself is
  // kept when it is the setting's own.
  const auto probe = [&](double scale) -> double {
    try {
      const std::size_t cap = scale >= 1.0 ? std::max(limit, kProbeCap) : kProbeCap;
      Chain chain = build_chain(scaled(setting, balance, scale), balance, table, cap);
      const auto states = static_cast<double>(chain.size());
      out.probed = std::max(out.probed, states);
      if (scale >= 1.0) out.chain = std::move(chain);
      return states;
    } catch (const TooManyStates& e) {
      out.probed = std::max(out.probed, static_cast<double>(e.cap()));
      return -1;
    } catch (const RunNeverEnds&) {
      return 0;  // no matter how large: building it says that it cannot be solved
    }
  };
  const auto fitted = [&](const Probe& smaller, const Probe& larger, double slowest) {
    out.growth = slowest;
    if (smaller.states > 0 && larger.states > smaller.states && larger.scale > smaller.scale)
      out.growth = std::log2(larger.states / smaller.states) / std::log2(larger.scale / smaller.scale);
    out.growth = std::clamp(out.growth, slowest, kFastestGrowth);
    out.probe_states = larger.states;
    out.probe_scale = larger.scale;
    out.counted = larger.scale >= 1.0;
    out.states = out.counted ? larger.states : larger.states * std::pow(1.0 / larger.scale, out.growth);
    return out;
  };
  const auto too_large = [&](double scale) {
    // What the probe found is a floor, and the chain grows at least as its range does.
    out.at_least = true;
    out.growth = kSlowestGrowth;
    out.probe_states = static_cast<double>(kProbeCap);
    out.probe_scale = scale;
    out.states = kProbeCap * std::pow(1.0 / scale, kSlowestGrowth);
    return out;
  };

  if (halvings == 0) {
    // A narrow range: its eighth says whether the whole stays within the limit even
    // growing half again as fast as its range; then the whole is built, and that is the
    // count (and the chain solved). Else it is estimated from its half and quarter, whose
    // growth (all edge) says little: the estimate takes a quarter more than the range's
    // own at the least.
    const double eighth = probe(0.125);
    if (eighth >= 0 && eighth * std::pow(8.0, kSafeEdgeGrowth) <= limit) {
      const double whole = probe(1.0);
      if (whole >= 0) return fitted({1.0, whole}, {1.0, whole}, kSlowestGrowth);
    }
    const Probe quarter{0.25, probe(0.25)};
    if (quarter.states < 0) return too_large(0.25);
    const Probe half{0.5, probe(0.5)};
    if (half.states < 0) return too_large(0.5);
    return fitted(quarter, half, kEdgeGrowth);
  }
  std::optional<Probe> before;
  for (;; --halvings) {
    const double scale = std::ldexp(1.0, -halvings);
    const double states = probe(scale);
    if (states < 0) return too_large(scale);
    const Probe now{scale, states};
    if (halvings == 0) return fitted(before.value_or(now), now, kSlowestGrowth);
    if (states >= kProbeEnough) {
      if (before) return fitted(*before, now, kSlowestGrowth);
      if (states <= kProbeAffordable) {
        const Probe next{2 * scale, probe(2 * scale)};
        if (next.states < 0) return too_large(next.scale);
        return fitted(now, next, kSlowestGrowth);
      }
      return fitted({scale / 2, probe(scale / 2)}, now, kSlowestGrowth);
    }
    before = now;
  }
}

}  // namespace tidewell::analysis
