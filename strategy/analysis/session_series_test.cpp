#include "analysis/session_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "analysis/exact.h"
#include "analysis/test_support.h"

namespace tidewell::analysis {
namespace {

using engine::DummyKind;
using rules::Watch;

// The results of a run of the default setting (100, goal 10, max loss 50), in cents.
std::vector<ResultAtom> default_results() {
  RunSetting s = fixtures::setting(Watch::red, 2, 100, 10, 50);
  s.dummy_every = 3;
  s.dummy_type = DummyKind::six_ds;
  const ExactFigures f = exact_figures(s, 100, {13, fixtures::default_chips, {}});
  std::vector<ResultAtom> out;
  for (const FinalBalance& fb : f.finals)
    out.push_back({std::llround((fb.balance - 100) * 100), fb.probability, fb.end == End::goal});
  return out;
}

// One unit up or down a session, as a flat bet's single spin on red.
const double kUp = 18.0 / 37, kDown = 19.0 / 37;
const std::vector<ResultAtom> kCoin = {{100, kUp, true}, {-100, kDown, false}};

double run_mean(const std::vector<ResultAtom>& results) {
  double m = 0.0;
  for (const ResultAtom& r : results) m += r.probability * static_cast<double>(r.cents);
  return m;
}

TEST(SessionSeries, ABankrollNothingCanRuinGrowsByTheRunsOwnFigures) {
  // 100,000 of the default setting: 200 sessions lose at most 10,000.
  const std::vector<ResultAtom> results = default_results();
  // The series takes the results' chances as they add up to 1 (the solve's rounding
  // aside): so does p.
  double p = 0.0, total = 0.0;
  for (const ResultAtom& r : results) {
    p += r.goal ? r.probability : 0.0;
    total += r.probability;
  }
  p /= total;
  const Series s = session_series(results, {.bankroll = 10'000'000, .cover = 5000, .sessions = 200});
  ASSERT_EQ(s.steps.size(), 200u);
  for (int n = 1; n <= 200; ++n) {
    const SeriesStep& step = s.steps[n - 1];
    EXPECT_NEAR(step.all_goals, std::pow(p, n), 1e-12 * std::pow(p, n)) << n;
    EXPECT_NEAR(step.mean, 10'000'000 + n * run_mean(results), 1e-5) << n;
    EXPECT_EQ(step.ruined, 0.0);
    EXPECT_NEAR(step.playing, 1.0, 1e-12);
  }
  EXPECT_NEAR(s.expected_played, 200.0, 1e-9);
  EXPECT_LT(s.cut_off, 1e-15);
}

TEST(SessionSeries, OneSessionIsTheRunItself) {
  // A bankroll of exactly one max loss: any loss ruins it.
  const std::vector<ResultAtom> results = default_results();
  double p_goal = 0.0;
  for (const ResultAtom& r : results) p_goal += r.goal ? r.probability : 0.0;
  const Series s = session_series(results, {.bankroll = 5000, .cover = 5000, .sessions = 1});
  const SeriesStep& one = s.steps.at(0);
  EXPECT_NEAR(one.ruined, 1 - p_goal, 1e-12);
  EXPECT_NEAR(one.playing, p_goal, 1e-12);
  EXPECT_NEAR(one.all_goals, p_goal, 1e-12);
  EXPECT_NEAR(one.mean, 5000 + run_mean(results), 1e-9);
  // The run loses its max loss with about 20% and ends at 110.00 with 34%: the 5th
  // percentile is the loss, the median the goal itself, the 95th above it.
  EXPECT_EQ(one.p5, 0);
  EXPECT_EQ(one.p50, 5000 + 1000);
  EXPECT_GT(one.p95, one.p50);
}

// The bankroll's quantiles after n coin sessions are those of the binomial count of
// winning sessions, when nothing can stop the series.
TEST(SessionSeries, QuantilesAreTheBinomialOnes) {
  const Series s = session_series(kCoin, {.bankroll = 1'000'000, .cover = 100, .sessions = 60});
  for (const int n : {1, 2, 7, 30, 60}) {
    double below = 0.0;  // P(wins <= w)
    std::vector<long long> at;
    std::vector<double> cdf;  // P(bankroll <= each of them)
    std::size_t level = 0;
    const double levels[] = {0.05, 0.5, 0.95};
    for (int w = 0; w <= n && level < 3; ++w) {
      below += std::exp(std::lgamma(n + 1.0) - std::lgamma(w + 1.0) - std::lgamma(n - w + 1.0) +
                        w * std::log(kUp) + (n - w) * std::log(kDown));
      while (level < 3 && below >= levels[level] - 1e-12) {
        at.push_back(1'000'000 + 100 * (2 * w - n));
        cdf.push_back(below);
        ++level;
      }
    }
    const SeriesStep& step = s.steps[n - 1];
    EXPECT_EQ(step.p5, at[0]) << n;
    EXPECT_EQ(step.p50, at[1]) << n;
    EXPECT_EQ(step.p95, at[2]) << n;
    EXPECT_NEAR(step.at_p50, cdf[1], 1e-12) << n;
    EXPECT_NEAR(step.at_p95, cdf[2], 1e-12) << n;
  }
}

TEST(SessionSeries, TheGamblersRuinBetweenTwoLines) {
  // From 5 units, ruined below 1 (at 0), stopping at 10: the textbook chance of the goal
  // and the textbook duration, reached by stepping on past the 20 sessions asked for.
  const double r = kDown / kUp;
  const double up = (1 - std::pow(r, 5)) / (1 - std::pow(r, 10));
  const double duration = 5 / (kDown - kUp) - 10 / (kDown - kUp) * up;
  const Series s = session_series(kCoin, {.bankroll = 500, .cover = 100, .goal = 1000, .sessions = 20});
  EXPECT_NEAR(s.until_end_low, duration, 1e-9);
  EXPECT_NEAR(s.until_end_high, duration, 1e-9);
  const SeriesStep& last = s.steps.back();
  EXPECT_NEAR(last.playing + last.ruined + last.goal_reached, 1.0, 1e-12);
  EXPECT_LT(last.goal_reached, up);
  // Five wins in a row reach the goal, where the series stops having won every session it
  // played: it counts as all won from then on.
  EXPECT_NEAR(s.steps[3].all_goals, std::pow(kUp, 4), 1e-15);
  EXPECT_NEAR(s.steps[4].all_goals, std::pow(kUp, 5), 1e-15);
  EXPECT_NEAR(s.steps.back().all_goals, std::pow(kUp, 5), 1e-15);
  // The same series played long enough has ended for nearly all.
  const Series long_run = session_series(kCoin, {.bankroll = 500, .cover = 100, .goal = 1000, .sessions = 3000});
  EXPECT_NEAR(long_run.steps.back().goal_reached, up, 1e-12);
  EXPECT_NEAR(long_run.expected_played, duration, 1e-9);
}

TEST(SessionSeries, WaldsIdentityGivesTheTimeToRuinWithoutSteppingOn) {
  // Ruin lands exactly on 0, so the bounds meet: 5 units lost at 1/37 a session.
  const Series s = session_series(kCoin, {.bankroll = 500, .cover = 100, .sessions = 3, .extra_work = 0});
  EXPECT_EQ(s.stepped, 3u);
  EXPECT_NEAR(s.until_end_low, 5 / (kDown - kUp), 1e-9);
  EXPECT_NEAR(s.until_end_high, 5 / (kDown - kUp), 1e-9);
  // The default run ends its ruin anywhere up to 50 below the line: bounds, and
  // stepping on past the sessions narrows them inside the first ones.
  const std::vector<ResultAtom> results = default_results();
  const Series bounded = session_series(results, {.bankroll = 20'000, .cover = 5000, .sessions = 5, .extra_work = 0});
  const Series stepped = session_series(results, {.bankroll = 20'000, .cover = 5000, .sessions = 5});
  EXPECT_GT(stepped.stepped, 100u);
  EXPECT_LT(stepped.until_end_high - stepped.until_end_low, (bounded.until_end_high - bounded.until_end_low) / 10);
  EXPECT_LE(bounded.until_end_low, stepped.until_end_low);
  EXPECT_GE(bounded.until_end_high, stepped.until_end_high);
  // A bankroll goal far above: reached from 5 units with 0.14% (the textbook chance), so
  // the sessions until either line stay near those until ruin. Without a bound on that
  // chance they could only be said to lie between 1 and 185.
  const double r = kDown / kUp;
  const double up = (1 - std::pow(r, 5)) / (1 - std::pow(r, 100));
  const double duration = 5 / (kDown - kUp) - 100 / (kDown - kUp) * up;
  const Series far = session_series(kCoin, {.bankroll = 500, .cover = 100, .goal = 10'000, .sessions = 3, .extra_work = 0});
  EXPECT_LE(far.until_end_low, duration);
  EXPECT_GE(far.until_end_high, duration);
  EXPECT_LT(far.until_end_high - far.until_end_low, 25.0);
}

TEST(SessionSeries, ASeriesThatCannotEndSaysSo) {
  const std::vector<ResultAtom> nothing = {{0, 1.0, false}};
  const Series s = session_series(nothing, {.bankroll = 500, .cover = 100, .sessions = 4});
  EXPECT_EQ(s.steps.back().playing, 1.0);
  EXPECT_EQ(s.steps.back().p50, 500);
  EXPECT_EQ(s.until_end_high, std::numeric_limits<double>::infinity());
}

TEST(SessionSeries, AnyNumberOfThreadsGivesTheSameFigures) {
  // Many results, so that the later sessions are wide enough to be spread.
  std::vector<ResultAtom> many;
  double total = 0.0;
  for (int k = -200; k <= 200; ++k) total += 1.0 + (k * k) % 7;
  for (int k = -200; k <= 200; ++k) many.push_back({5 * k - 3, (1.0 + (k * k) % 7) / total, k > 0});
  SeriesSetting setting{.bankroll = 100'000'000, .cover = 1000, .goal = 100'400'000, .sessions = 40};
  const auto with = [&](int threads) {
    setting.threads = threads;
    return session_series(many, setting);
  };
  const Series one = with(1), four = with(4);
  for (std::size_t n = 0; n < one.steps.size(); ++n) {
    EXPECT_EQ(one.steps[n].mean, four.steps[n].mean);
    EXPECT_EQ(one.steps[n].p95, four.steps[n].p95);
    EXPECT_EQ(one.steps[n].goal_reached, four.steps[n].goal_reached);
  }
  EXPECT_EQ(one.until_end_low, four.until_end_low);
}

TEST(SessionSeries, EverySessionWonStaysExactFarBelowTheTailCut) {
  // With a bankroll goal far off, the share of series that won every session is stepped
  // beside them: at 0.8^300 = 1e-29 it was cut to nothing, as if the goal came first.
  const std::vector<ResultAtom> results = default_results();
  double p = 0.0;
  for (const ResultAtom& r : results) p += r.goal ? r.probability : 0.0;
  const Series s = session_series(results, {.bankroll = 10'000, .cover = 5000, .goal = 10'000'000'000, .sessions = 300});
  for (int n : {10, 100, 300}) EXPECT_NEAR(s.steps[n - 1].all_goals / std::pow(p, n), 1.0, 1e-9) << n;
}

// The price of a series, known before it is stepped, is never below its real work, nor
// so far above it that a series well within the limit is refused.
TEST(SessionSeries, TheWorkIsPricedOnTheSafeSide) {
  struct Case {
    const char* name;
    std::vector<ResultAtom> results;
    SeriesSetting setting;
  } const cases[] = {
      {"ruin far off", default_results(), {.bankroll = 10'000'000, .cover = 5000, .sessions = 1000}},
      {"ruin near", default_results(), {.bankroll = 100'000, .cover = 5000, .sessions = 1000}},
      {"between two lines", default_results(), {.bankroll = 50'000, .cover = 5000, .goal = 70'000, .sessions = 1000}},
      {"bankroll goal far off", default_results(), {.bankroll = 10'000, .cover = 5000, .goal = 100'000'000, .sessions = 500}},
      {"coin", kCoin, {.bankroll = 1'000'000, .cover = 100, .sessions = 5000}},
      {"ruined early, many sessions", default_results(), {.bankroll = 20'000, .cover = 5000, .sessions = 50'000}},
  };
  for (const Case& c : cases) {
    const SeriesWork priced = series_work(c.results, c.setting);
    const Series s = session_series(c.results, c.setting);
    EXPECT_GE(priced.work, s.work) << c.name;
    EXPECT_LT(priced.work, 4 * s.work + 2 * static_cast<double>(c.setting.extra_work)) << c.name;
    EXPECT_EQ(priced.sessions_within, c.setting.sessions) << c.name;
  }
}

TEST(SessionSeries, ASeriesPastItsLimitIsRefusedBeforeItIsStepped) {
  const std::vector<ResultAtom> results = default_results();
  int looked = 0;
  SeriesSetting long_one{.bankroll = 10'000'000, .cover = 5000, .sessions = 1000, .now_and_then = [&](std::size_t) { ++looked; }};
  long_one.seconds_limit = series_work(results, long_one).seconds / 2;
  try {
    session_series(results, long_one);
    ADD_FAILURE() << "not refused";
  } catch (const SeriesTooLong& e) {
    EXPECT_EQ(looked, 0);  // nothing stepped
    EXPECT_GT(e.work.seconds, e.seconds_limit);
    // The sessions it says would be answered are.
    ASSERT_GT(e.work.sessions_within, 0);
    ASSERT_LT(e.work.sessions_within, 1000);
    SeriesSetting shorter = long_one;
    shorter.sessions = e.work.sessions_within;
    EXPECT_EQ(session_series(results, shorter).steps.size(), static_cast<std::size_t>(e.work.sessions_within));
    shorter.sessions += 1;
    EXPECT_THROW(session_series(results, shorter), SeriesTooLong);
  }
}

TEST(SessionSeries, RefusesWhatIsNoSeries) {
  const std::vector<ResultAtom> short_of_one = {{100, 0.5, true}, {-100, 0.4, false}};
  // name, results, setting
  struct Case {
    const char* name;
    std::vector<ResultAtom> results;
    SeriesSetting setting;
  } const cases[] = {
      {"bankroll below one max loss", kCoin, {.bankroll = 99, .cover = 100, .sessions = 1}},
      {"goal at the bankroll", kCoin, {.bankroll = 500, .cover = 100, .goal = 500, .sessions = 1}},
      {"no session", kCoin, {.bankroll = 500, .cover = 100, .sessions = 0}},
      {"chances short of 1", short_of_one, {.bankroll = 500, .cover = 100, .sessions = 1}},
      {"a negative chance", {{100, 1.5, true}, {-100, -0.5, false}}, {.bankroll = 500, .cover = 100, .sessions = 1}},
  };
  for (const Case& c : cases) EXPECT_THROW(session_series(c.results, c.setting), std::invalid_argument) << c.name;
  // Ctrl-C reaches a long series.
  SeriesSetting stopped{.bankroll = 500, .cover = 100, .sessions = 10};
  stopped.now_and_then = [](std::size_t) { throw std::runtime_error("interrupted"); };
  EXPECT_THROW(session_series(kCoin, stopped), std::runtime_error);
}

}  // namespace
}  // namespace tidewell::analysis
