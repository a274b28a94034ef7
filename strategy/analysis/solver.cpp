#include "analysis/solver.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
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

// The iteration's vectors are worked on in parts of this many states, on any thread.
constexpr std::size_t kPart = std::size_t{1} << 14;
// The factor's blocks: at least this many states, and at most this many blocks.
constexpr std::size_t kBlockStates = std::size_t{1} << 18;
constexpr std::size_t kMostBlocks = 64;
// A chain of at least this many states has its work shared out.
constexpr std::size_t kShareFrom = std::size_t{1} << 16;

// The order the solver takes states in: one that can only end the run last, else by
// the balance if the stake on the table wins, betting first among equals.
struct OrderKey {
  bool ends_only;
  double balance_if_won;
  bool waiting;
  bool before(const OrderKey& o) const {
    if (ends_only != o.ends_only) return !ends_only;
    if (balance_if_won != o.balance_if_won) return balance_if_won < o.balance_if_won;
    return !waiting && o.waiting;
  }
};

OrderKey key_of(const Chain& chain, std::size_t s) {
  bool ends_only = true;
  for (std::uint32_t k = chain.row_start[s]; k < chain.row_start[s + 1] && ends_only; ++k)
    ends_only = chain.target[k] < 0;
  return {ends_only, chain.balance[s] + chain.real_wagered[s], !(chain.real_wagered[s] > 0)};
}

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
    : chain_(&chain), n_(chain.size()), options_(std::move(options)) {
  report(SolveProgress::Stage::factorising, 0, n_, 0.0);
  check_order(chain);
  if ((n_ >= kShareFrom || options_.block_states > 0) && threads() > 1) crew_ = std::make_unique<Crew>(threads());
  index_incoming(chain);
  for (const double cost : chain.dummy_wagered) reach_back_ = std::max(reach_back_, cost);
  reach_back_ += 1e-9;
  report(SolveProgress::Stage::factorising, 0, n_, 0.0);
  // The complete factor when it stays small (most chains of a few thousand states, and
  // any whose moves back are all short); else the incomplete one.
  if (options_.complete_when_small && n_ <= kCompleteUpTo &&
      factorise(Fill::complete, kCompleteWorkPerState * n_ + 4096)) {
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
  factorise(Fill::incomplete, options_.work_limit);
}

ChainSolver::~ChainSolver() = default;

std::size_t ChainSolver::factor_entries() const {
  std::size_t entries = 0;
  for (const Block& b : blocks_) entries += b.lower_col.size() + b.upper_col.size();
  return entries;
}

void ChainSolver::report(SolveProgress::Stage stage, std::size_t done, std::size_t of,
                         double residual) const {
  if (!options_.now_and_then) return;
  // Blocks are factorised on several threads; one tells at a time.
  const std::lock_guard<std::mutex> lock(report_mutex_);
  options_.now_and_then({stage, done, of, residual});
}

void ChainSolver::in_parts(const std::function<void(std::size_t, std::size_t)>& job) const {
  const std::size_t parts = (n_ + kPart - 1) / kPart;
  const auto part = [&](std::size_t p) { job(p * kPart, std::min(n_, (p + 1) * kPart)); };
  if (crew_ && parts > 1) {
    crew_->for_parts(parts, part);
  } else {
    for (std::size_t p = 0; p < parts; ++p) part(p);
  }
}

double ChainSolver::dot(const double* a, const double* b) const {
  std::vector<double> sums((n_ + kPart - 1) / kPart, 0.0);
  in_parts([&](std::size_t from, std::size_t to) {
    double s = 0.0;
    for (std::size_t i = from; i < to; ++i) s += a[i] * b[i];
    sums[from / kPart] = s;
  });
  double s = 0.0;
  for (const double part : sums) s += part;
  return s;
}

// The order of "the balance if the stake on the table wins": a waiting state by its
// balance, a betting one by its balance plus its stake, betting first among equals. A
// state that can only end the run goes last, where it links nothing. build_chain numbers
// states so; a chain in another order would make a poor factor, and is refused.
void ChainSolver::check_order(const Chain& chain) const {
  for (std::size_t s = 1; s < n_; ++s)
    if (key_of(chain, s).before(key_of(chain, s - 1)))
      throw std::invalid_argument("the chain's states are not in the solver's order");
}

void ChainSolver::index_incoming(const Chain& chain) {
  in_start_.assign(n_ + 1, 0);
  for (const std::int32_t to : chain.target)
    if (to >= 0) ++in_start_[static_cast<std::size_t>(to) + 1];
  for (std::size_t s = 0; s < n_; ++s) in_start_[s + 1] += in_start_[s];
  in_from_.resize(in_start_[n_]);
  in_weight_.resize(in_start_[n_]);
  std::vector<std::uint32_t> filled(in_start_.begin(), in_start_.end() - 1);
  for (std::size_t s = 0; s < n_; ++s)
    for (std::uint32_t k = chain.row_start[s]; k < chain.row_start[s + 1]; ++k)
      if (const std::int32_t to = chain.target[k]; to >= 0) {
        const std::uint32_t at = filled[static_cast<std::size_t>(to)]++;
        in_from_[at] = static_cast<std::uint32_t>(s);
        in_weight_[at] = chain.weight[k];
      }
}

// Block by block, in parallel; row by row within a block, each state's pass with every
// earlier state of its block folded in (Gaussian elimination of I - Q, rows in order). The
// incomplete factor leaves out the transitions that go back into an earlier block, those
// that go back further than a staying dummy's cost and past more than a few states (a cut
// stake's win far below: folding it in would bring in everything between), and whatever
// mass falls below the drop line on the way. All count as leaving the row, which keeps
// every pivot the row's outflow. Gives up (false) once the work passes `budget` steps (0:
// no limit); a budget makes one block of the whole chain.
bool ChainSolver::factorise(Fill fill, std::size_t budget) {
  blocks_.clear();
  pivot_.assign(n_, 0.0);
  std::vector<double> leaving(n_, 0.0);  // per row, its outflow that ends the run, / pivot
  const bool one_block = fill == Fill::complete || budget > 0;
  const std::size_t size = one_block ? std::max<std::size_t>(n_, 1)
                                     : std::max(options_.block_states > 0 ? options_.block_states : kBlockStates,
                                                (n_ + kMostBlocks - 1) / kMostBlocks);
  for (const std::size_t first : block_starts(size)) {
    Block b;
    b.first = first;
    if (!blocks_.empty()) blocks_.back().last = first;
    blocks_.push_back(std::move(b));
  }
  if (!blocks_.empty()) blocks_.back().last = n_;
  std::atomic<std::size_t> rows_done{0};
  const auto one = [&](std::size_t k) {
    factorise_block(blocks_[k], fill, budget, leaving);
    const std::size_t done = rows_done += blocks_[k].last - blocks_[k].first;
    report(SolveProgress::Stage::factorising, done, n_, 0.0);
  };
  if (crew_ && blocks_.size() > 1) {
    crew_->for_parts(blocks_.size(), one);
  } else {
    for (std::size_t k = 0; k < blocks_.size(); ++k) one(k);
  }
  work_ = 0;
  left_out_ = 0;
  rows_ = 0;
  bool stopped = false;
  for (const Block& b : blocks_) {
    work_ += b.work;
    stopped = stopped || b.stopped;
    rows_ += b.stopped ? b.lower_start.size() - 1 : b.last - b.first;
    left_out_ += b.left_out;
  }
  if (stopped && fill == Fill::complete) {
    blocks_.clear();  // so that the next attempt starts small
    return false;
  }
  return !stopped;
}

// Where the blocks of about `size` states start: each cut, within an eighth of a block of
// where the size alone puts it, where the least probability goes back across it (what
// goes back into an earlier block is left out of the factor).
std::vector<std::size_t> ChainSolver::block_starts(std::size_t size) const {
  std::vector<std::size_t> starts{0};
  if (size >= n_) return starts;
  const Chain& chain = *chain_;
  // back[x]: the probability going back across the cut before x.
  std::vector<double> back(n_ + 1, 0.0);
  for (std::size_t i = 0; i < n_; ++i)
    for (std::uint32_t k = chain.row_start[i]; k < chain.row_start[i + 1]; ++k)
      if (const std::int32_t t = chain.target[k]; t >= 0 && static_cast<std::size_t>(t) < i) {
        back[static_cast<std::size_t>(t) + 1] += chain.weight[k];
        back[i + 1] -= chain.weight[k];
      }
  for (std::size_t x = 1; x <= n_; ++x) back[x] += back[x - 1];
  const std::size_t slack = size / 8;
  for (std::size_t cut = size; cut + slack < n_; cut += size) {
    std::size_t best = cut;
    for (std::size_t x = cut - slack; x <= cut + slack; ++x)
      if (back[x] < back[best]) best = x;
    starts.push_back(best);
  }
  return starts;
}

void ChainSolver::factorise_block(Block& b, Fill fill, std::size_t budget, std::vector<double>& leaving) {
  const Chain& chain = *chain_;
  const bool complete = fill == Fill::complete;
  const double drop = complete ? 0.0 : drop_;
  // Every entry of a row of U lies within its block's furthest move forward of the row.
  std::size_t ahead = 0;
  for (std::size_t i = b.first; i < b.last; ++i)
    for (std::uint32_t k = chain.row_start[i]; k < chain.row_start[i + 1]; ++k)
      if (const std::int32_t t = chain.target[k]; t >= 0 && static_cast<std::size_t>(t) > i)
        ahead = std::max(ahead, static_cast<std::size_t>(t) - i);
  const std::size_t window = std::min(n_, b.last + ahead) - b.first;
  std::vector<double> mass(window, 0.0);
  std::vector<std::uint8_t> in_row(window, 0);
  std::vector<std::uint32_t> pattern;
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> earlier;
  b.lower_start.assign(1, 0);
  b.upper_start.assign(1, 0);
  const auto at = [&](std::size_t z) { return z - b.first; };

  for (std::size_t i = b.first; i < b.last; ++i) {
    if ((i - b.first) % 65536 == 65535) report(SolveProgress::Stage::factorising, i, n_, 0.0);
    const double key = chain.balance[i] + chain.real_wagered[i];
    double out = 0.0;  // leaves the row: ends the run, or is left to the iteration
    pattern.clear();
    for (std::uint32_t k = chain.row_start[i]; k < chain.row_start[i + 1]; ++k) {
      const double p = chain.weight[k] / kWheel;
      const std::int32_t t = chain.target[k];
      if (t < 0) {
        out += p;
        continue;
      }
      const auto j = static_cast<std::uint32_t>(t);
      if (j < b.first ||
          (!complete && j + kNearby < i && chain.balance[j] + chain.real_wagered[j] < key - reach_back_)) {
        out += p;
        ++b.left_out;
        continue;
      }
      if (!in_row[at(j)]) {
        in_row[at(j)] = 1;
        pattern.push_back(j);
        if (j < i) earlier.push(j);
      }
      mass[at(j)] += p;
    }
    while (!earlier.empty()) {
      const std::uint32_t k = earlier.top();
      earlier.pop();
      const double m = mass[at(k)];
      mass[at(k)] = 0.0;
      if (m < drop) {
        out += m;
        continue;
      }
      const std::size_t row = at(k);
      b.lower_col.push_back(k);
      b.lower_val.push_back(static_cast<float>(m / pivot_[k]));
      out += m * leaving[k];
      b.work += 1 + b.upper_start[row + 1] - b.upper_start[row];
      if (budget > 0 && b.work > budget) {
        // Priced, not solved: what the rows so far cost is all that is asked.
        b.stopped = true;
        b.lower_start.push_back(b.lower_col.size());
        b.upper_start.push_back(b.upper_col.size());
        while (!earlier.empty()) earlier.pop();
        for (const std::uint32_t z : pattern) {
          mass[at(z)] = 0.0;
          in_row[at(z)] = 0;
        }
        if (complete) {
          std::vector<std::uint32_t>().swap(b.lower_col);
          std::vector<float>().swap(b.lower_val);
          std::vector<std::uint32_t>().swap(b.upper_col);
          std::vector<float>().swap(b.upper_val);
        }
        return;
      }
      for (std::uint64_t e = b.upper_start[row]; e < b.upper_start[row + 1]; ++e) {
        const std::uint32_t z = b.upper_col[e];
        if (!in_row[at(z)]) {
          in_row[at(z)] = 1;
          pattern.push_back(z);
          if (z < i) earlier.push(z);
        }
        mass[at(z)] += m * b.upper_val[e];
      }
    }
    b.work += pattern.size();
    double pivot = out;
    for (const std::uint32_t z : pattern) {
      if (z <= i) continue;
      if (mass[at(z)] < drop) {
        out += mass[at(z)];
        mass[at(z)] = 0.0;
      }
      pivot += mass[at(z)];
    }
    if (!(pivot > 0)) pivot = 1.0;  // a state that loops on itself alone: no run reaches it
    pivot_[i] = pivot;
    leaving[i] = out / pivot;
    for (const std::uint32_t z : pattern) {
      if (z > i && mass[at(z)] > 0) {
        b.upper_col.push_back(z);
        b.upper_val.push_back(static_cast<float>(mass[at(z)] / pivot));
      }
      mass[at(z)] = 0.0;
      in_row[at(z)] = 0;
    }
    b.lower_start.push_back(b.lower_col.size());
    b.upper_start.push_back(b.upper_col.size());
  }
}

void ChainSolver::apply(bool transposed, const double* x, double* y) const {
  const Chain& chain = *chain_;
  if (!transposed) {
    in_parts([&](std::size_t from, std::size_t to) {
      for (std::size_t j = from; j < to; ++j) {
        double s = 0.0;
        for (std::uint32_t k = in_start_[j]; k < in_start_[j + 1]; ++k) s += in_weight_[k] * x[in_from_[k]];
        y[j] = x[j] - s / kWheel;
      }
    });
  } else {
    in_parts([&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        double s = 0.0;
        for (std::uint32_t k = chain.row_start[i]; k < chain.row_start[i + 1]; ++k)
          if (const std::int32_t t = chain.target[k]; t >= 0) s += chain.weight[k] * x[t];
        y[i] = x[i] - s / kWheel;
      }
    });
  }
}

void ChainSolver::precondition(bool transposed, const double* r, double* z, std::vector<double>& carried) const {
  // L stays within its block, so its passes go block by block on any thread; U reaches
  // into later blocks, so its passes go through the blocks in turn.
  const auto blockwise = [&](const std::function<void(const Block&)>& pass) {
    if (crew_ && blocks_.size() > 1) {
      crew_->for_parts(blocks_.size(), [&](std::size_t k) { pass(blocks_[k]); });
    } else {
      for (const Block& b : blocks_) pass(b);
    }
  };
  if (!transposed) {
    // (U^T L^T)^{-1}: push the mass up through the folded rows, then hand each earlier
    // state the visits that later ones sent into it.
    carried.assign(r, r + n_);
    for (const Block& b : blocks_)
      for (std::size_t i = b.first; i < b.last; ++i) {
        const double a = carried[i];
        z[i] = a / pivot_[i];
        if (a == 0.0) continue;
        for (std::uint64_t e = b.upper_start[i - b.first]; e < b.upper_start[i - b.first + 1]; ++e)
          carried[b.upper_col[e]] += b.upper_val[e] * a;
      }
    blockwise([&](const Block& b) {
      for (std::size_t i = b.last; i-- > b.first;) {
        const double v = z[i];
        if (v == 0.0) continue;
        for (std::uint64_t e = b.lower_start[i - b.first]; e < b.lower_start[i - b.first + 1]; ++e)
          z[b.lower_col[e]] += b.lower_val[e] * v;
      }
    });
  } else {
    // (L U)^{-1}: forward through L, back through U.
    blockwise([&](const Block& b) {
      for (std::size_t i = b.first; i < b.last; ++i) {
        double s = r[i];
        for (std::uint64_t e = b.lower_start[i - b.first]; e < b.lower_start[i - b.first + 1]; ++e)
          s += b.lower_val[e] * z[b.lower_col[e]];
        z[i] = s;
      }
    });
    for (std::size_t k = blocks_.size(); k-- > 0;) {
      const Block& b = blocks_[k];
      for (std::size_t i = b.last; i-- > b.first;) {
        double s = z[i] / pivot_[i];
        for (std::uint64_t e = b.upper_start[i - b.first]; e < b.upper_start[i - b.first + 1]; ++e)
          s += b.upper_val[e] * z[b.upper_col[e]];
        z[i] = s;
      }
    }
  }
}

Solution ChainSolver::visits(std::span<const double> start) const { return gmres(false, start); }

Solution ChainSolver::values(std::span<const double> reward) const { return gmres(true, reward); }

// Restarted GMRES with the factor as a right preconditioner, so that the residual it
// tracks is the true one.
Solution ChainSolver::gmres(bool transposed, std::span<const double> b_in) const {
  const std::size_t n = n_;
  Solution out;
  out.x.assign(n, 0.0);
  if (n == 0) return out;
  const std::span<const double> b = b_in;
  const auto norm = [&](const std::vector<double>& a) { return std::sqrt(dot(a.data(), a.data())); };
  const double b_norm = std::sqrt(dot(b.data(), b.data()));
  if (b_norm == 0.0) return out;

  const int m = std::max(options_.restart, 1);
  std::vector<std::vector<double>> v(static_cast<std::size_t>(m + 1), std::vector<double>(n));
  std::vector<double> h(static_cast<std::size_t>(m + 1) * m), cs(m), sn(m), g(m + 1), y(m);
  const auto H = [&](int i, int j) -> double& { return h[static_cast<std::size_t>(i) * m + j]; };
  std::vector<double>& x = out.x;
  std::vector<double> r(b.begin(), b.end()), z(n), w(n), carried(transposed ? 0 : n);
  double beta = b_norm;
  // What the residual can come down to: rounding leaves about this much of the answer's
  // own size, so a large answer (the visits of a long run) stops sooner.
  double target = kTolerance * b_norm;
  int stalled = 0;

  while (out.iterations < options_.max_iterations) {
    in_parts([&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) v[0][i] = r[i] / beta;
    });
    std::fill(g.begin(), g.end(), 0.0);
    g[0] = beta;
    int j = 0;
    while (j < m && out.iterations < options_.max_iterations) {
      precondition(transposed, v[j].data(), z.data(), carried);
      apply(transposed, z.data(), w.data());
      for (int i = 0; i <= j; ++i) {
        const double hij = H(i, j) = dot(w.data(), v[i].data());
        const double* vi = v[i].data();
        in_parts([&](std::size_t from, std::size_t to) {
          for (std::size_t k = from; k < to; ++k) w[k] -= hij * vi[k];
        });
      }
      const double next_norm = norm(w);
      H(j + 1, j) = next_norm;
      if (next_norm > 0) {
        double* next = v[j + 1].data();
        in_parts([&](std::size_t from, std::size_t to) {
          for (std::size_t k = from; k < to; ++k) next[k] = w[k] / next_norm;
        });
      }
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
    in_parts([&](std::size_t from, std::size_t to) {
      for (std::size_t k = from; k < to; ++k) {
        double s = 0.0;
        for (int i = 0; i < j; ++i) s += y[i] * v[i][k];
        w[k] = s;
      }
    });
    precondition(transposed, w.data(), z.data(), carried);
    in_parts([&](std::size_t from, std::size_t to) {
      for (std::size_t k = from; k < to; ++k) x[k] += z[k];
    });
    apply(transposed, x.data(), w.data());
    in_parts([&](std::size_t from, std::size_t to) {
      for (std::size_t k = from; k < to; ++k) r[k] = b[k] - w[k];
    });
    const double before = beta;
    beta = norm(r);
    target = std::max(target, kRounding * norm(x));
    if (beta <= target || beta == 0.0) break;
    // Rounding sets a floor: once a whole cycle no longer halves the residual, stop.
    if (beta > 0.5 * before && ++stalled >= 2) break;
  }
  return out;
}

}  // namespace tidewell::analysis
