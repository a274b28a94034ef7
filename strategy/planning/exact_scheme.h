// The exact success rate of the planning scheme for one set of amounts: the chance that a
// run reaches the goal level, to the float arithmetic the simulator uses (planning/scheme.h),
// without sampling.
//
// A run's state is its balance (the scheme's own double) and its multiplier index; every
// spin is won on 13 of the 37 numbers. The states a run can reach are enumerated exactly
// with the scheme's own tables and expressions, and the absorbing chain is solved for the
// chance of ending at or above the goal level. A completed cycle of losses and a win always
// gains money, so the chain is usually acyclic: then one sweep in reverse topological order
// solves it, each state's chance formed from its two successors'. Where the balance's
// precision absorbs a gain, a state can come back to itself, and the chain is solved as a
// sparse linear system (Eigen's SparseLU).
#pragma once

#include <cstddef>

#include "planning/scheme.h"

namespace tidewell::planning {

struct ExactRate {
  double rate;         // the chance of ending at or above the goal level, 0 to 1
  double error_bound;  // |rate - the chain's exact chance| is at most this
  std::size_t states;  // transient states of the chain (0: the run never spins)
  bool cyclic;         // solved as a linear system rather than by one sweep
};

struct ExactOptions {
  std::size_t max_states = 20'000'000;  // about 120 bytes a state: 2.4 GB at most
  bool linear_solve = false;            // solve as a linear system even when acyclic
};

// std::invalid_argument for the amounts the simulator refuses (find_problem, and a run
// that could never end: Scheme::hopeless); std::length_error when the chain has more than
// max_states transient states; std::overflow_error where a reachable state's multiplier
// passes the float range, as the simulator's run would raise it there.
ExactRate exact_success_rate(const Amounts& amounts, const ExactOptions& options = {});

}  // namespace tidewell::planning
