// The planning scheme's arithmetic: thirteen single numbers (1 to 13) staked with a
// Fibonacci multiplier that restarts after every win, until the balance reaches the goal
// level or the next stake could break the loss floor.
//
// Every amount is formed exactly as the interpreter forms it from int and float amounts:
// the loop's amount as (13 * base_unit) * F(k) added to (initial_balance - max_loss), the
// stake as (F(k) * base_unit) * 13, the payout as round((36 * F(k)) * base_unit, 2). Only
// the payout is rounded. The caller keeps to amounts for which double arithmetic gives the
// interpreter's exact result (floats, and integers well inside 2**53).
//
// The simulator and the exact chain both step through these tables with goes_on() and
// settled(), so the two cannot drift apart.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace tidewell::planning {

struct Amounts {
  double base_unit;
  double initial_balance;
  double goal;
  double max_loss;
};

// Why a run would never end or mean nothing.
struct AmountProblem {
  int index;         // 0 to 3, in parameter order
  const char* name;  // "base_unit", ...
  const char* rule;  // "must be a finite number", ...
};

// A non-finite amount, or a base unit of 0 or less (the stake would never move the
// balance away from the loop test).
std::optional<AmountProblem> find_problem(const Amounts& amounts);

// The rule for a run whose base unit is too small to get anywhere (Scheme::hopeless).
inline constexpr AmountProblem kTooSmallToMove{0, "base_unit", "is too small to move the balance"};

// Runs whose ends both lie more than this many first stakes away from the initial balance
// (or in a direction the balance's precision does not let it move by that much) are
// refused. The balance covers such a distance only after about 10**16 spins or more (the
// progression's long losing streaks move it fastest, and a streak of 90 losses comes once
// in 10**17 spins): a year of the fastest loop, ages through interpreter arithmetic. A
// stake that the balance's precision absorbs (1e-300 beside 100) is the extreme case.
inline constexpr double kHopelessStakes = 0x1p64;

// Whether the run goes on at this balance, with the loss test's amount for its multiplier.
// One branch on both tests: a run leaves its loop only once.
inline bool goes_on(double balance, double limit, double goal_level) {
  return (balance >= limit) & (balance < goal_level);
}

// The balance after a spin: the stake taken, then the win's payout or 0.0 added. Adding 0.0
// after a loss changes no value a comparison can tell apart (-0.0 becomes 0.0), and keeps
// the draw off the balance's chain of operations as a load instead of a branch.
inline double settled(double balance, double stake, double gain) { return (balance - stake) + gain; }

class Scheme {
 public:
  // std::invalid_argument for the amounts find_problem rejects.
  explicit Scheme(const Amounts& amounts);

  double initial_balance() const { return initial_balance_; }
  double goal_level() const { return goal_level_; }

  // The tables for multiplier indices [0, end): limit[k] (the loop test's amount), stake[k],
  // and gain[2k] = 0.0, gain[2k + 1] = payout[k]. limit[end] is +inf, so a loop that reaches
  // `end` stops there and asks again with rows(end). The tables stop short of the first
  // index whose payout has no float value (1469); from there on rows() returns end == k,
  // no fast rows, and the run goes on one spin at a time.
  struct Rows {
    const double* limit;
    const double* stake;
    const double* gain;
    std::size_t end;
  };
  Rows rows(std::size_t k);

  // The same one spin at a time, for any index: std::overflow_error where the
  // interpreter's int-to-float conversion of the multiplier would overflow (the loop test
  // from F(1476) on, the payout of a win from 36 * F(1469) on).
  bool goes_on_at(double balance, std::size_t k);
  double settled_at(double balance, std::size_t k, bool won);

  // The stake and the payout of a spin at multiplier index k (same overflow errors).
  double stake(std::size_t k);
  double payout(std::size_t k);

  // A run that would spin, yet both of its ends lie more than kHopelessStakes first stakes
  // away (see there). The binding makes the same test in interpreter arithmetic.
  bool hopeless();

 private:
  void extend(std::size_t end);
  double limit_of(std::size_t k) const;
  double stake_of(std::size_t k) const;
  double payout_of(std::size_t k) const;

  double base_unit_;
  double floor_;       // initial_balance - max_loss
  double goal_level_;  // initial_balance + goal
  double initial_balance_;
  double base13_;      // 13 * base_unit
  std::vector<double> limit_, stake_, gain_;  // limit_ ends with the +inf sentinel
};

}  // namespace tidewell::planning
