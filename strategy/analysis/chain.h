// The run as an absorbing Markov chain: every state a run can be in at the top of a pass,
// reached from the run's exact start, and where each of the 37 numbers takes it. Built on
// the run core's own steps (engine/run_core), so the chain plays exactly what a run plays.
//
// Pure C++: the table's chips come in as a function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/run_core.h"

namespace tidewell::analysis {

using engine::End;
using engine::RunSetting;
using engine::RunState;

// The table the run sits down at, as far as the run's future depends on it.
struct TableModel {
  // Numbers the board already shows when the run sits down (a fresh table of ours: 13).
  int board_size = 13;
  // What the table's chips make of an amount: its chip plan summed as the placement sums
  // it, rounded. Called once per distinct amount.
  std::function<double(double)> placed_of;
  // Called every few thousand states while the chain is built, with the states found so
  // far; may throw to stop it (the program's binding lets Ctrl-C through there and shows
  // its progress).
  std::function<void(std::size_t states)> now_and_then;
};

// A chain beyond the state cap; counting stops there, so the chain has more than `cap`.
class TooManyStates : public std::length_error {
 public:
  explicit TooManyStates(std::size_t cap)
      : std::length_error("too large for an exact answer: more than " + std::to_string(cap) +
                          " states"),
        cap_(cap) {}
  std::size_t cap() const { return cap_; }

 private:
  std::size_t cap_;
};

// A run that can reach a state from which it never ends (a stake the chips cannot make,
// a wait that can never be met).
class RunNeverEnds : public std::domain_error {
 public:
  using std::domain_error::domain_error;
};

// Where a run ends: the line and the final balance.
struct Ending {
  End end;
  double balance;
};

struct Chain {
  // Transient states 0..n-1: their balance and what one pass there costs. (The states
  // themselves are needed only while the chain is built.)
  std::vector<double> balance;
  std::vector<std::uint8_t> spins;      // 1 when a number is spun in the pass, else 0
  std::vector<double> real_wagered;     // the real stake placed in the pass
  std::vector<double> dummy_wagered;    // the staying dummy's cost in the pass

  // Transitions in rows: row s is [row_start[s], row_start[s+1]). A target >= 0 is a
  // state, a target < 0 the ending -1 - target. Weights are counts of the 37 numbers.
  std::vector<std::uint32_t> row_start;
  std::vector<std::int32_t> target;
  std::vector<std::uint8_t> weight;

  std::vector<Ending> endings;

  // The start: each entry a state (>= 0) or an ending (< 0) with its probability.
  std::vector<std::pair<std::int32_t, double>> start;

  std::size_t size() const { return balance.size(); }
};

// The chain of a setting from `balance`, within `state_cap` states. Throws TooManyStates
// beyond it and RunNeverEnds for a chain from some state of which no run ends. Room is
// made for `expected` states at once (an estimate), so that a large chain is not copied
// as it grows.
Chain build_chain(const RunSetting& setting, double balance, const TableModel& table,
                  std::size_t state_cap, std::size_t expected = 0);

// The states of that chain, counted in a pass that keeps no transitions (a fraction of a
// build's time and memory); TooManyStates beyond `state_cap`. RunNeverEnds is not looked
// for.
std::size_t count_states(const RunSetting& setting, double balance, const TableModel& table,
                         std::size_t state_cap);

// The 37 numbers of a single-zero wheel grouped by what they mean to the rules: each
// class with how many numbers fall in it.
struct WheelClass {
  rules::NumberClass number;
  int count;
};
const std::vector<WheelClass>& wheel_classes();
// The same grouped as this setting's rules tell numbers apart (a red bet with no
// follow-the-winner mode sees red, black and zero): the classes its chain is built on.
std::vector<WheelClass> classes_for(const RunSetting& setting);

}  // namespace tidewell::analysis
