#include "analysis/size.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "analysis/crew.h"
#include "rules/money.h"

namespace tidewell::analysis {

namespace {

// The first probe spans at least this many base units (or increments) of balance:
// narrower ones are all edge, and grow irregularly.
constexpr double kFirstProbeUnits = 32.0;
// Probes double until one has kProbeAffordable states, or the next would pass
// kProbeCap: below a hundred thousand states or so a chain's growth is still uneven.
// (kProbeEnough: the least a probe must have for its growth to say anything.)
constexpr double kProbeEnough = 12'000;
constexpr double kProbeAffordable = 100'000;
constexpr std::size_t kProbeCap = 150'000;
// The factor of a probe is taken this far at most to price its states: a setting whose
// states cost that much is priced by the rows factorised so far.
constexpr std::size_t kCostWork = 30'000'000;
// Halvings tried, at most, for a probe whose cost can be measured when the narrowest probe
// of the range is already too large (ultimate's many counters).
constexpr int kCostProbes = 4;
// A narrow setting is built whole when its eighth, grown this fast, is within the limit.
constexpr double kSafeEdgeGrowth = 1.5;
// A chain never grows slower than its range; the fit is held within these.
constexpr double kSlowestGrowth = 1.05, kFastestGrowth = 2.0;
constexpr double kEdgeGrowth = 1.3;
// An estimate up to this many times the limit is built, to the limit, rather than refused.
// The estimates come within 0.97 to 1.25 times the count on the table of settings we
// check (a setting scaled to lines between the probes' was seen estimated at half its
// count, on the other side): this settles every chain the limit can hold, while a refusal
// further out takes only the probes' time, and one within it the build's (a second or
// two on every core).
constexpr double kEstimateSlack = 2.0;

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

SettingTooLarge::SettingTooLarge(const ChainSize& size, std::optional<double> scale)
    : std::length_error("too large for an exact answer: " +
                        std::string(size.at_least ? "more than " : "about ") +
                        std::to_string(std::llround(size.states)) + " states, beyond " +
                        std::to_string(size.limit)),
      states_(size.states),
      probed_(size.probed),
      at_least_(size.at_least),
      limit_(size.limit),
      scale_(scale ? *scale : size.scale_within(static_cast<double>(size.limit))) {}

namespace {

// The scale of the goal and max loss that the limit answers, checked by counting the
// states of that smaller setting: a chain's growth bends, so a guess from the probes of
// the whole setting can fall short (at 100,000 / 50,000 / 100,000 with a base unit of 25
// it named a setting of 8.8 million states for a limit of 5.1 million), and so can the
// smaller setting's own estimate (half its count, seen). The guess aims at a small share
// of the limit, so that the count takes a fraction of a second; a count past half the
// limit (the guess three times short) tries again further down.
constexpr int kScaleTries = 3;
constexpr double kAnsweredShare = 0.15;
constexpr double kShrink = 0.5;

double answered_scale(const RunSetting& setting, double balance, const TableModel& table,
                      const ChainSize& size) {
  double scale = size.scale_within(kAnsweredShare * static_cast<double>(size.limit));
  for (int tries = 0; tries < kScaleTries && scale > 0.0 && scale < 1.0; ++tries) {
    try {
      count_states(scaled(setting, balance, scale), balance, table, size.limit / 2);
      return scale;
    } catch (const TooManyStates&) {
      scale *= kShrink;
    }
  }
  return 0.0;  // none found: no smaller setting is named
}

}  // namespace

bool refused_on_size(const ChainSize& size) {
  // An estimate may be off a little either way, its growth coming in steps: near the
  // limit, building the chain, cut off at the limit, says for sure, in no more than the
  // limit's own time. A count or a floor beyond it is sure already.
  const bool sure = size.counted || size.at_least;
  return size.states > (sure ? 1.0 : kEstimateSlack) * static_cast<double>(size.limit);
}

double smaller_answered(const RunSetting& setting, double balance, const TableModel& table,
                        const ChainSize& size) {
  return answered_scale(setting, balance, table, size);
}

Chain chain_within_limit(const RunSetting& setting, double balance, const TableModel& table,
                         std::optional<std::size_t> most) {
  ChainSize size = chain_size(setting, balance, table, most);
  return chain_of_size(setting, balance, table, size);
}

Chain chain_of_size(const RunSetting& setting, double balance, const TableModel& table, ChainSize& size) {
  const auto limit = static_cast<double>(size.limit);
  if (refused_on_size(size)) throw SettingTooLarge(size, answered_scale(setting, balance, table, size));
  if (size.chain) {
    Chain chain = std::move(*size.chain);
    size.chain.reset();
    return chain;
  }
  try {
    return build_chain(setting, balance, table, size.limit,
                       static_cast<std::size_t>(std::min(size.states, limit)));
  } catch (const TooManyStates&) {
    // More states than the limit: the estimate's number when it said so, else the
    // limit is all that is known (and the smaller setting is sought from a little past
    // it, so that one is named).
    if (size.states <= limit) {
      size.states = limit;
      size.at_least = true;
    }
    const double from = std::max(size.states, limit * 1.1);
    ChainSize past = size;
    past.states = from;
    size.probed = limit;
    throw SettingTooLarge(size, answered_scale(setting, balance, table, past));
  }
}

namespace {

// What a state costs, in microseconds and bytes, from the probe's own factor with the
// drop the whole chain's longer runs will ask for. The weights were measured on one core
// of our machine over a dozen settings of every kind: building a state is a settle and a
// lookup for each class of numbers; the factor's work is its cascade of folded rows; each
// iteration goes once through the factor and the transitions. On several threads each
// part goes faster by what it shares out (measured on our 15 cores under a full load of
// other work: the build and the factor's blocks share well, the iteration's passes along
// the factor hardly at all).
//
// The bytes are those of the arrays themselves, a state's and a transition's and a
// factor entry's, whichever is the larger of the build (the index, the rows found and
// the chain) and the solve (the chain, its transitions entered, the factor and the
// iteration's vectors).
void cost_of(const Chain& probe, double scale, std::size_t classes, ChainSize& out) {
  constexpr double kPerClass = 0.3, kPerState = 0.75, kPerStep = 0.0066, kPerPass = 0.00123;
  constexpr double kUnmeasured = 4.5;
  constexpr double kBuildSpeedUp = 2.0, kFactorSpeedUp = 2.5, kPassSpeedUp = 1.2;
  constexpr double kBuildBytes = 190, kBuildBytesPerTransition = 30;
  constexpr double kSolveBytes = 150, kBytesPerTransition = 10, kBytesPerEntry = 8, kBytesPerVector = 8 * 14;
  // Full speed-ups from 8 threads, none on one.
  const double share = std::clamp((threads() - 1) / 7.0, 0.0, 1.0);
  const auto faster = [&](double speed_up) { return 1.0 + (speed_up - 1.0) * share; };
  const auto bytes = [&](double transitions, double entries) {
    return std::max(kBuildBytes + kBuildBytesPerTransition * transitions,
                    kSolveBytes + kBytesPerTransition * transitions + kBytesPerEntry * entries + kBytesPerVector);
  };
  if (probe.size() == 0) {
    // Nothing to measure (no probe could be built): the dearest states seen.
    out.seconds_per_state = 1e-6 * (kPerClass * static_cast<double>(classes) + kPerState + kUnmeasured);
    out.bytes_per_state = bytes(8, 70);
    return;
  }
  // A run grows a little faster than its range: so does its length.
  const double run = rough_run_length(probe) * std::pow(1.0 / scale, 1.2);
  SolverOptions options;
  options.drop = std::clamp(0.2 / std::max(run, 1.0), 1e-9, 1e-3);
  options.complete_when_small = false;
  options.work_limit = kCostWork;
  const ChainSolver solver(probe, options);
  // The factor is what varies from setting to setting; GMRES takes 15 to 25 iterations
  // over it on every chain measured, so the most is taken rather than solving the probe.
  constexpr double iterations = 25;
  const double n = static_cast<double>(std::max<std::size_t>(solver.rows_factorised(), 1));
  const double entries = static_cast<double>(solver.factor_entries()) / n;
  const double transitions = static_cast<double>(probe.target.size()) / static_cast<double>(probe.size());
  const double passes = (entries + static_cast<double>(solver.transitions()) / static_cast<double>(probe.size())) * iterations;
  out.seconds_per_state = 1e-6 * ((kPerClass * static_cast<double>(classes) + kPerState) / faster(kBuildSpeedUp) +
                                  kPerStep * static_cast<double>(solver.factor_work()) / n / faster(kFactorSpeedUp) +
                                  kPerPass * passes / faster(kPassSpeedUp));
  out.bytes_per_state = bytes(transitions, entries);
}

std::size_t limit_of(const ChainSize& size) {
  const double by_time = kSecondsLimit / size.seconds_per_state;
  const double by_memory = kBytesLimit / size.bytes_per_state;
  // Said in three figures: an estimate says no more.
  const double most = std::min(by_time, by_memory);
  const double step = std::pow(10.0, std::floor(std::log10(std::max(most, 1.0))) - 2);
  return static_cast<std::size_t>(std::max(std::floor(most / step) * step, 1.0));
}

}  // namespace

ChainSize chain_size(const RunSetting& setting, double balance, const TableModel& table,
                     std::optional<std::size_t> most) {
  const double range = setting.goal_line.amount - setting.loss_line.amount;
  const double unit = std::max({setting.base_unit, setting.increment_unit, 0.01});
  const std::size_t classes = classes_for(setting).size();
  int halvings = 0;
  while (halvings < 40 && range / std::ldexp(1.0, halvings + 1) >= kFirstProbeUnits * unit) ++halvings;

  ChainSize out;
  std::optional<Chain> last;  // the last probe built
  // States of the setting at `scale`, or -1 past `cap`; the chain itself is kept when it
  // is the setting's own.
  const auto probe = [&](double scale, std::size_t cap = kProbeCap) -> double {
    try {
      Chain chain = build_chain(scaled(setting, balance, scale), balance, table, cap);
      const auto states = static_cast<double>(chain.size());
      out.probed = std::max(out.probed, states);
      if (scale >= 1.0) out.chain = std::move(chain);
      else last = std::move(chain);
      return states;
    } catch (const TooManyStates& e) {
      out.probed = std::max(out.probed, static_cast<double>(e.cap()));
      return -1;
    } catch (const RunNeverEnds&) {
      last.reset();
      return 0;  // no matter how large: building it says that it cannot be solved
    }
  };
  // The cost per state, and so the limit, from the chain just built at `scale`.
  const auto limit_from = [&](double scale) {
    const Chain* chain = scale >= 1.0 && out.chain ? &*out.chain : last ? &*last : nullptr;
    if (chain) cost_of(*chain, scale, classes, out);
    else cost_of(Chain{}, scale, classes, out);
    out.limit = most.value_or(limit_of(out));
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
    return std::move(out);
  };
  const auto too_large = [&](double scale) {
    // What the probe found is a floor, and the chain grows at least as its range does.
    // Its cost a state is that of the widest narrower probe that can be built.
    if (out.limit == 0) {
      double narrower = scale;
      for (int k = 0; k < kCostProbes && !last; ++k) probe(narrower /= 2);
      limit_from(last ? narrower : scale);
    }
    out.at_least = true;
    out.growth = kSlowestGrowth;
    out.probe_states = static_cast<double>(kProbeCap);
    out.probe_scale = scale;
    out.states = kProbeCap * std::pow(1.0 / scale, kSlowestGrowth);
    return std::move(out);
  };

  // Estimated from probes at a half and a quarter of `scale`, narrower than a probe
  // should be: their growth (all edge) says little, so the estimate takes at least a
  // third more than their range's own.
  const auto narrower = [&](double scale) {
    const Probe quarter{scale / 4, probe(scale / 4)};
    if (quarter.states < 0) return too_large(scale / 4);
    const Probe half{scale / 2, probe(scale / 2)};
    if (half.states < 0) return too_large(scale / 2);
    if (out.limit == 0) limit_from(half.scale);
    return fitted(quarter, half, kEdgeGrowth);
  };

  if (halvings == 0) {
    // A narrow range: its eighth gives the cost, and says whether the whole stays
    // within the limit even growing half again as fast as its range; then the whole is
    // built, and that is the count (and the chain solved). Else it is estimated from
    // narrower probes.
    const double eighth = probe(0.125);
    if (eighth < 0) return too_large(0.125);
    limit_from(0.125);
    const double floor = eighth * std::pow(8.0, kSlowestGrowth);
    if (floor > static_cast<double>(out.limit)) {
      // Beyond the limit even growing no faster than its range: no need to look closer.
      out.at_least = true;
      out.growth = kSlowestGrowth;
      out.probe_states = eighth;
      out.probe_scale = 0.125;
      out.states = floor;
      return out;
    }
    if (eighth * std::pow(8.0, kSafeEdgeGrowth) <= static_cast<double>(out.limit)) {
      const double whole = probe(1.0, std::max(out.limit, kProbeCap));
      if (whole >= 0) return fitted({1.0, whole}, {1.0, whole}, kSlowestGrowth);
    }
    return narrower(1.0);
  }
  // The growth is the median of the last three doublings', never one alone: a chain's
  // states grow in steps as its lines widen (a stake of the progression more, a chip
  // plan more), so one doubling may grow them four times and the next hardly at all
  // (base unit 1 at 1,500 / 3,000 was once taken for 16 million states from such a
  // pair: it has 364,482).
  std::vector<Probe> probes;  // doubling, the last the largest
  const auto fitted_to = [&](const Probe now) {  // a copy: `probes` grows below
    limit_from(now.scale);  // from `now`, the last chain built
    while (probes.size() < 4 && probes.front().scale / 2 >= now.scale / 8) {
      const Probe smaller{probes.front().scale / 2, probe(probes.front().scale / 2)};
      if (smaller.states <= 0) break;
      probes.insert(probes.begin(), smaller);
    }
    std::vector<double> steps;
    // (A probe of no states is one whose run cannot end: it says nothing of growth.)
    for (std::size_t i = probes.size() - 1; i > 0 && probes[i - 1].states > 0 && steps.size() < 3; --i)
      steps.push_back(std::log2(probes[i].states / probes[i - 1].states));
    std::sort(steps.begin(), steps.end());
    double growth = kSlowestGrowth;
    if (steps.size() == 3) growth = steps[1];
    else if (!steps.empty()) growth = (steps.front() + steps.back()) / 2;
    out.growth = std::clamp(growth, kSlowestGrowth, kFastestGrowth);
    out.probe_states = now.states;
    out.probe_scale = now.scale;
    out.counted = false;
    out.states = now.states * std::pow(1.0 / now.scale, out.growth);
    return std::move(out);
  };
  // A chain of no more than a probe's states is counted by building it whole, at once:
  // the narrower probes would only estimate what that build says exactly (and cost as
  // much again). A larger one is stopped at the probe's cap, and probed narrower.
  const double whole = probe(1.0);
  if (whole >= 0) {
    limit_from(1.0);
    return fitted({1.0, whole}, {1.0, whole}, kSlowestGrowth);
  }
  for (;; --halvings) {
    const double scale = std::ldexp(1.0, -halvings);
    const double states = probe(scale);
    if (states < 0) {
      if (!probes.empty() && probes.back().states >= kProbeEnough) return fitted_to(probes.back());
      if (!probes.empty()) return too_large(scale);
      // The first probe is already large: one at half its range, growing as an
      // ultimate setting's chain does (the fastest seen), stands for both.
      const Probe half{scale / 2, probe(scale / 2)};
      if (half.states < 0) return too_large(scale / 2);
      limit_from(half.scale);
      return fitted(half, half, kEdgeGrowth);
    }
    const Probe now{scale, states};
    probes.push_back(now);
    if (halvings == 0) {
      limit_from(1.0);
      return fitted(probes.size() > 1 ? probes[probes.size() - 2] : now, now, kSlowestGrowth);
    }
    if (states >= kProbeAffordable) return fitted_to(now);
  }
}

}  // namespace tidewell::analysis
