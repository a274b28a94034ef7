#include "analysis/solver.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <random>

namespace tidewell::analysis {

namespace {

constexpr double kWheel = 37.0;
// Relative residual at which GMRES stops; the answer's own residual on the whole chain
// is what the figures report.
constexpr double kTolerance = 1e-15;
constexpr double kRounding = 2e-16;

double dot(const double* a, const double* b, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

double norm(const double* a, std::size_t n) { return std::sqrt(dot(a, a, n)); }

}  // namespace

double rough_run_length(const Chain& chain) {
  constexpr int kWalks = 32;
  constexpr std::size_t kBudget = std::size_t{1} << 22;  // steps for all walks together
  if (chain.size() == 0 || chain.start.empty()) return 0.0;
  std::mt19937_64 wheel(0x7e11ull);
  std::vector<double> start_cumulative;
  double total = 0.0;
  for (const auto& [s, p] : chain.start) start_cumulative.push_back(total += p);
  std::size_t steps = 0;
  int walks = 0;
  for (; walks < kWalks && steps < kBudget; ++walks) {
    const double u = std::uniform_real_distribution<double>(0.0, total)(wheel);
    const auto pick = std::lower_bound(start_cumulative.begin(), start_cumulative.end(), u);
    std::int32_t s = chain.start[std::min<std::size_t>(pick - start_cumulative.begin(), chain.start.size() - 1)].first;
    while (s >= 0 && steps < kBudget) {
      ++steps;
      int r = static_cast<int>(wheel() % 37);
      std::uint32_t k = chain.row_start[s];
      for (; k + 1 < chain.row_start[s + 1] && r >= chain.weight[k]; ++k) r -= chain.weight[k];
      s = chain.target[k];
    }
  }
  return static_cast<double>(steps) / std::max(walks, 1);
}

ChainSolver::ChainSolver(const Chain& chain, SolverOptions options)
    : n_(chain.size()), options_(std::move(options)) {
  report(SolveProgress::Stage::factorising, 0, n_, 0.0);
  order_states(chain);
  report(SolveProgress::Stage::factorising, 0, n_, 0.0);
  // The complete factor when it stays small (most chains of a few thousand states, and
  // any whose moves back are all short); else the incomplete one.
  if (options_.complete_when_small && n_ <= kCompleteUpTo &&
      factorise(chain, Fill::complete, kCompleteWorkPerState * n_ + 4096)) {
    complete_ = true;
    return;
  }
  if (options_.drop > 0) {
    drop_ = options_.drop;
  } else {
    // What is dropped is met once a pass, so a long run needs a finer factor.
    drop_ = std::clamp(0.2 / std::max(rough_run_length(chain), 1.0), 1e-9, 1e-3);
    report(SolveProgress::Stage::factorising, 0, n_, 0.0);
    // A small chain can afford the finer factor, and its figures the few more digits.
    if (n_ <= kCompleteUpTo) drop_ = std::min(drop_, kSmallChainDrop);
  }
  factorise(chain, Fill::incomplete, options_.work_limit);
}

void ChainSolver::report(SolveProgress::Stage stage, std::size_t done, std::size_t of,
                         double residual) const {
  if (options_.now_and_then) options_.now_and_then({stage, done, of, residual});
}

// The order of "the balance if the stake on the table wins": a waiting state by its
// balance, a betting one by its balance plus its stake, betting first among equals. A
// state that can only end the run goes last, where it links nothing.
void ChainSolver::order_states(const Chain& chain) {
  struct Key {
    double balance_if_won;
    std::uint32_t rank;  // ends only, then waiting (no stake)
    std::uint32_t state;
  };
  std::vector<Key> keys(n_);
  for (std::size_t s = 0; s < n_; ++s) {
    bool ends_only = true;
    for (std::uint32_t k = chain.row_start[s]; k < chain.row_start[s + 1] && ends_only; ++k)
      ends_only = chain.target[k] < 0;
    const bool betting = chain.real_wagered[s] > 0;
    keys[s] = {chain.balance[s] + chain.real_wagered[s],
               (ends_only ? 2u : 0u) | (betting ? 0u : 1u), static_cast<std::uint32_t>(s)};
  }
  report(SolveProgress::Stage::factorising, 0, n_, 0.0);
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if ((a.rank >> 1) != (b.rank >> 1)) return a.rank < b.rank;
    if (a.balance_if_won != b.balance_if_won) return a.balance_if_won < b.balance_if_won;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.state < b.state;
  });
  report(SolveProgress::Stage::factorising, 0, n_, 0.0);
  order_.resize(n_);
  position_.resize(n_);
  for (std::size_t i = 0; i < n_; ++i) {
    order_[i] = keys[i].state;
    position_[keys[i].state] = static_cast<std::uint32_t>(i);
  }
  q_.start.assign(1, 0);
  q_.start.reserve(n_ + 1);
  q_.to.reserve(chain.target.size());
  q_.weight.reserve(chain.target.size());
  for (std::size_t i = 0; i < n_; ++i) {
    const std::uint32_t s = order_[i];
    for (std::uint32_t k = chain.row_start[s]; k < chain.row_start[s + 1]; ++k)
      if (chain.target[k] >= 0) {
        q_.to.push_back(position_[chain.target[k]]);
        q_.weight.push_back(chain.weight[k]);
      }
    q_.start.push_back(static_cast<std::uint32_t>(q_.to.size()));
  }
}

// Row by row in the solve's order, each state's pass with every earlier state folded in
// (Gaussian elimination of I - Q, rows in order). The incomplete factor leaves out the
// transitions that go back further than a staying dummy's cost and past more than a few
// states (a cut stake's win far below: folding it in would bring in everything between),
// and whatever mass falls below the drop line on the way. Both count as leaving the row,
// which keeps every pivot the row's outflow. Gives up (false) once the work passes
// `budget` steps (0: no limit).
bool ChainSolver::factorise(const Chain& chain, Fill fill, std::size_t budget) {
  double reach_back = 0.0;
  for (const double cost : chain.dummy_wagered) reach_back = std::max(reach_back, cost);
  reach_back += 1e-9;
  const bool complete = fill == Fill::complete;
  const double drop = complete ? 0.0 : drop_;
  std::size_t work = 0;
  left_out_ = 0;
  lower_col_.clear();
  lower_val_.clear();
  upper_col_.clear();
  upper_val_.clear();

  lower_start_.assign(1, 0);
  upper_start_.assign(1, 0);
  lower_start_.reserve(n_ + 1);
  upper_start_.reserve(n_ + 1);
  pivot_.assign(n_, 0.0);
  std::vector<double> leaving(n_, 0.0);  // per row, its outflow that ends the run, / pivot
  std::vector<double> mass(n_, 0.0);
  std::vector<std::uint8_t> in_row(n_, 0);
  std::vector<std::uint32_t> pattern;
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> earlier;
  const auto give_up = [&] {
    // Clear what was made, so that the next attempt starts small.
    std::vector<std::uint32_t>().swap(lower_col_);
    std::vector<float>().swap(lower_val_);
    std::vector<std::uint32_t>().swap(upper_col_);
    std::vector<float>().swap(upper_val_);
    return false;
  };

  for (std::size_t i = 0; i < n_; ++i) {
    if (i % 65536 == 0) report(SolveProgress::Stage::factorising, i, n_, 0.0);
    const std::uint32_t s = order_[i];
    const double key = chain.balance[s] + chain.real_wagered[s];
    double out = 0.0;  // leaves the row: ends the run, or is left to the iteration
    pattern.clear();
    for (std::uint32_t k = chain.row_start[s]; k < chain.row_start[s + 1]; ++k) {
      const double p = chain.weight[k] / kWheel;
      const std::int32_t t = chain.target[k];
      if (t < 0) {
        out += p;
        continue;
      }
      const std::uint32_t j = position_[t];
      if (!complete && j + kNearby < i && chain.balance[t] + chain.real_wagered[t] < key - reach_back) {
        out += p;
        ++left_out_;
        continue;
      }
      if (!in_row[j]) {
        in_row[j] = 1;
        pattern.push_back(j);
        if (j < i) earlier.push(j);
      }
      mass[j] += p;
    }
    while (!earlier.empty()) {
      const std::uint32_t k = earlier.top();
      earlier.pop();
      const double m = mass[k];
      mass[k] = 0.0;
      if (m < drop) {
        out += m;
        continue;
      }
      lower_col_.push_back(k);
      lower_val_.push_back(static_cast<float>(m / pivot_[k]));
      out += m * leaving[k];
      work += 1 + upper_start_[k + 1] - upper_start_[k];
      if (budget > 0 && work > budget) {
        if (complete) return give_up();
        // Priced, not solved: what the rows so far cost is all that is asked.
        work_ = work;
        rows_ = i + 1;
        return false;
      }
      for (std::uint64_t e = upper_start_[k]; e < upper_start_[k + 1]; ++e) {
        const std::uint32_t z = upper_col_[e];
        if (!in_row[z]) {
          in_row[z] = 1;
          pattern.push_back(z);
          if (z < i) earlier.push(z);
        }
        mass[z] += m * upper_val_[e];
      }
    }
    work += pattern.size();
    double pivot = out;
    for (const std::uint32_t z : pattern) {
      if (z <= i) continue;
      if (mass[z] < drop) {
        out += mass[z];
        mass[z] = 0.0;
      }
      pivot += mass[z];
    }
    if (!(pivot > 0)) pivot = 1.0;  // a state that loops on itself alone: no run reaches it
    pivot_[i] = pivot;
    leaving[i] = out / pivot;
    for (const std::uint32_t z : pattern) {
      if (z > i && mass[z] > 0) {
        upper_col_.push_back(z);
        upper_val_.push_back(static_cast<float>(mass[z] / pivot));
      }
      mass[z] = 0.0;
      in_row[z] = 0;
    }
    lower_start_.push_back(lower_col_.size());
    upper_start_.push_back(upper_col_.size());
  }
  report(SolveProgress::Stage::factorising, n_, n_, 0.0);
  work_ = work;
  rows_ = n_;
  return true;
}

void ChainSolver::apply(bool transposed, const double* x, double* y) const {
  if (!transposed) {
    std::copy(x, x + n_, y);
    for (std::size_t i = 0; i < n_; ++i) {
      const double xi = x[i] / kWheel;
      if (xi == 0.0) continue;
      for (std::uint32_t k = q_.start[i]; k < q_.start[i + 1]; ++k) y[q_.to[k]] -= q_.weight[k] * xi;
    }
  } else {
    for (std::size_t i = 0; i < n_; ++i) {
      double s = 0.0;
      for (std::uint32_t k = q_.start[i]; k < q_.start[i + 1]; ++k) s += q_.weight[k] * x[q_.to[k]];
      y[i] = x[i] - s / kWheel;
    }
  }
}

void ChainSolver::precondition(bool transposed, const double* r, double* z) const {
  if (!transposed) {
    // (U^T L^T)^{-1}: push the mass up through the folded rows, then hand each earlier
    // state the visits that later ones sent into it.
    std::vector<double> carried(r, r + n_);
    for (std::size_t i = 0; i < n_; ++i) {
      const double a = carried[i];
      z[i] = a / pivot_[i];
      if (a == 0.0) continue;
      for (std::uint64_t e = upper_start_[i]; e < upper_start_[i + 1]; ++e)
        carried[upper_col_[e]] += upper_val_[e] * a;
    }
    for (std::size_t i = n_; i-- > 0;) {
      const double v = z[i];
      if (v == 0.0) continue;
      for (std::uint64_t e = lower_start_[i]; e < lower_start_[i + 1]; ++e) z[lower_col_[e]] += lower_val_[e] * v;
    }
  } else {
    // (L U)^{-1}: forward through L, back through U.
    for (std::size_t i = 0; i < n_; ++i) {
      double s = r[i];
      for (std::uint64_t e = lower_start_[i]; e < lower_start_[i + 1]; ++e) s += lower_val_[e] * z[lower_col_[e]];
      z[i] = s;
    }
    for (std::size_t i = n_; i-- > 0;) {
      double s = z[i] / pivot_[i];
      for (std::uint64_t e = upper_start_[i]; e < upper_start_[i + 1]; ++e) s += upper_val_[e] * z[upper_col_[e]];
      z[i] = s;
    }
  }
}

Solution ChainSolver::visits(std::span<const double> start) const { return gmres(false, start); }

Solution ChainSolver::values(std::span<const double> reward) const { return gmres(true, reward); }

// Restarted GMRES with the factor as a right preconditioner, so that the residual it
// tracks is the true one.
Solution ChainSolver::gmres(bool transposed, std::span<const double> b_by_state) const {
  const std::size_t n = n_;
  Solution out;
  out.x.assign(n, 0.0);
  if (n == 0) return out;
  std::vector<double> b(n);
  for (std::size_t s = 0; s < n; ++s) b[position_[s]] = b_by_state[s];
  const double b_norm = norm(b.data(), n);
  if (b_norm == 0.0) return out;

  const int m = std::max(options_.restart, 1);
  std::vector<double> basis(static_cast<std::size_t>(m + 1) * n);
  const auto v = [&](int j) { return basis.data() + static_cast<std::size_t>(j) * n; };
  std::vector<double> h(static_cast<std::size_t>(m + 1) * m), cs(m), sn(m), g(m + 1), y(m);
  const auto H = [&](int i, int j) -> double& { return h[static_cast<std::size_t>(i) * m + j]; };
  std::vector<double> x(n, 0.0), r(b), z(n), w(n);
  double beta = b_norm;
  // What the residual can come down to: rounding leaves about this much of the answer's
  // own size, so a large answer (the visits of a long run) stops sooner.
  double target = kTolerance * b_norm;
  int stalled = 0;

  while (out.iterations < options_.max_iterations) {
    for (std::size_t i = 0; i < n; ++i) v(0)[i] = r[i] / beta;
    std::fill(g.begin(), g.end(), 0.0);
    g[0] = beta;
    int j = 0;
    while (j < m && out.iterations < options_.max_iterations) {
      precondition(transposed, v(j), z.data());
      apply(transposed, z.data(), w.data());
      for (int i = 0; i <= j; ++i) {
        H(i, j) = dot(w.data(), v(i), n);
        for (std::size_t k = 0; k < n; ++k) w[k] -= H(i, j) * v(i)[k];
      }
      const double next_norm = norm(w.data(), n);
      H(j + 1, j) = next_norm;
      if (next_norm > 0)
        for (std::size_t k = 0; k < n; ++k) v(j + 1)[k] = w[k] / next_norm;
      for (int i = 0; i < j; ++i) {
        const double t = cs[i] * H(i, j) + sn[i] * H(i + 1, j);
        H(i + 1, j) = -sn[i] * H(i, j) + cs[i] * H(i + 1, j);
        H(i, j) = t;
      }
      const double d = std::hypot(H(j, j), H(j + 1, j));
      cs[j] = d > 0 ? H(j, j) / d : 1.0;
      sn[j] = d > 0 ? H(j + 1, j) / d : 0.0;
      H(j, j) = d;
      H(j + 1, j) = 0.0;
      g[j + 1] = -sn[j] * g[j];
      g[j] = cs[j] * g[j];
      ++j;
      ++out.iterations;
      report(SolveProgress::Stage::iterating, static_cast<std::size_t>(out.iterations),
             static_cast<std::size_t>(options_.max_iterations), std::fabs(g[j]) / b_norm);
      // Done, or the space holds the answer exactly (nothing new to add to it).
      if (std::fabs(g[j]) <= target || next_norm == 0.0) break;
    }
    for (int i = j; i-- > 0;) {
      double s = g[i];
      for (int k = i + 1; k < j; ++k) s -= H(i, k) * y[k];
      y[i] = H(i, i) != 0.0 ? s / H(i, i) : 0.0;
    }
    std::fill(w.begin(), w.end(), 0.0);
    for (int i = 0; i < j; ++i)
      for (std::size_t k = 0; k < n; ++k) w[k] += y[i] * v(i)[k];
    precondition(transposed, w.data(), z.data());
    for (std::size_t k = 0; k < n; ++k) x[k] += z[k];
    apply(transposed, x.data(), w.data());
    for (std::size_t k = 0; k < n; ++k) r[k] = b[k] - w[k];
    const double before = beta;
    beta = norm(r.data(), n);
    target = std::max(target, kRounding * norm(x.data(), n));
    if (beta <= target || beta == 0.0) break;
    // Rounding sets a floor: once a whole cycle no longer halves the residual, stop.
    if (beta > 0.5 * before && ++stalled >= 2) break;
  }
  for (std::size_t s = 0; s < n; ++s) out.x[s] = x[position_[s]];
  return out;
}

}  // namespace tidewell::analysis
