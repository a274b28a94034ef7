// One simulated run of the fixed progression: thirteen single numbers (1 to 13) staked
// with a Fibonacci multiplier that restarts after every win, until the balance reaches the
// goal level or the next stake could break the loss floor.
//
// Every amount is formed exactly as the interpreter forms it from int and float amounts:
// the loop's amount as (13 * base_unit) * F(k) added to (initial_balance - max_loss), the
// stake as (F(k) * base_unit) * 13, the payout as round((36 * F(k)) * base_unit, 2). Only
// the payout is rounded. The caller keeps to amounts for which double arithmetic gives the
// interpreter's exact result (floats, and integers well inside 2**53).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "planning/mt19937.h"

namespace tidewell::planning {

struct Amounts {
  double base_unit;
  double initial_balance;
  double goal;
  double max_loss;
};

// Why a run would never end or mean nothing: a non-finite amount, or a base unit of 0 or
// less (the stake would never move the balance away from the loop test).
struct AmountProblem {
  int index;         // 0 to 3, in parameter order
  const char* name;  // "base_unit", ...
  const char* rule;  // "must be a finite number", "must be greater than 0"
};
std::optional<AmountProblem> find_problem(const Amounts& amounts);

// Where the draws come from: the generator while `generator` is set, else `external`
// (the interpreter's randint, or a script). Either answers whether the drawn number wins
// (1 to 13). The owner may switch between them whenever `external` or a pause runs.
struct Draws {
  Mt19937* generator = nullptr;
  std::function<bool()> external;

  bool next_win() {
    if (generator) [[likely]] {
      const int r = randint_0_36(*generator);
      return r >= 1 && r <= 13;
    }
    return external();
  }
};

// A run hands control back every so often: `pause` runs when `left` spins have been made
// and sets `left` again. It may throw (Ctrl-C), which ends the run.
struct Pacer {
  std::uint64_t left = UINT64_MAX;
  std::function<void()> pause = [] {};
};

class Simulation {
 public:
  // std::invalid_argument for the amounts find_problem rejects.
  explicit Simulation(const Amounts& amounts);

  // Plays one run; true when it ended at or above the goal level. std::overflow_error
  // where the interpreter's int-to-float conversion of a multiplier would overflow.
  bool run(Draws& draws, Pacer& pacer);

  // Spins (draws) made by all runs so far.
  std::uint64_t spins() const { return spins_; }

  // The stake and the payout of a spin at multiplier index k.
  double stake(std::size_t k);
  double payout(std::size_t k);

 private:
  void extend(std::size_t k);

  double base_unit_;
  double floor_;       // initial_balance - max_loss
  double goal_level_;  // initial_balance + goal
  double initial_balance_;
  double base13_;      // 13 * base_unit
  // Per multiplier index, built as the runs reach it.
  std::vector<double> test_amount_, stake_, payout_;
  std::size_t payout_limit_ = 0;  // payouts from here on have no float value
  std::uint64_t spins_ = 0;
};

}  // namespace tidewell::planning
