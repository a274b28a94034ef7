#include "analysis/session_series.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "analysis/crew.h"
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
// Amounts of the new distribution worked out together (16 KiB), and results added to
// them in one pass.
constexpr long long kBlock = 2048;
constexpr std::size_t kTogether = 4;
// A session of at least this many amounts times results is spread over threads: below
// it, waking them costs more than they save.
constexpr std::size_t kThreadWork = 4'000'000;
// The price of a series, on the slow side of what this machine measures: one amount moved
// by one result on one thread (0.07 to 0.17 ns, four results a pass), and one amount of the new array through
// the passes of a session that are not shared out (in cache 0.4 ns, a wide array 3.3 ns).
// Threads speed the moves up by about half their number, measured (5.7 times on 8 of our
// 15 cores under load, 4 on a narrow series).
constexpr double kSecondsPerWork = 0.17e-9;
constexpr double kSecondsPerAmount = 3.5e-9;
constexpr double kThreadsSpeedUp = 0.45;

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
  double sum = 0.0;      // of mass, as of the last recount
  double indices = 0.0;  // of mass[i] * i, as of the last recount

  double total() const { return sum; }

  // The sums, in four lanes so that each add need not wait for the one before: the
  // window is walked once a session, and a single chain of adds was most of its time.
  void recount() {
    double s[4] = {0, 0, 0, 0}, x[4] = {0, 0, 0, 0};
    const std::size_t n = mass.size(), whole = n - n % 4;
    for (std::size_t i = 0; i < whole; i += 4)
      for (std::size_t k = 0; k < 4; ++k) {
        s[k] += mass[i + k];
        x[k] += mass[i + k] * static_cast<double>(i + k);
      }
    for (std::size_t i = whole; i < n; ++i) {
      s[i % 4] += mass[i];
      x[i % 4] += mass[i] * static_cast<double>(i);
    }
    sum = (s[0] + s[1]) + (s[2] + s[3]);
    indices = (x[0] + x[1]) + (x[2] + x[3]);
  }
};

// The sum of mass[from, to), in four lanes.
double lane_sum(const std::vector<double>& mass, std::size_t from, std::size_t to) {
  double s[4] = {0, 0, 0, 0};
  std::size_t i = from;
  for (; i + 4 <= to; i += 4)
    for (std::size_t k = 0; k < 4; ++k) s[k] += mass[i + k];
  for (; i < to; ++i) s[0] += mass[i];
  return (s[0] + s[1]) + (s[2] + s[3]);
}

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
  // `relative_cut`: the tails cut at kTailCut of the mass still playing, not of all: for a
  // share of the series that itself falls far below the cut (every session won).
  Stepper(const Kernel& kernel, long long ruin_below, std::optional<long long> goal_from, int threads,
          bool relative_cut = false)
      : k_(kernel), ruin_below_(ruin_below), goal_from_(goal_from), threads_(std::max(threads, 1)),
        relative_cut_(relative_cut) {
    // A series ends within one session's result of where it was still playing.
    ruined_.first = ruin_below + kernel.lo;
    ruined_.mass.assign(static_cast<std::size_t>(std::max(0LL, -kernel.lo)), 0.0);
    if (goal_from) {
      goal_.first = *goal_from;
      goal_.mass.assign(static_cast<std::size_t>(std::max(0LL, kernel.hi)), 0.0);
    }
    playing_.mass = {1.0};
    playing_.recount();
  }

  // One session: every amount moves by every result; the series that cross a line end
  // there; the far tails are cut. Returns the work done (amounts times results).
  std::size_t step() {
    const std::vector<double>& from = playing_.mass;
    if (from.empty()) return 0;
    const std::size_t width = from.size();
    const std::size_t size_next = width + static_cast<std::size_t>(k_.hi - k_.lo);
    // The arrays grow by a little every session: room to spare, so that they are not
    // allocated (and their pages faulted in) afresh each time.
    if (next_.capacity() < size_next) next_.reserve(2 * size_next);
    if (playing_.mass.capacity() < size_next) playing_.mass.reserve(2 * size_next);
    next_.assign(size_next, 0.0);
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
      if (!crew_) crew_.emplace(static_cast<int>(threads_));
      const long long share = (blocks + crew_->members() - 1) / crew_->members();
      crew_->run([this, share, blocks](int t) {
        add_blocks(std::min(blocks, t * share), std::min(blocks, (t + 1) * share));
      });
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
    const double cut = relative_cut_ ? kTailCut * playing_.sum : kTailCut;
    double dropped = 0.0;
    while (lo < hi && dropped + next_[lo] <= cut) dropped += next_[lo++];
    double dropped_high = 0.0;
    while (hi > lo && dropped_high + next_[hi - 1] <= cut) dropped_high += next_[--hi];
    cut_off_ += dropped + dropped_high;
    playing_.first = first + static_cast<long long>(lo);
    playing_.mass.assign(next_.begin() + static_cast<std::ptrdiff_t>(lo),
                         next_.begin() + static_cast<std::ptrdiff_t>(hi));
    playing_.recount();
    return width * k_.shift.size();
  }

  // next_ over the blocks [first_block, last_block) from playing_.
  void add_blocks(long long first_block, long long last_block) {
    const std::vector<double>& from = playing_.mass;
    const long long width = static_cast<long long>(from.size());
    const long long size = static_cast<long long>(next_.size());
    const std::size_t results = k_.shift.size();
    for (long long b = first_block; b < last_block; ++b) {
      const long long b0 = b * kBlock, b1 = std::min(size, b0 + kBlock);
      // Four results at a time: each amount of the block takes their moves in the
      // results' order, as one at a time would add them (the same sums to the last
      // bit), with a quarter of the loads and stores of the block.
      for (std::size_t j = 0; j < results; j += kTogether) {
        const std::size_t group = std::min(kTogether, results - j);
        long long lo[kTogether], hi[kTogether];
        long long cuts[2 * kTogether];
        std::size_t n_cuts = 0;
        for (std::size_t k = 0; k < group; ++k) {
          // next[i] gets p * from[i - offset] for the i of the block that from reaches.
          const long long offset = k_.shift[j + k] - k_.lo;
          lo[k] = std::max(b0, offset);
          hi[k] = std::min(b1, offset + width);
          if (lo[k] < hi[k]) {
            cuts[n_cuts++] = lo[k];
            cuts[n_cuts++] = hi[k];
          }
        }
        // A handful: sorted in place.
        for (std::size_t c = 1; c < n_cuts; ++c)
          for (std::size_t d = c; d > 0 && cuts[d] < cuts[d - 1]; --d) std::swap(cuts[d], cuts[d - 1]);
        for (std::size_t c = 0; c + 1 < n_cuts; ++c) {
          const long long i0 = cuts[c], i1 = cuts[c + 1];
          if (i0 >= i1) continue;
          const double* in[kTogether];
          double p[kTogether];
          std::size_t active = 0;
          for (std::size_t k = 0; k < group; ++k)
            if (lo[k] <= i0 && i1 <= hi[k]) {
              in[active] = from.data() + (i0 - (k_.shift[j + k] - k_.lo));
              p[active++] = k_.p[j + k];
            }
          add_moves(next_.data() + i0, i1 - i0, in, p, active);
        }
      }
    }
  }

  // to[i] += p[0] * in[0][i], then p[1] * in[1][i], ... for the `active` moves given.
  static void add_moves(double* to, long long n, const double* const* in, const double* p, std::size_t active) {
    switch (active) {
      case 4:
        for (long long i = 0; i < n; ++i) to[i] = (((to[i] + p[0] * in[0][i]) + p[1] * in[1][i]) + p[2] * in[2][i]) + p[3] * in[3][i];
        break;
      case 3:
        for (long long i = 0; i < n; ++i) to[i] = ((to[i] + p[0] * in[0][i]) + p[1] * in[1][i]) + p[2] * in[2][i];
        break;
      case 2:
        for (long long i = 0; i < n; ++i) to[i] = (to[i] + p[0] * in[0][i]) + p[1] * in[1][i];
        break;
      case 1:
        for (long long i = 0; i < n; ++i) to[i] += p[0] * in[0][i];
        break;
      default:
        break;
    }
  }

  const Window& playing() const { return playing_; }
  const Ended& ruined() const { return ruined_; }
  const Ended& goal() const { return goal_; }
  double cut_off() const { return cut_off_; }

  // The mass-weighted sum of the lattice indices of every series, ended or not.
  double index_sum() const {
    double sum = static_cast<double>(playing_.first) * playing_.sum + playing_.indices;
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
    const auto walk = [&](long long first, const std::vector<double>& mass, std::size_t from,
                          std::size_t to) {
      for (std::size_t i = from; i < to && next_level < levels.size(); ++i) {
        if (mass[i] == 0.0) continue;
        seen += mass[i];
        last = first + static_cast<long long>(i);
        while (next_level < levels.size() && seen >= levels[next_level] - kLevelTolerance)
          out[next_level++] = {last, seen};
      }
    };
    walk(ruined_.first, ruined_.mass, 0, ruined_.mass.size());
    // The wide window a block at a time: one that no level falls in is passed by its sum.
    const std::vector<double>& wide = playing_.mass;
    for (std::size_t b = 0; b < wide.size() && next_level < levels.size(); b += kBlock) {
      const std::size_t e = std::min(wide.size(), b + static_cast<std::size_t>(kBlock));
      const double block = lane_sum(wide, b, e);
      if (seen + block < levels[next_level] - kLevelTolerance) {
        seen += block;
        for (std::size_t i = e; i > b; --i)
          if (wide[i - 1] != 0.0) {
            last = playing_.first + static_cast<long long>(i - 1);
            break;
          }
      } else {
        walk(playing_.first, wide, b, e);
      }
    }
    walk(goal_.first, goal_.mass, 0, goal_.mass.size());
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
  bool relative_cut_;
  Window playing_;
  Ended ruined_, goal_;
  std::vector<double> next_;
  double cut_off_ = 0.0;
  // Kept for the whole series and woken each wide session: starting threads afresh
  // every session cost more than the share of the work they took. Started at the first
  // session wide enough to share.
  std::optional<Crew> crew_;
};

// The results as the series steps them: moves on the lattice of their greatest common
// divisor, and the lines as lattice indices (index k is the bankroll start + k * unit).
struct Lattice {
  long long unit = 1;
  Kernel all, goals;            // every result; those that end at the run's goal line
  double mean = 0.0, variance = 0.0, p_goal = 0.0;  // cents
  double goal_mean = 0.0, goal_variance = 0.0;      // of the results at the goal line
  long long start = 0, ruin_below = 0;
  std::optional<long long> goal_from;
};

Lattice lattice_of(std::span<const ResultAtom> results, const SeriesSetting& setting) {
  if (setting.sessions < 1) throw std::invalid_argument("a series needs at least one session");
  if (setting.bankroll < setting.cover)
    throw std::invalid_argument("the bankroll cannot cover the max loss of one session");
  if (setting.goal && *setting.goal <= setting.bankroll)
    throw std::invalid_argument("the bankroll goal must be above the bankroll");
  double total = 0.0;
  Lattice l;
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
  l.unit = unit == 0 ? 1 : unit;  // every result is nothing: the bankroll never moves

  // Scaled to add up to 1, so that no chance of the series comes out above 1 by the
  // run's own rounding.
  double square = 0.0;
  for (const ResultAtom& r : results) {
    if (r.probability <= 0.0) continue;
    const double p = r.probability / total;
    l.all.add(r.cents / l.unit, p);
    l.mean += p * static_cast<double>(r.cents);
    square += p * static_cast<double>(r.cents) * static_cast<double>(r.cents);
    if (r.goal) {
      l.goals.add(r.cents / l.unit, p);
      l.p_goal += p;
    }
  }
  l.variance = std::max(0.0, square - l.mean * l.mean);
  if (l.p_goal > 0.0) {  // of a result, given it is one at the goal line
    double goal_square = 0.0;
    for (std::size_t j = 0; j < l.goals.shift.size(); ++j) {
      const double cents = static_cast<double>(l.goals.shift[j] * l.unit), p = l.goals.p[j] / l.p_goal;
      l.goal_mean += p * cents;
      goal_square += p * cents * cents;
    }
    l.goal_variance = std::max(0.0, goal_square - l.goal_mean * l.goal_mean);
  }
  l.start = setting.bankroll;
  l.ruin_below = ceil_div(setting.cover - l.start, l.unit);
  if (setting.goal) l.goal_from = ceil_div(*setting.goal - l.start, l.unit);
  return l;
}

// How far a sum of n results strays from n times their mean with a chance above the
// tail cut, at most, by Bernstein's inequality: results at most `reach` from the mean.
double bernstein_reach(double n, double variance, double reach) {
  const double log_cut = -std::log(kTailCut) / 3;  // L / 3, L the cut's log
  const double linear = log_cut * reach;
  return linear + std::sqrt(linear * linear + 6 * log_cut * n * variance);
}

// The work of a step of width `width` (amounts before it): every amount moved by every
// result.
double step_work(double width, double results) { return width * results; }

int threads_of(const SeriesSetting& setting) {
  return setting.threads > 0 ? setting.threads : std::clamp(threads(), 1, 8);
}

SeriesWork work_of(const Lattice& l, const SeriesSetting& setting) {
  const double unit = static_cast<double>(l.unit);
  const double ruin = static_cast<double>(l.ruin_below);
  const double goal = l.goal_from ? static_cast<double>(*l.goal_from) - 1 : std::numeric_limits<double>::infinity();
  const double speed_up = std::max(1.0, kThreadsSpeedUp * threads_of(setting));
  // A step's time from `width` amounts, its moves shared out as Stepper::step shares them.
  const auto seconds = [&](double width, const Kernel& k) {
    const double work = step_work(width, static_cast<double>(k.shift.size()));
    return work * kSecondsPerWork / (work >= static_cast<double>(kThreadWork) ? speed_up : 1.0) +
           (width + static_cast<double>(k.hi - k.lo)) * kSecondsPerAmount;
  };
  // The amounts a stepper keeps after n sessions of kernel `k` (its results' mean and
  // variance in cents), at most: within reach of every result and of Bernstein's bound
  // (a lattice step either side for rounding), and between the lines.
  const auto kept = [&](double n, const Kernel& k, double mean, double variance) {
    const double lo = static_cast<double>(k.lo), hi = static_cast<double>(k.hi);
    const double low = std::max(n * lo, std::floor((n * mean - bernstein_reach(n, variance, mean - lo * unit)) / unit) - 1);
    const double high = std::min(n * hi, std::ceil((n * mean + bernstein_reach(n, variance, hi * unit - mean)) / unit) + 1);
    return std::max(0.0, std::min(high, goal) - std::max(low, ruin) + 1);
  };
  // The share of every session won is stepped beside the series when it has a bankroll
  // goal; its tails are cut relative to itself, so it keeps what its own law spreads to.
  const bool goal_only = l.goal_from && !l.goals.shift.empty();
  const auto moves = [&](double width, double won_width) {
    return step_work(width, static_cast<double>(l.all.shift.size())) +
           (goal_only ? step_work(won_width, static_cast<double>(l.goals.shift.size())) : 0.0);
  };
  const auto time = [&](double width, double won_width) {
    return seconds(width, l.all) + (goal_only ? seconds(won_width, l.goals) : 0.0);
  };
  // Stepped on past the last session: the moves bounded by their own allowance, and with
  // them the amounts they are the moves of.
  const double extra = static_cast<double>(setting.extra_work) *
                       (kSecondsPerWork + kSecondsPerAmount / static_cast<double>(l.all.shift.size()));
  SeriesWork out;
  double width = 1.0, won_width = 1.0;  // amounts still playing, at most, before session n
  for (int n = 1; n <= setting.sessions; ++n) {
    out.work += moves(width, won_width);
    out.seconds += time(width, won_width);
    width = kept(n, l.all, l.mean, l.variance);
    won_width = kept(n, l.goals, l.goal_mean, l.goal_variance);
    if (out.seconds + extra + seconds(width, l.all) <= setting.seconds_limit) out.sessions_within = n;
  }
  out.work += static_cast<double>(setting.extra_work) + step_work(width, static_cast<double>(l.all.shift.size()));
  out.seconds += extra + seconds(width, l.all);
  return out;
}

// Lundberg's exponent of results of a negative mean: the theta > 0 with E[e^(theta X)]
// = 1 (X in cents), taken from below so that e^(-theta d) stays a bound on the chance of
// ever rising d. Infinite when no result gains.
double lundberg_exponent(const Kernel& k, long long unit) {
  double most = 0.0;
  for (long long s : k.shift) most = std::max(most, static_cast<double>(std::llabs(s * unit)));
  if (k.hi <= 0 || most == 0.0) return std::numeric_limits<double>::infinity();
  const auto excess = [&](double theta) {
    double sum = 0.0;
    for (std::size_t j = 0; j < k.shift.size(); ++j)
      sum += k.p[j] * std::exp(theta * static_cast<double>(k.shift[j] * unit));
    return sum - 1.0;
  };
  double low = 0.0, high = 1.0 / most;
  while (excess(high) <= 0.0 && high * most < 700.0) {
    low = high;
    high *= 2.0;
  }
  for (int i = 0; i < 200 && high - low > 1e-15 * high; ++i) {
    const double middle = 0.5 * (low + high);
    (excess(middle) <= 0.0 ? low : high) = middle;
  }
  return low;
}

}  // namespace

SeriesTooLong::SeriesTooLong(const SeriesWork& w, double limit)
    : std::length_error("the series is too long for an exact answer"), work(w), seconds_limit(limit) {}

SeriesWork series_work(std::span<const ResultAtom> results, const SeriesSetting& setting) {
  return work_of(lattice_of(results, setting), setting);
}

Series session_series(std::span<const ResultAtom> results, const SeriesSetting& setting) {
  const Lattice lattice = lattice_of(results, setting);
  const SeriesWork priced = work_of(lattice, setting);
  if (priced.seconds > setting.seconds_limit) throw SeriesTooLong(priced, setting.seconds_limit);
  const Kernel& all = lattice.all;
  const Kernel& goals = lattice.goals;
  const long long unit = lattice.unit, start = lattice.start, ruin_below = lattice.ruin_below;
  const std::optional<long long>& goal_from = lattice.goal_from;
  const double mean = lattice.mean, p_goal = lattice.p_goal;

  Series out;
  out.unit = unit;
  out.result_mean = mean;
  const int threads = threads_of(setting);
  Stepper series(all, ruin_below, goal_from, threads);
  std::optional<Stepper> goal_only;
  if (goal_from && !goals.shift.empty()) goal_only.emplace(goals, ruin_below, goal_from, threads, true);
  double all_goals = 1.0;
  const double levels[] = {0.05, 0.5, 0.95};
  double played = 0.0;  // sum over n of the chance of a session n + 1
  for (int n = 1; n <= setting.sessions; ++n) {
    if (setting.now_and_then) setting.now_and_then(static_cast<std::size_t>(n - 1));
    played += series.playing().total();
    out.work += static_cast<double>(series.step());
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
      out.work += static_cast<double>(goal_only->step());
      // A series that won every session it played counts, also one that stopped at the
      // bankroll goal before the n-th.
      all_goals = goal_only->playing().total() + goal_only->goal().total;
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
    if (setting.now_and_then && stepped % 64 == 0) setting.now_and_then(stepped);
    until_end += series.playing().total();
    const std::size_t step = series.step();
    out.work += static_cast<double>(step);
    work += step + kStepOverhead;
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
    // ends]) / -mean more sessions, and it ends within one result of a line. A bankroll
    // goal is reached from b with a chance of at most e^(-theta (goal - b)) (Lundberg):
    // a series far below its goal ends at ruin, nearly always.
    const double lowest_end = static_cast<double>(start + (ruin_below + all.lo) * unit);
    const double ruin_top = static_cast<double>(start + (ruin_below - 1) * unit);
    const double highest_end = static_cast<double>(
        start + (goal_from ? *goal_from + all.hi - 1 : ruin_below - 1) * unit);
    const double theta = goal_from ? lundberg_exponent(all, unit) : 0.0;
    double at = 0.0;       // mass-weighted bankroll of the series left
    double ends_at = 0.0;  // mass-weighted highest bankroll they can end at, on average
    for (std::size_t i = 0; i < left.mass.size(); ++i) {
      const double b = static_cast<double>(start + (left.first + static_cast<long long>(i)) * unit);
      at += left.mass[i] * b;
      const double to_goal = goal_from ? static_cast<double>(start + *goal_from * unit) - b : 0.0;
      const double reach = goal_from ? std::min(1.0, std::exp(-theta * to_goal)) : 0.0;
      ends_at += left.mass[i] * (ruin_top + reach * (highest_end - ruin_top));
    }
    const double low = std::max(p_left, (at - ends_at) / -mean);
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
