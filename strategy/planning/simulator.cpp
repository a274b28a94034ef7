#include "planning/simulator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "planning/multipliers.h"
#include "rules/money.h"

namespace tidewell::planning {

namespace {

// The interpreter's words for a multiplier beyond the float range.
[[noreturn]] void multiplier_overflow() {
  throw std::overflow_error("int too large to convert to float");
}

}  // namespace

std::optional<AmountProblem> find_problem(const Amounts& a) {
  static constexpr const char* kNames[] = {"base_unit", "initial_balance", "goal", "max_loss"};
  const double values[] = {a.base_unit, a.initial_balance, a.goal, a.max_loss};
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(values[i])) return AmountProblem{i, kNames[i], "must be a finite number"};
  if (!(a.base_unit > 0)) return AmountProblem{0, kNames[0], "must be greater than 0"};
  return std::nullopt;
}

Simulation::Simulation(const Amounts& a)
    : base_unit_(a.base_unit),
      floor_(a.initial_balance - a.max_loss),
      goal_level_(a.initial_balance + a.goal),
      initial_balance_(a.initial_balance),
      base13_(13 * a.base_unit) {
  if (auto problem = find_problem(a))
    throw std::invalid_argument(std::string(problem->name) + " " + problem->rule);
}

void Simulation::extend(std::size_t k) {
  const auto& multipliers = multiplier_floats();
  const auto& payouts = payout_multiplier_floats();
  if (k >= multipliers.size()) multiplier_overflow();
  for (std::size_t j = test_amount_.size(); j <= k; ++j) {
    test_amount_.push_back(base13_ * multipliers[j]);
    stake_.push_back(multipliers[j] * base_unit_ * 13);
    payout_.push_back(j < payouts.size() ? money::round2(payouts[j] * base_unit_) : 0.0);
  }
  payout_limit_ = std::min(payout_.size(), payouts.size());
}

double Simulation::stake(std::size_t k) {
  if (k >= stake_.size()) extend(k);
  return stake_[k];
}

double Simulation::payout(std::size_t k) {
  if (k >= stake_.size()) extend(k);
  if (k >= payout_limit_) multiplier_overflow();
  return payout_[k];
}

bool Simulation::run(Draws& draws, Pacer& pacer) {
  double balance = initial_balance_;
  std::size_t k = 0;  // losses since the last win: the multiplier index
  for (;;) {
    if (k >= test_amount_.size()) extend(k);
    if (!(balance >= floor_ + test_amount_[k])) break;
    if (!(balance < goal_level_)) break;
    ++spins_;
    const bool won = draws.next_win();
    if (won & (k >= payout_limit_)) [[unlikely]] multiplier_overflow();
    // Written without a branch on the draw, which no predictor can guess. Adding 0.0 after
    // a loss changes no value that a comparison can tell apart.
    balance = (balance - stake_[k]) + (won ? payout_[k] : 0.0);
    k = won ? 0 : k + 1;
    if (--pacer.left == 0) pacer.pause();
  }
  return balance >= goal_level_;
}

}  // namespace tidewell::planning
