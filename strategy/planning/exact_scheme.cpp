#include "planning/exact_scheme.h"

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace tidewell::planning {

namespace {

constexpr double kWin = 13.0 / 37;
constexpr double kLoss = 24.0 / 37;
// The unit roundoff, and a bound on one state's own rounding: the two weights' errors as
// doubles (each below u), two products and a sum, with room to spare.
constexpr double kUnit = 0x1p-53;
constexpr double kStepError = 8 * kUnit;

// A successor that ends the run: its outcome instead of a state.
constexpr std::uint32_t kReached = 0xffffffffu;
constexpr std::uint32_t kMissed = 0xfffffffeu;

struct State {
  double balance;
  std::uint32_t k;
  std::uint32_t win = 0, loss = 0;  // successors: state indices, or kReached / kMissed
  double chance = 0, error = 0;
  bool expanded = false;
  enum : std::uint8_t { fresh, open, done } mark = fresh;
};

struct Key {
  std::uint64_t balance_bits;
  std::uint32_t k;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& key) const {
    std::uint64_t h = key.balance_bits * 0x9e3779b97f4a7c15ull ^ (key.k + 0x632be59bd9b4e019ull);
    h ^= h >> 29;
    return static_cast<std::size_t>(h * 0xbf58476d1ce4e5b9ull);
  }
};

class Chain {
 public:
  Chain(Scheme& scheme, std::size_t max_states) : scheme_(scheme), max_states_(max_states) {}

  // The successor for a run at (balance, k): an outcome when the loop test fails there,
  // else the state, added when new.
  std::uint32_t at(double balance, std::uint32_t k) {
    if (!scheme_.goes_on_at(balance, k))
      return balance >= scheme_.goal_level() ? kReached : kMissed;
    if (balance == 0) balance = 0.0;  // -0.0 and 0.0 are one balance to every test
    const Key key{std::bit_cast<std::uint64_t>(balance), k};
    const auto [it, added] = index_.try_emplace(key, static_cast<std::uint32_t>(states.size()));
    if (added) {
      if (states.size() >= max_states_)
        throw std::length_error("the exact chain has more than " + std::to_string(max_states_) +
                                " states");
      states.push_back({balance, k});
    }
    return it->second;
  }

  // Depth first from the first state: successors made, and each state's chance formed as
  // soon as both successors have theirs. A successor still open is a cycle; the chances
  // are then left to the linear solve.
  void explore() {
    std::vector<std::uint32_t> stack{0};
    states[0].mark = State::open;
    while (!stack.empty()) {
      const std::uint32_t i = stack.back();
      if (!states[i].expanded) expand(i);
      bool descended = false;
      for (std::uint32_t next : {states[i].win, states[i].loss}) {
        if (next >= kMissed) continue;
        if (states[next].mark == State::fresh) {
          states[next].mark = State::open;
          stack.push_back(next);
          descended = true;
          break;
        }
        if (states[next].mark == State::open) cyclic = true;
      }
      if (descended) continue;
      stack.pop_back();
      states[i].mark = State::done;
      if (!cyclic) settle(i);
    }
  }

  std::vector<State> states;
  bool cyclic = false;

 private:
  void expand(std::uint32_t i) {
    const double balance = states[i].balance;
    const std::uint32_t k = states[i].k;
    const std::uint32_t win = at(scheme_.settled_at(balance, k, true), 0);
    const std::uint32_t loss = at(scheme_.settled_at(balance, k, false), k + 1);
    states[i].win = win;  // `states` may have grown: index again
    states[i].loss = loss;
    states[i].expanded = true;
  }

  static double chance_of(const std::vector<State>& states, std::uint32_t next) {
    return next == kReached ? 1.0 : next == kMissed ? 0.0 : states[next].chance;
  }
  static double error_of(const std::vector<State>& states, std::uint32_t next) {
    return next >= kMissed ? 0.0 : states[next].error;
  }

  void settle(std::uint32_t i) {
    State& s = states[i];
    s.chance = kWin * chance_of(states, s.win) + kLoss * chance_of(states, s.loss);
    // The successors' errors carried at their weights, plus this state's own; rounded up.
    s.error = (kWin * error_of(states, s.win) + kLoss * error_of(states, s.loss) + kStepError) *
              (1 + 4 * kUnit);
  }

  Scheme& scheme_;
  std::size_t max_states_;
  std::unordered_map<Key, std::uint32_t, KeyHash> index_;
};

// (I - Q) x = r over the transient states, r the one-step chance of reaching the goal.
// The bound: the error of x is at most the largest expected number of spins to the end,
// ||(I - Q)^-1||, times the residual (the weights' own errors included), doubled against
// the rounding of both.
ExactRate solve_linear(const std::vector<State>& states, bool cyclic) {
  using Matrix = Eigen::SparseMatrix<double>;
  const auto n = static_cast<Eigen::Index>(states.size());
  std::vector<Eigen::Triplet<double>> entries;
  entries.reserve(states.size() * 3);
  Eigen::VectorXd reach = Eigen::VectorXd::Zero(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    entries.emplace_back(i, i, 1.0);
    const State& s = states[static_cast<std::size_t>(i)];
    for (auto [next, weight] : {std::pair{s.win, kWin}, std::pair{s.loss, kLoss}}) {
      if (next == kReached) reach[i] += weight;
      else if (next != kMissed) entries.emplace_back(i, next, -weight);
    }
  }
  Matrix system(n, n);
  system.setFromTriplets(entries.begin(), entries.end());  // sums a state's self-loops
  system.makeCompressed();
  Eigen::SparseLU<Matrix> lu;
  lu.compute(system);
  if (lu.info() != Eigen::Success)
    throw std::runtime_error("the exact chain has states from which no run ends");
  const Eigen::VectorXd chance = lu.solve(reach);
  const Eigen::VectorXd spins = lu.solve(Eigen::VectorXd::Ones(n));
  if (!chance.allFinite() || !spins.allFinite())
    throw std::runtime_error("the exact chain has states from which no run ends");
  const double residual = (reach - system * chance).lpNorm<Eigen::Infinity>();
  const double bound = 2 * spins.lpNorm<Eigen::Infinity>() * (residual + kStepError);
  return {std::clamp(chance[0], 0.0, 1.0), bound, states.size(), cyclic};  // state 0: the start
}

}  // namespace

ExactRate exact_success_rate(const Amounts& amounts, const ExactOptions& options) {
  Scheme scheme(amounts);
  if (scheme.hopeless())
    throw std::invalid_argument(std::string(kTooSmallToMove.name) + " " + kTooSmallToMove.rule);
  Chain chain(scheme, options.max_states);
  const std::uint32_t first = chain.at(scheme.initial_balance(), 0);
  if (first == kReached) return {1.0, 0.0, 0, false};
  if (first == kMissed) return {0.0, 0.0, 0, false};
  chain.explore();
  if (chain.cyclic || options.linear_solve) return solve_linear(chain.states, chain.cyclic);
  const State& start = chain.states[first];
  return {start.chance, start.error, chain.states.size(), false};
}

}  // namespace tidewell::planning
