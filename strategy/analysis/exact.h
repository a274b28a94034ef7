// The exact figures of a setting: the chance of reaching the goal line, the expected
// spins, stakes and loss, and the distribution of the final balance, from the run's
// absorbing chain (analysis/chain) with no sampling.
//
// Pure C++ over Eigen's sparse solvers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/chain.h"
#include "analysis/solver.h"

namespace tidewell::analysis {

struct FinalBalance {
  End end;             // the line the run ended at (no_stake_fits: just above the loss line)
  double balance;
  double probability;
};

struct ExactFigures {
  std::size_t states = 0;          // of the chain
  std::size_t solved_states = 0;   // left for the linear solve once chains are folded in
  std::string solver;              // which solve gave the answer
  double p_goal = 0.0;
  double spins = 0.0;              // expected numbers read
  double real_wagered = 0.0;       // expected real stakes placed
  double dummy_wagered = 0.0;      // expected staying dummies placed
  double loss = 0.0;               // expected initial balance - final balance
  // A bound on the error of every probability here (p_goal and each final balance's),
  // from the residual of the solution on the whole chain.
  double error_bound = 0.0;
  std::vector<FinalBalance> finals;  // by ending: goal first, then by balance
};

struct SolveOptions {
  std::size_t state_cap = 5'000'000;
  enum class Method : std::uint8_t {
    // The chain's own order: incomplete LU by "balance if the stake wins", GMRES.
    ordered,
    // The earlier engine, kept as the benchmark's baseline: states entered from one other
    // folded away, then sparse LU (small systems) or BiCGSTAB with incomplete LU.
    folded,
  };
  Method method = Method::ordered;
  // folded: reduced systems up to this size take the direct solve.
  std::size_t direct_limit = 2000;
  // ordered: whether a small chain may be factorised completely (else the incomplete
  // factor and GMRES, as for a large one).
  bool complete_when_small = true;
  // ordered: called every so often while the system is factorised and iterated; may
  // throw to stop the solve.
  std::function<void(const SolveProgress&)> now_and_then;
};

// The figures of `setting` for a run starting from `balance` (the run's own, rounded) at
// `table`. Throws TooManyStates and RunNeverEnds as build_chain does.
ExactFigures exact_figures(const RunSetting& setting, double balance, const TableModel& table,
                           const SolveOptions& options = {});

// The same for a chain already built.
ExactFigures solve_chain(const Chain& chain, double balance, const SolveOptions& options = {});

}  // namespace tidewell::analysis
