// The linear systems of a run's chain, solved the way the chain is shaped.
//
// A run's balance moves in small steps most of the time: a win comes back up by what the
// losing streak cost plus a little, a staying dummy loses its few chips on zero. Put in
// order of "the balance if the stake on the table wins", nearly every transition goes
// forward, and the few that go back are short (a dummy's cost), except for the stakes cut
// at the loss line, whose wins land far below. So the chain is factorised exactly as far
// as that order makes cheap: an incomplete LU in that order, with the pivots taken from
// the outflow (no cancellation, as in the GTH algorithm), the long backward transitions
// and the fill of negligible probability left out. Restarted GMRES, preconditioned with
// it, takes care of what was left out, and the answer is checked on the whole chain.
//
// One factorisation serves any number of right-hand sides, in both directions.
//
// On every thread: the chain is cut into blocks of consecutive states, by its size alone,
// and each block factorised on its own (a transition back into an earlier block is left
// to the iteration, as a long one is); the products and sums of the iteration are shared
// out in parts of a fixed size and added up in their order. The figures are then the same
// to the last bit whatever the number of threads. What stays on one thread: the passes of
// the preconditioner that follow transitions forward across blocks.
//
// Pure C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "analysis/chain.h"
#include "analysis/crew.h"

namespace tidewell::analysis {

struct SolveProgress {
  enum class Stage : std::uint8_t { factorising, iterating };
  Stage stage;
  std::size_t done;     // rows factorised, or iterations
  std::size_t of;       // rows to factorise; the iteration limit
  double residual;      // iterating: the relative residual so far
};

struct SolverOptions {
  // Fill of less than this probability is left to the iteration; 0 chooses it from the
  // length of a run (a long run meets every dropped path many times).
  double drop = 0.0;
  // GMRES's Krylov space between restarts: 8 vectors take 20 iterations where 16 take
  // 17, in about the same time and with 8 fewer numbers a state.
  int restart = 8;
  int max_iterations = 600;
  // A small chain is factorised completely when that stays cheap.
  bool complete_when_small = true;
  // The incomplete factor stops after this many steps of work (0: never), leaving a
  // solver that can only say what the rows so far cost: for pricing a chain.
  std::size_t work_limit = 0;
  // The states of a block of the factor, at least (0: the engine's own choice). Any
  // number of threads gives the same figures for one block size.
  std::size_t block_states = 0;
  // Called every so often; may throw to stop the solve.
  std::function<void(const SolveProgress&)> now_and_then;
};

struct Solution {
  std::vector<double> x;  // by state
  int iterations = 0;
};

class ChainSolver {
 public:
  // Factorises the chain's system once. The chain's states must be in the solver's order
  // (as build_chain numbers them), and the chain must outlive the solver.
  explicit ChainSolver(const Chain& chain, SolverOptions options = {});
  ~ChainSolver();

  // Expected visits of every state when the run starts as `start` (by state) says:
  // v = start + Q^T v.
  Solution visits(std::span<const double> start) const;
  // Expected reward collected from every state until the run ends, `reward` being what
  // one pass in each state brings: h = reward + Q h.
  Solution values(std::span<const double> reward) const;

  std::size_t size() const { return n_; }
  std::size_t factor_entries() const;
  std::size_t factor_work() const { return work_; }  // steps the factorisation took
  std::size_t rows_factorised() const { return rows_; }  // all, unless stopped by work_limit
  std::size_t transitions() const { return in_from_.size(); }
  std::size_t left_out() const { return left_out_; }  // transitions left to the iteration
  double drop() const { return drop_; }               // 0 for the complete factor
  bool complete() const { return complete_; }

 private:
  // Complete: plain Gaussian elimination (a chain of a few thousand states, or one whose
  // moves back are all short). Incomplete: as the class comment says.
  enum class Fill : std::uint8_t { complete, incomplete };
  static constexpr std::size_t kCompleteUpTo = 50'000;     // states
  static constexpr std::size_t kCompleteWorkPerState = 48;  // steps, before giving it up
  static constexpr double kSmallChainDrop = 1e-7;
  // A move back past at most this many states costs little to fold in.
  static constexpr std::uint32_t kNearby = 64;

  // The factor of the states [first, last). Row i of U holds where state i's pass, once
  // the states before it in the block are folded in, goes on to (divided by its pivot);
  // row i of L what it sent into each earlier state of the block (divided by that
  // state's pivot). Single precision is enough for a preconditioner and halves its
  // memory.
  struct Block {
    std::size_t first = 0, last = 0;
    std::vector<std::uint64_t> lower_start, upper_start;  // by row - first
    std::vector<std::uint32_t> lower_col, upper_col;
    std::vector<float> lower_val, upper_val;
    std::size_t work = 0;
    std::size_t left_out = 0;
    bool stopped = false;  // by the work limit
  };

  void check_order(const Chain& chain) const;
  void index_incoming(const Chain& chain);
  bool factorise(Fill fill, std::size_t budget);
  std::vector<std::size_t> block_starts(std::size_t size) const;
  void factorise_block(Block& block, Fill fill, std::size_t budget, std::vector<double>& leaving);
  // A x, with A = I - Q^T (visits) or I - Q (values).
  void apply(bool transposed, const double* x, double* y) const;
  // M^{-1} r for M the factorised approximation of A (or of its transpose).
  // `carried`: room for n numbers.
  void precondition(bool transposed, const double* r, double* z, std::vector<double>& carried) const;
  Solution gmres(bool transposed, std::span<const double> b) const;
  void report(SolveProgress::Stage stage, std::size_t done, std::size_t of, double residual) const;
  // job(from, to) over [0, n_) in parts of a fixed size, on the crew when there is one.
  void in_parts(const std::function<void(std::size_t from, std::size_t to)>& job) const;
  double dot(const double* a, const double* b) const;

  const Chain* chain_;
  std::size_t n_ = 0;
  SolverOptions options_;
  double drop_ = 0.0;
  double reach_back_ = 0.0;  // a staying dummy's cost: moves back this far are folded in
  bool complete_ = false;
  std::size_t left_out_ = 0;
  std::size_t work_ = 0;
  std::size_t rows_ = 0;
  // Where each state is entered from: Q^T by rows, weights as counts of 37.
  std::vector<std::uint32_t> in_start_, in_from_;
  std::vector<std::uint8_t> in_weight_;
  std::vector<Block> blocks_;
  std::vector<double> pivot_;
  std::unique_ptr<Crew> crew_;  // for a chain worth sharing out
  mutable std::mutex report_mutex_;
};

// The expected number of passes of a run, roughly, from a few walks on the chain drawn
// with a fixed seed: enough to size the solver's dropping.
double rough_run_length(const Chain& chain);

}  // namespace tidewell::analysis
