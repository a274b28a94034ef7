#include "planning/scheme.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "planning/multipliers.h"
#include "rules/money.h"

namespace tidewell::planning {

namespace {

// Most runs stay below index 16 (a loss streak of 16 is rare at any amounts that fit).
constexpr std::size_t kFirstRows = 16;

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

Scheme::Scheme(const Amounts& a)
    : base_unit_(a.base_unit),
      floor_(a.initial_balance - a.max_loss),
      goal_level_(a.initial_balance + a.goal),
      initial_balance_(a.initial_balance),
      base13_(13 * a.base_unit),
      limit_(1, std::numeric_limits<double>::infinity()) {
  if (auto problem = find_problem(a))
    throw std::invalid_argument(std::string(problem->name) + " " + problem->rule);
  extend(kFirstRows);
}

double Scheme::limit_of(std::size_t k) const {
  const auto& multipliers = multiplier_floats();
  if (k >= multipliers.size()) multiplier_overflow();
  return floor_ + base13_ * multipliers[k];
}

double Scheme::stake_of(std::size_t k) const {
  const auto& multipliers = multiplier_floats();
  if (k >= multipliers.size()) multiplier_overflow();
  return multipliers[k] * base_unit_ * 13;
}

double Scheme::payout_of(std::size_t k) const {
  const auto& payouts = payout_multiplier_floats();
  if (k >= payouts.size()) multiplier_overflow();
  return money::round2(payouts[k] * base_unit_);
}

void Scheme::extend(std::size_t end) {
  end = std::min(end, payout_multiplier_floats().size());
  limit_.reserve(end + 1);
  stake_.reserve(end);
  gain_.reserve(2 * end);
  limit_.pop_back();  // the sentinel
  for (std::size_t k = stake_.size(); k < end; ++k) {
    limit_.push_back(limit_of(k));
    stake_.push_back(stake_of(k));
    gain_.push_back(0.0);
    gain_.push_back(payout_of(k));
  }
  limit_.push_back(std::numeric_limits<double>::infinity());
}

Scheme::Rows Scheme::rows(std::size_t k) {
  if (k >= stake_.size()) extend(std::max(2 * stake_.size(), k + 1));
  return {limit_.data(), stake_.data(), gain_.data(), std::max(stake_.size(), k)};
}

bool Scheme::goes_on_at(double balance, std::size_t k) {
  return goes_on(balance, k < stake_.size() ? limit_[k] : limit_of(k), goal_level_);
}

double Scheme::settled_at(double balance, std::size_t k, bool won) {
  return settled(balance, stake(k), won ? payout(k) : 0.0);
}

double Scheme::stake(std::size_t k) { return k < stake_.size() ? stake_[k] : stake_of(k); }

double Scheme::payout(std::size_t k) { return k < stake_.size() ? gain_[2 * k + 1] : payout_of(k); }

bool Scheme::hopeless() {
  if (!goes_on(initial_balance_, limit_[0], goal_level_)) return false;  // ends at once
  const double b = initial_balance_;
  const double far = kHopelessStakes * stake_[0];  // exact: a power of two
  // An end is far when the balance must cover more than `far` to get there, or cannot
  // move by `far` towards it at all (the balance's precision absorbs it).
  const bool goal_far = goal_level_ - b > far || b + far == b;
  const bool floor_far = b - limit_[0] > far || b - far == b;
  return goal_far && floor_far;
}

}  // namespace tidewell::planning
