#include "analysis/exact.h"

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tidewell::analysis {

namespace {

constexpr double kWheel = 37.0;

struct Entry {
  std::int32_t to;  // >= 0 a state, < 0 an ending
  double p;
};

struct Rewards {
  double spins = 0.0, real = 0.0, dummy = 0.0;
  void add(const Rewards& r, double f) {
    spins += f * r.spins;
    real += f * r.real;
    dummy += f * r.dummy;
  }
};

// A state entered from exactly one other is visited only through it: its pass can be
// played as part of that other's, which takes the state out of the linear solve. In a
// doubling progression every lost stake but the first is such a state, so what is left
// is the few states at each balance where a cycle of stakes or a wait begins.
class Reduction {
 public:
  explicit Reduction(const Chain& chain) : n_(chain.size()), rows_(n_), rewards_(n_), preds_(n_) {
    for (std::size_t s = 0; s < n_; ++s) {
      for (std::uint32_t k = chain.row_start[s]; k < chain.row_start[s + 1]; ++k) {
        const std::int32_t to = chain.target[k];
        rows_[s].push_back({to, chain.weight[k] / kWheel});
        if (to >= 0 && static_cast<std::size_t>(to) != s) add_pred(to, static_cast<std::int32_t>(s));
      }
      rewards_[s] = {static_cast<double>(chain.spins[s]), chain.real_wagered[s], chain.dummy_wagered[s]};
    }
    std::vector<bool> entry(n_, false);
    for (const auto& [s, p] : chain.start)
      if (s >= 0) entry[s] = true;
    gone_.assign(n_, false);
    std::vector<std::int32_t> work;
    for (std::size_t s = 0; s < n_; ++s)
      if (!entry[s] && preds_[s].size() == 1) work.push_back(static_cast<std::int32_t>(s));
    while (!work.empty()) {
      const std::int32_t x = work.back();
      work.pop_back();
      if (gone_[x] || entry[x] || preds_[x].size() != 1) continue;
      const std::int32_t p = preds_[x].front();
      fold(x, p);
      for (const Entry& e : rows_[p])
        if (e.to >= 0 && !entry[e.to] && preds_[e.to].size() == 1) work.push_back(e.to);
      if (!entry[p] && preds_[p].size() == 1) work.push_back(p);
    }
  }

  std::size_t size() const { return n_; }
  bool gone(std::size_t s) const { return gone_[s]; }
  const std::vector<Entry>& row(std::size_t s) const { return rows_[s]; }

  // The visits of every state from those of the states left: a folded state is visited
  // as often as the state it was folded into, times the flow into it.
  void recover(std::vector<double>& visits) const {
    for (auto it = folds_.rbegin(); it != folds_.rend(); ++it) visits[it->state] = visits[it->into] * it->factor;
  }

 private:
  struct Fold {
    std::int32_t state, into;
    double factor;
  };

  void add_pred(std::int32_t to, std::int32_t from) {
    auto& preds = preds_[to];
    if (std::find(preds.begin(), preds.end(), from) == preds.end()) preds.push_back(from);
  }
  void drop_pred(std::int32_t to, std::int32_t from) {
    auto& preds = preds_[to];
    preds.erase(std::remove(preds.begin(), preds.end(), from), preds.end());
  }

  // x is entered only from p: p's pass now goes on into x's, as often as it enters x.
  void fold(std::int32_t x, std::int32_t p) {
    double into = 0.0, self = 0.0;
    for (const Entry& e : rows_[p])
      if (e.to == x) into += e.p;
    for (const Entry& e : rows_[x])
      if (e.to == x) self += e.p;
    const double f = into / (1.0 - self);  // visits of x per visit of p
    std::vector<Entry> merged;
    merged.reserve(rows_[p].size() + rows_[x].size());
    for (const Entry& e : rows_[p])
      if (e.to != x) merged.push_back(e);
    for (const Entry& e : rows_[x]) {
      if (e.to == x) continue;
      auto it = std::find_if(merged.begin(), merged.end(), [&](const Entry& m) { return m.to == e.to; });
      if (it != merged.end()) it->p += f * e.p;
      else merged.push_back({e.to, f * e.p});
      if (e.to >= 0) {
        drop_pred(e.to, x);
        if (e.to != p) add_pred(e.to, p);
      }
    }
    rows_[p] = std::move(merged);
    rewards_[p].add(rewards_[x], f);
    rows_[x].clear();
    gone_[x] = true;
    folds_.push_back({x, p, f});
  }

  std::size_t n_;
  std::vector<std::vector<Entry>> rows_;
  std::vector<Rewards> rewards_;
  std::vector<std::vector<std::int32_t>> preds_;
  std::vector<bool> gone_;
  std::vector<Fold> folds_;
};

using SparseMatrix = Eigen::SparseMatrix<double>;

// Expected visits of the states left: v = start + Q^T v over them, as (I - Q^T) v = start.
Eigen::VectorXd solve_visits(const Chain& chain, const Reduction& reduction,
                             const std::vector<std::int32_t>& kept, const SolveOptions& options,
                             std::string& solver) {
  const std::size_t m = kept.size();
  std::vector<std::int32_t> position(chain.size(), -1);
  for (std::size_t i = 0; i < m; ++i) position[kept[i]] = static_cast<std::int32_t>(i);
  std::vector<Eigen::Triplet<double>> entries;
  for (std::size_t i = 0; i < m; ++i) {
    entries.emplace_back(i, i, 1.0);
    for (const Entry& e : reduction.row(kept[i]))
      if (e.to >= 0) entries.emplace_back(position[e.to], i, -e.p);
  }
  Eigen::VectorXd start = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(m));
  for (const auto& [s, p] : chain.start)
    if (s >= 0) start[position[s]] += p;

  if (m > options.direct_limit) {
    // The folded chain still links far balances (a capped stake that wins lands near the
    // loss line from anywhere above it), which makes a direct factorisation fill in;
    // preconditioned BiCGSTAB needs a few dozen iterations instead. A loose incomplete
    // factor is quick to make and nearly always enough; a fuller one is the second try.
    Eigen::SparseMatrix<double, Eigen::RowMajor> a(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(m));
    a.setFromTriplets(entries.begin(), entries.end());
    for (const double drop : {1e-4, 1e-12}) {
      Eigen::BiCGSTAB<Eigen::SparseMatrix<double, Eigen::RowMajor>, Eigen::IncompleteLUT<double>> bicg;
      bicg.preconditioner().setFillfactor(10);
      bicg.preconditioner().setDroptol(drop);
      bicg.setTolerance(1e-15);
      bicg.setMaxIterations(500);
      bicg.compute(a);
      if (bicg.info() != Eigen::Success) continue;
      Eigen::VectorXd v = bicg.solve(start);
      if (bicg.info() == Eigen::Success && v.allFinite()) {
        solver = "BiCGSTAB with incomplete LU, " + std::to_string(bicg.iterations()) + " iterations";
        return v;
      }
    }
  }
  SparseMatrix a(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(m));
  a.setFromTriplets(entries.begin(), entries.end());
  Eigen::SparseLU<SparseMatrix, Eigen::COLAMDOrdering<int>> lu;
  lu.compute(a);
  if (lu.info() != Eigen::Success) throw std::runtime_error("the run's chain could not be solved: " + lu.lastErrorMessage());
  solver = "sparse LU";
  return lu.solve(start);
}

// The earlier engine's visits: the single-entry states folded away first.
std::vector<double> folded_visits(const Chain& chain, const SolveOptions& options, ExactFigures& out) {
  const Reduction reduction(chain);
  std::vector<std::int32_t> kept;
  for (std::size_t s = 0; s < chain.size(); ++s)
    if (!reduction.gone(s)) kept.push_back(static_cast<std::int32_t>(s));
  // In balance order, which keeps the preconditioner's factors local.
  std::stable_sort(kept.begin(), kept.end(), [&](std::int32_t a, std::int32_t b) {
    return chain.balance[a] < chain.balance[b];
  });
  out.solved_states = kept.size();
  std::vector<double> visits(chain.size(), 0.0);
  if (kept.empty()) return visits;
  const Eigen::VectorXd v = solve_visits(chain, reduction, kept, options, out.solver);
  for (std::size_t i = 0; i < kept.size(); ++i) visits[kept[i]] = v[static_cast<Eigen::Index>(i)];
  reduction.recover(visits);
  return visits;
}

std::vector<double> ordered_visits(const Chain& chain, const SolveOptions& options, ExactFigures& out) {
  out.solved_states = chain.size();
  SolverOptions solving;
  solving.complete_when_small = options.complete_when_small;
  solving.now_and_then = options.now_and_then;
  const ChainSolver solver(chain, solving);
  std::vector<double> start(chain.size(), 0.0);
  for (const auto& [s, p] : chain.start)
    if (s >= 0) start[s] += p;
  Solution v = solver.visits(start);
  out.solver = std::string(solver.complete() ? "LU" : "GMRES over an incomplete LU") +
               " in balance order, " + std::to_string(v.iterations) + " iterations";
  return std::move(v.x);
}

}  // namespace

ExactFigures solve_chain(const Chain& chain, double balance, const SolveOptions& options) {
  ExactFigures out;
  out.states = chain.size();
  std::vector<double> visits;
  if (chain.size() == 0) {
    visits.clear();
    out.solver = "none (the run starts on a line)";
  } else if (options.method == SolveOptions::Method::folded) {
    visits = folded_visits(chain, options, out);
  } else {
    visits = ordered_visits(chain, options, out);
  }

  // Everything from the whole chain, with its own residual as the error bound.
  std::vector<double> ending(chain.endings.size(), 0.0);
  std::vector<double> residual(chain.size(), 0.0);
  for (const auto& [s, p] : chain.start) {
    if (s >= 0) residual[s] += p;
    else ending[-1 - s] += p;
  }
  for (std::size_t s = 0; s < chain.size(); ++s) {
    const double v = visits[s];
    residual[s] -= v;
    out.spins += v * chain.spins[s];
    out.real_wagered += v * chain.real_wagered[s];
    out.dummy_wagered += v * chain.dummy_wagered[s];
    for (std::uint32_t k = chain.row_start[s]; k < chain.row_start[s + 1]; ++k) {
      const double flow = v * chain.weight[k] / kWheel;
      const std::int32_t to = chain.target[k];
      if (to >= 0) residual[to] += flow;
      else ending[-1 - to] += flow;
    }
  }
  for (const double r : residual) out.error_bound += std::fabs(r);

  double final_balance = 0.0;
  for (std::size_t o = 0; o < chain.endings.size(); ++o) {
    const Ending& e = chain.endings[o];
    out.finals.push_back({e.end, e.balance, ending[o]});
    final_balance += ending[o] * e.balance;
    if (e.end == End::goal) out.p_goal += ending[o];
  }
  out.loss = balance - final_balance;
  std::sort(out.finals.begin(), out.finals.end(), [](const FinalBalance& a, const FinalBalance& b) {
    const bool ga = a.end == End::goal, gb = b.end == End::goal;
    if (ga != gb) return ga;
    return a.balance > b.balance;
  });
  return out;
}

ExactFigures exact_figures(const RunSetting& setting, double balance, const TableModel& table,
                           const SolveOptions& options) {
  return solve_chain(build_chain(setting, balance, table, options.state_cap), balance, options);
}

}  // namespace tidewell::analysis
