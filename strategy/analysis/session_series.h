// A series of sessions from a bankroll: each session is one run of a setting, its result
// is added to the bankroll, and the series stops when the bankroll can no longer cover a
// session's max loss (ruined), when it reaches the bankroll goal, or after the last
// session. Exact, from the distribution of a run's result: the bankroll's distribution
// stepped session by session, a chain over bankroll amounts.
//
// Amounts are whole cents. Every result is one, so the bankroll moves on the lattice of
// their greatest common divisor and its distribution is an array over that lattice.
//
// Pure C++.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace tidewell::analysis {

// One amount a run can end with: final balance minus starting balance, and its chance.
struct ResultAtom {
  long long cents = 0;
  double probability = 0.0;
  bool goal = false;  // the run ended at its goal line
};

// The most time a series may take, priced before it is stepped (series_work): past it
// the series is refused.
inline constexpr double kSeriesSecondsLimit = 10.0;

struct SeriesSetting {
  long long bankroll = 0;             // at the start
  long long cover = 0;                // a session needs at least this much: its max loss
  std::optional<long long> goal{};    // the series stops at or above it
  int sessions = 0;
  // After the last session the series goes on being stepped, figures aside, for the
  // sessions until it ends; at most this many bankroll amounts times results more.
  std::size_t extra_work = 100'000'000;
  // Called once a session with the sessions stepped so far (and now and then while
  // stepping on past the last); may throw to stop.
  std::function<void(std::size_t stepped)> now_and_then{};
  // Threads a wide session is spread over; 0: the processors, at most 8. Any number
  // gives the same figures to the last bit.
  int threads = 0;
  double seconds_limit = kSeriesSecondsLimit;
};

// The series after n sessions. Bankroll figures are over every series, a stopped one
// counting with the bankroll it stopped at.
struct SeriesStep {
  double playing = 0.0;       // still going: neither ruined nor at the goal
  double goal_reached = 0.0;
  double ruined = 0.0;
  double mean = 0.0;          // cents
  long long p5 = 0, p50 = 0, p95 = 0;  // cents
  // The chance of a bankroll at or below each of those: at least 5%, 50%, 95%, and more
  // where one amount holds a share of the series (a sample's share there is its check).
  double at_p5 = 0.0, at_p50 = 0.0, at_p95 = 0.0;
  double all_goals = 0.0;     // every session played ended at its goal line (n, or fewer
                              // when the series stopped at the bankroll goal)
};

struct Series {
  std::vector<SeriesStep> steps;  // after 1 .. sessions
  long long unit = 0;             // cents: the lattice the bankroll moves on
  double expected_played = 0.0;   // sessions played of the series, on average
  // The sessions until the series ends (ruin or the goal) when it is played on past the
  // last session, on average: exact where it ended while stepped, else bounded from the
  // sessions stepped by Wald's identity (the bankroll where it ends lies within one
  // result of the line). high is infinite when nothing says it ends.
  double until_end_low = 0.0, until_end_high = 0.0;
  std::size_t stepped = 0;        // sessions stepped in all
  double work = 0.0;              // amounts times results stepped in all
  double result_mean = 0.0;       // cents: a run's expected result
  // The chance dropped from the far tails while stepping (each step drops no more than
  // 1e-18 from each end): with the error of the results' chances times the sessions, a
  // bound on the error of every chance here.
  double cut_off = 0.0;
};

// The work of a series, known before it is stepped: an estimate on the safe side, since
// a bankroll's distribution spreads no wider than Bernstein's inequality lets its kept
// part (the tails cut at 1e-18) spread, nor past its lines.
struct SeriesWork {
  double work = 0.0;         // amounts times results, the stepping on past the last included
  double seconds = 0.0;      // that work at this machine's pace, over the threads it gets
  int sessions_within = 0;   // the most sessions whose series stays within the limit
};
SeriesWork series_work(std::span<const ResultAtom> results, const SeriesSetting& setting);

// A series whose time (series_work) is past its limit, refused before it is stepped.
class SeriesTooLong : public std::length_error {
 public:
  SeriesTooLong(const SeriesWork& work, double seconds_limit);
  SeriesWork work;
  double seconds_limit;
};

// Throws std::invalid_argument for results that are not a distribution, a bankroll that
// cannot cover one session, or a goal at or below the bankroll; SeriesTooLong past the
// work limit.
Series session_series(std::span<const ResultAtom> results, const SeriesSetting& setting);

}  // namespace tidewell::analysis
