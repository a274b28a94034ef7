#include "analysis/session_series.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "analysis/levels.h"

namespace tidewell::analysis {

namespace {

// Dropped from each end of the bankroll's distribution after a session, at most: far
// below any chance shown, and it keeps the array to the amounts that matter (about nine
// standard deviations either side) instead of every amount the results could add up to.
constexpr double kTailCut = 1e-18;
// Once this little of the series is still going, stepping on changes nothing shown.
constexpr double kPlayingLeft = 1e-13;
// What a session costs beyond its amounts times results, counted against the work limit,
// so that a series that barely moves is not stepped on for ever.
constexpr std::size_t kStepOverhead = 4096;
// Amounts of the new distribution worked out together (16 KiB).
constexpr long long kBlock = 2048;
// A session of at least this many amounts times results is spread over threads: below
// it, starting them costs more than they save.
constexpr std::size_t kThreadWork = 4'000'000;

long long floor_div(long long a, long long b) {
  const long long q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
long long ceil_div(long long a, long long b) { return -floor_div(-a, b); }

// The results as moves on the lattice: each a shift of whole steps and its chance.
struct Kernel {
  std::vector<long long> shift;
  std::vector<double> p;
  long long lo = 0, hi = 0;  // the smallest and largest shift

  void add(long long s, double probability) {
    for (std::size_t j = 0; j < shift.size(); ++j)
      if (shift[j] == s) {
        p[j] += probability;
        return;
      }
    shift.push_back(s);
    p.push_back(probability);
    lo = shift.size() == 1 ? s : std::min(lo, s);
    hi = shift.size() == 1 ? s : std::max(hi, s);
  }
};

// Mass at lattice indices [first, first + mass.size()): the bankroll is
// start + index * unit.
struct Window {
  long long first = 0;
  std::vector<double> mass;

  double total() const { return std::accumulate(mass.begin(), mass.end(), 0.0); }
};

// Ended series by their lattice index, over [first, first + mass.size()).
struct Ended {
  long long first = 0;
  std::vector<double> mass;
  double total = 0.0;

  void take(long long index, double m) {
    mass[static_cast<std::size_t>(index - first)] += m;
    total += m;
  }
};

class Stepper {
 public:
  Stepper(const Kernel& kernel, long long ruin_below, std::optional<long long> goal_from, int threads)
      : k_(kernel), ruin_below_(ruin_below), goal_from_(goal_from), threads_(std::max(threads, 1)) {
    // A series ends within one session's result of where it was still playing.
    ruined_.first = ruin_below + kernel.lo;
    ruined_.mass.assign(static_cast<std::size_t>(std::max(0LL, -kernel.lo)), 0.0);
    if (goal_from) {
      goal_.first = *goal_from;
      goal_.mass.assign(static_cast<std::size_t>(std::max(0LL, kernel.hi)), 0.0);
    }
    playing_.mass = {1.0};
  }

  // One session: every amount moves by every result; the series that cross a line end
  // there; the far tails are cut. Returns the work done (amounts times results).
  std::size_t step() {
    const std::vector<double>& from = playing_.mass;
    if (from.empty()) return 0;
    const std::size_t width = from.size();
    next_.assign(width + static_cast<std::size_t>(k_.hi - k_.lo), 0.0);
    // Block by block of the new distribution, so that the block stays in the nearest
    // cache while every result adds to it (a French table's run has hundreds of results);
    // a wide one spread over threads, each adding up its own blocks in the same order.
    const long long size = static_cast<long long>(next_.size());
    const long long blocks = (size + kBlock - 1) / kBlock;
    const std::size_t work = width * k_.shift.size();
    const long long threads = work >= kThreadWork ? std::min<long long>(threads_, blocks) : 1;
    if (threads <= 1) {
      add_blocks(0, blocks);
    } else {
      std::vector<std::thread> helpers;
      const long long share = (blocks + threads - 1) / threads;
      for (long long t = 1; t < threads; ++t)
        helpers.emplace_back([this, t, share, blocks] { add_blocks(t * share, std::min(blocks, (t + 1) * share)); });
      add_blocks(0, std::min(blocks, share));
      for (std::thread& h : helpers) h.join();
    }
    long long first = playing_.first + k_.lo;
    std::size_t lo = 0, hi = next_.size();  // the part still playing: [lo, hi)
    while (lo < hi && first + static_cast<long long>(lo) < ruin_below_) {
      if (next_[lo] != 0.0) ruined_.take(first + static_cast<long long>(lo), next_[lo]);
      ++lo;
    }
    if (goal_from_)
      while (hi > lo && first + static_cast<long long>(hi) - 1 >= *goal_from_) {
        --hi;
        if (next_[hi] != 0.0) goal_.take(first + static_cast<long long>(hi), next_[hi]);
      }
    double dropped = 0.0;
    while (lo < hi && dropped + next_[lo] <= kTailCut) dropped += next_[lo++];
    double dropped_high = 0.0;
    while (hi > lo && dropped_high + next_[hi - 1] <= kTailCut) dropped_high += next_[--hi];
    cut_off_ += dropped + dropped_high;
    playing_.first = first + static_cast<long long>(lo);
    playing_.mass.assign(next_.begin() + static_cast<std::ptrdiff_t>(lo),
                         next_.begin() + static_cast<std::ptrdiff_t>(hi));
    return width * k_.shift.size();
  }

  // next_ over the blocks [first_block, last_block) from playing_.
  void add_blocks(long long first_block, long long last_block) {
    const std::vector<double>& from = playing_.mass;
    const long long width = static_cast<long long>(from.size());
    const long long size = static_cast<long long>(next_.size());
    for (long long b = first_block; b < last_block; ++b) {
      const long long b0 = b * kBlock, b1 = std::min(size, b0 + kBlock);
      for (std::size_t j = 0; j < k_.shift.size(); ++j) {
        // next[i] gets p * from[i - offset] for the i of the block that from reaches.
        const long long offset = k_.shift[j] - k_.lo;
        const long long i0 = std::max(b0, offset), i1 = std::min(b1, offset + width);
        if (i0 >= i1) continue;
        double* to = next_.data() + i0;
        const double* in = from.data() + (i0 - offset);
        const double p = k_.p[j];
        for (long long i = 0; i < i1 - i0; ++i) to[i] += p * in[i];
      }
    }
  }

  const Window& playing() const { return playing_; }
  const Ended& ruined() const { return ruined_; }
  const Ended& goal() const { return goal_; }
  double cut_off() const { return cut_off_; }

  // The mass-weighted sum of the lattice indices of every series, ended or not.
  double index_sum() const {
    double sum = 0.0;
    add_indices(playing_.first, playing_.mass, sum);
    add_indices(ruined_.first, ruined_.mass, sum);
    add_indices(goal_.first, goal_.mass, sum);
    return sum;
  }

  // The lattice index at each level of `levels` (ascending) of the distribution over
  // every series, ended ones included, and the chance at or below it.
  std::vector<std::pair<long long, double>> quantiles(std::span<const double> levels) const {
    std::vector<std::pair<long long, double>> out(levels.size(), {0, 0.0});
    std::size_t next_level = 0;
    double seen = 0.0;
    long long last = 0;
    const auto walk = [&](long long first, const std::vector<double>& mass) {
      for (std::size_t i = 0; i < mass.size() && next_level < levels.size(); ++i) {
        if (mass[i] == 0.0) continue;
        seen += mass[i];
        last = first + static_cast<long long>(i);
        while (next_level < levels.size() && seen >= levels[next_level] - kLevelTolerance)
          out[next_level++] = {last, seen};
      }
    };
    walk(ruined_.first, ruined_.mass);
    walk(playing_.first, playing_.mass);
    walk(goal_.first, goal_.mass);
    for (; next_level < levels.size(); ++next_level) out[next_level] = {last, seen};  // cut off
    return out;
  }

 private:
  static void add_indices(long long first, const std::vector<double>& mass, double& sum) {
    for (std::size_t i = 0; i < mass.size(); ++i)
      if (mass[i] != 0.0) sum += mass[i] * static_cast<double>(first + static_cast<long long>(i));
  }

  const Kernel& k_;
  long long ruin_below_;
  std::optional<long long> goal_from_;
  long long threads_;
  Window playing_;
  Ended ruined_, goal_;
  std::vector<double> next_;
  double cut_off_ = 0.0;
};

}  // namespace

Series session_series(std::span<const ResultAtom> results, const SeriesSetting& setting) {
  if (setting.sessions < 1) throw std::invalid_argument("a series needs at least one session");
  if (setting.bankroll < setting.cover)
    throw std::invalid_argument("the bankroll cannot cover the max loss of one session");
  if (setting.goal && *setting.goal <= setting.bankroll)
    throw std::invalid_argument("the bankroll goal must be above the bankroll");
  double total = 0.0;
  long long unit = 0;
  for (const ResultAtom& r : results) {
    if (!(r.probability >= 0.0) || !std::isfinite(r.probability))
      throw std::invalid_argument("a result's chance must be a number from 0 to 1");
    total += r.probability;
    if (r.probability > 0.0) unit = std::gcd(unit, r.cents < 0 ? -r.cents : r.cents);
  }
  // The run's chances carry the error of its own solve, far below this.
  if (std::fabs(total - 1.0) > 1e-6)
    throw std::invalid_argument("the results' chances do not add up to 1");
  if (unit == 0) unit = 1;  // every result is nothing: the bankroll never moves

  // Scaled to add up to 1, so that no chance of the series comes out above 1 by the
  // run's own rounding.
  Kernel all, goals;
  double mean = 0.0, p_goal = 0.0;
  for (const ResultAtom& r : results) {
    if (r.probability <= 0.0) continue;
    const double p = r.probability / total;
    all.add(r.cents / unit, p);
    mean += p * static_cast<double>(r.cents);
    if (r.goal) {
      goals.add(r.cents / unit, p);
      p_goal += p;
    }
  }
  // Lattice index k is the bankroll start + k * unit.
  const long long start = setting.bankroll;
  const long long ruin_below = ceil_div(setting.cover - start, unit);
  std::optional<long long> goal_from;
  if (setting.goal) goal_from = ceil_div(*setting.goal - start, unit);

  Series out;
  out.unit = unit;
  out.result_mean = mean;
  const int threads = setting.threads > 0 ? setting.threads
                                           : static_cast<int>(std::min(8u, std::thread::hardware_concurrency()));
  Stepper series(all, ruin_below, goal_from, threads);
  std::optional<Stepper> goal_only;
  if (goal_from && !goals.shift.empty()) goal_only.emplace(goals, ruin_below, goal_from, threads);
  double all_goals = 1.0;
  const double levels[] = {0.05, 0.5, 0.95};
  double played = 0.0;  // sum over n of the chance of a session n + 1
  for (int n = 1; n <= setting.sessions; ++n) {
    if (setting.now_and_then) setting.now_and_then();
    played += series.playing().total();
    series.step();
    SeriesStep s;
    s.playing = series.playing().total();
    s.ruined = series.ruined().total;
    s.goal_reached = series.goal().total;
    const double mass = s.playing + s.ruined + s.goal_reached;
    s.mean = static_cast<double>(start) * mass + static_cast<double>(unit) * series.index_sum();
    const auto q = series.quantiles(levels);
    s.p5 = start + q[0].first * unit;
    s.p50 = start + q[1].first * unit;
    s.p95 = start + q[2].first * unit;
    s.at_p5 = q[0].second;
    s.at_p50 = q[1].second;
    s.at_p95 = q[2].second;
    if (!goal_from) {
      all_goals *= p_goal;  // nothing stops a winning series
    } else if (goal_only) {
      goal_only->step();
      all_goals = goal_only->playing().total();
    } else {
      all_goals = 0.0;
    }
    s.all_goals = all_goals;
    out.steps.push_back(s);
  }
  out.expected_played = played;

  // Played on past the last session, for the sessions until the series ends.
  double until_end = played;
  std::size_t stepped = static_cast<std::size_t>(setting.sessions), work = 0;
  while (series.playing().total() > kPlayingLeft && work < setting.extra_work) {
    if (setting.now_and_then && stepped % 64 == 0) setting.now_and_then();
    until_end += series.playing().total();
    work += series.step() + kStepOverhead;
    ++stepped;
  }
  out.stepped = stepped;
  out.cut_off = series.cut_off() + (goal_only ? goal_only->cut_off() : 0.0);
  const Window& left = series.playing();
  const double p_left = left.total();
  if (p_left <= 0.0) {
    out.until_end_low = out.until_end_high = until_end;
  } else if (mean < 0.0) {
    // Wald: a series still going at bankroll b ends on average after (b - E[where it
    // ends]) / -mean more sessions, and it ends within one result of a line.
    double at = 0.0;  // mass-weighted bankroll of the series left
    for (std::size_t i = 0; i < left.mass.size(); ++i)
      at += left.mass[i] * static_cast<double>(start + (left.first + static_cast<long long>(i)) * unit);
    const double lowest_end = static_cast<double>(start + (ruin_below + all.lo) * unit);
    const double highest_end = static_cast<double>(
        start + (goal_from ? *goal_from + all.hi - 1 : ruin_below - 1) * unit);
    const double low = std::max(p_left, (at - p_left * highest_end) / -mean);
    const double high = std::max(low, (at - p_left * lowest_end) / -mean);
    out.until_end_low = until_end + low;
    out.until_end_high = until_end + high;
  } else {
    out.until_end_low = until_end + p_left;
    out.until_end_high = std::numeric_limits<double>::infinity();
  }
  return out;
}

}  // namespace tidewell::analysis
