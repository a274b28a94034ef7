#include "analysis/exact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>

#include "analysis/crew.h"
#include "analysis/replay.h"
#include "analysis/size.h"
#include "analysis/test_support.h"

namespace tidewell::analysis {
namespace {

using engine::DummyKind;
using engine::Line;
using fixtures::default_chips;
using fixtures::setting;
using rules::Watch;

TableModel table(int board = 13) { return {board, default_chips, {}}; }

RunSetting defaults() {
  RunSetting s = setting(Watch::red, 2, 100, 10, 50);
  s.dummy_every = 3;
  s.dummy_type = DummyKind::six_ds;
  return s;
}

TEST(ExactFigures, ATwoStakeRunSolvedByHand) {
  // Balance 3, goal line 4, loss line 0: a stake of 1, then (after a loss) 3 cut to the
  // room of 2. The run reaches the goal on the first red, or on a red after a loss.
  const RunSetting s = setting(Watch::red, 0, 3, 1, 3);
  const ExactFigures f = exact_figures(s, 3, table());
  const double win = 18.0 / 37, lose = 19.0 / 37;
  EXPECT_NEAR(f.p_goal, win + lose * win, 1e-15);
  EXPECT_NEAR(f.spins, 1 + lose, 1e-15);
  EXPECT_NEAR(f.real_wagered, 1 + lose * 2, 1e-15);
  EXPECT_NEAR(f.loss, 3 * lose * lose - (win + lose * win) * 1, 1e-14);
  ASSERT_EQ(f.finals.size(), 2u);
  EXPECT_EQ(f.finals[0].end, End::goal);
  EXPECT_EQ(f.finals[0].balance, 4.0);
  EXPECT_EQ(f.finals[1].balance, 0.0);
  EXPECT_LT(f.error_bound, 1e-14);
}

TEST(ExactFigures, TheExpectedLossIsTheHouseEdgeOfEverythingWagered) {
  // Every stake loses 1/37 of itself on average (no French table here).
  const ExactFigures f = exact_figures(defaults(), 100, table());
  EXPECT_NEAR(f.loss, (f.real_wagered + f.dummy_wagered) / 37, 1e-9);
  double total = 0.0;
  for (const auto& fb : f.finals) total += fb.probability;
  EXPECT_NEAR(total, 1.0, f.error_bound + 1e-12);
  EXPECT_LT(f.error_bound, 1e-10);
}

SolveOptions by(SolveOptions::Method method, std::size_t direct_limit = 2000, bool complete = true) {
  SolveOptions o;
  o.method = method;
  o.direct_limit = direct_limit;
  o.complete_when_small = complete;
  return o;
}

// A French table with a base unit of 0.1: half stakes of odd cents, a chain far finer
// than its range.
RunSetting french_cents() {
  RunSetting s = setting(Watch::red, 2, 20, 5, 10);
  s.base_unit = s.increment_unit = 0.1;
  s.dummy_every = 3;
  s.dummy_type = DummyKind::six_ds;
  s.french_table = true;
  return s;
}

RunSetting ultimate_of(std::vector<Watch> candidates, long long wait_n, double max_loss = 50) {
  RunSetting s = defaults();
  s.loss_line = Line::at(100 - max_loss);
  s.ultimate = true;
  s.wait_n = wait_n;
  s.candidates = std::move(candidates);
  return s;
}

TEST(ExactFigures, EverySolverGivesTheSameFigures) {
  // The folded engine (direct where its factor stays small, else iterative) and the
  // ordered one, complete and incomplete, on chains of different shapes: a long run with
  // staying dummies, a French table's half stakes (dummies on black; a fine base unit),
  // ultimate's many waiting states.
  RunSetting long_run = defaults();
  long_run.goal_line = Line::at(300);
  long_run.loss_line = Line::at(0);
  RunSetting french = defaults();
  french.french_table = true;
  french.dummy_type = DummyKind::black;
  const struct {
    RunSetting setting;
    double balance;
    std::size_t direct_limit;  // of the folded engine's reference solve
  } kCases[] = {
      {long_run, 100, 1u << 30},
      {french, 100, 0},
      {french_cents(), 20, 0},
      // Narrower: the folded engine takes seconds over ultimate's chains.
      {ultimate_of({Watch::red, Watch::ftw_parity, Watch::high, Watch::odd}, 2, 25), 100, 0},
      {ultimate_of({Watch::black, Watch::even, Watch::low, Watch::ftw_color, Watch::ftw_range}, 2, 20), 100, 0},
  };
  for (const auto& c : kCases) {
    const ExactFigures folded = exact_figures(c.setting, c.balance, table(), by(SolveOptions::Method::folded, c.direct_limit));
    for (const bool complete : {true, false}) {
      const ExactFigures ordered =
          exact_figures(c.setting, c.balance, table(), by(SolveOptions::Method::ordered, 0, complete));
      EXPECT_NE(ordered.solver, folded.solver);
      EXPECT_NEAR(ordered.p_goal, folded.p_goal, 1e-11) << ordered.solver;
      EXPECT_NEAR(ordered.spins, folded.spins, 1e-7 * folded.spins) << ordered.solver;
      EXPECT_NEAR(ordered.real_wagered, folded.real_wagered, 1e-7 * folded.real_wagered) << ordered.solver;
      EXPECT_NEAR(ordered.dummy_wagered, folded.dummy_wagered, 1e-7 * folded.dummy_wagered + 1e-12) << ordered.solver;
      EXPECT_LT(ordered.error_bound, 1e-11) << ordered.solver;
    }
  }
}

// Puts the engine's threads back as they were at the end of a test.
class Threads {
 public:
  explicit Threads(int n) : before_(threads()) { set_threads(n); }
  ~Threads() { set_threads(before_); }

 private:
  int before_;
};

TEST(Chain, TheSameToTheLastBitWhateverTheThreads) {
  // Chains past the size that one thread explores alone, the cap met on the way, and the
  // figures solved from them: every array and every figure alike on 1, 3 and 8 threads.
  RunSetting wide = defaults();
  wide.goal_line = Line::at(1500);
  wide.loss_line = Line::at(0);
  wide.french_table = true;
  const struct {
    RunSetting setting;
    double balance;
  } kCases[] = {
      {wide, 1000},
      {ultimate_of({Watch::red, Watch::ftw_parity, Watch::high, Watch::odd}, 2, 25), 100},
  };
  for (const auto& c : kCases) {
    Chain one;
    ExactFigures alone;
    {
      const Threads single(1);
      one = build_chain(c.setting, c.balance, table(), 5'000'000);
      alone = solve_chain(one, c.balance);
      EXPECT_THROW(build_chain(c.setting, c.balance, table(), one.size() - 1), TooManyStates);
    }
    ASSERT_GT(one.size(), 50'000u);
    for (const int n : {3, 8}) {
      const Threads many(n);
      const Chain chain = build_chain(c.setting, c.balance, table(), 5'000'000);
      EXPECT_EQ(chain.balance, one.balance);
      EXPECT_EQ(chain.spins, one.spins);
      EXPECT_EQ(chain.real_wagered, one.real_wagered);
      EXPECT_EQ(chain.dummy_wagered, one.dummy_wagered);
      EXPECT_EQ(chain.row_start, one.row_start);
      EXPECT_EQ(chain.target, one.target);
      EXPECT_EQ(chain.weight, one.weight);
      EXPECT_EQ(chain.start, one.start);
      ASSERT_EQ(chain.endings.size(), one.endings.size());
      for (std::size_t e = 0; e < chain.endings.size(); ++e) {
        EXPECT_EQ(chain.endings[e].end, one.endings[e].end);
        EXPECT_EQ(chain.endings[e].balance, one.endings[e].balance);
      }
      // The count that builds no transitions finds them all.
      EXPECT_EQ(count_states(c.setting, c.balance, table(), 5'000'000), one.size());
      const ExactFigures f = solve_chain(chain, c.balance);
      EXPECT_EQ(f.p_goal, alone.p_goal) << n << " threads";
      EXPECT_EQ(f.spins, alone.spins) << n << " threads";
      EXPECT_EQ(f.loss, alone.loss) << n << " threads";
      EXPECT_EQ(f.error_bound, alone.error_bound) << n << " threads";
      EXPECT_THROW(build_chain(c.setting, c.balance, table(), one.size() - 1), TooManyStates);
    }
  }
}

TEST(ChainSolver, TheSameToTheLastBitWhateverTheThreads) {
  // A factor of many blocks, and the iteration shared out: both directions alike on 1 and
  // 6 threads.
  const RunSetting s = ultimate_of({Watch::red, Watch::ftw_parity, Watch::high, Watch::odd}, 2, 25);
  const Chain chain = build_chain(s, 100, table(), 5'000'000);
  SolverOptions options;
  options.block_states = 10'000;
  options.complete_when_small = false;
  std::vector<double> start(chain.size(), 0.0), one(chain.size(), 1.0);
  for (const auto& [to, p] : chain.start)
    if (to >= 0) start[to] += p;
  Solution visits, values;
  {
    const Threads single(1);
    const ChainSolver solver(chain, options);
    visits = solver.visits(start);
    values = solver.values(one);
  }
  const Threads many(6);
  const ChainSolver solver(chain, options);
  EXPECT_EQ(solver.visits(start).x, visits.x);
  EXPECT_EQ(solver.values(one).x, values.x);
  EXPECT_GT(visits.iterations, 0);
}

TEST(ChainSolver, OneFactorServesBothDirections) {
  // The expected passes of a run two ways: the visits of every state summed, and the
  // passes still to come from each state (one a pass, h = 1 + Q h) weighed by the start.
  const Chain chain = build_chain(french_cents(), 20, table(), 1'000'000);
  const ChainSolver solver(chain);
  std::vector<double> start(chain.size(), 0.0), one(chain.size(), 1.0);
  for (const auto& [s, p] : chain.start)
    if (s >= 0) start[s] += p;
  const Solution visits = solver.visits(start);
  const Solution to_come = solver.values(one);
  double passes = 0.0, weighed = 0.0;
  for (std::size_t s = 0; s < chain.size(); ++s) {
    passes += visits.x[s];
    weighed += start[s] * to_come.x[s];
  }
  EXPECT_GT(passes, 10.0);
  EXPECT_NEAR(weighed, passes, 1e-10 * passes);
}

// Seeded samples of whole runs, played by the core itself, against the exact figures.
TEST(ExactFigures, SampledRunsFallWithinTheirInterval) {
  RunSetting ftw = setting(Watch::ftw_parity, 1, 100, 10, 50);
  ftw.dummy_every = 2;
  ftw.dummy_type = DummyKind::black;
  ftw.french_table = true;
  RunSetting ult = setting(Watch::red, 2, 100, 10, 50);
  ult.ultimate = true;
  ult.candidates = {Watch::red, Watch::ftw_color, Watch::high};
  RunSetting french = french_cents();  // balance 20, here moved to 100
  french.goal_line = Line::at(105);
  french.loss_line = Line::at(90);
  const RunSetting four = ultimate_of({Watch::red, Watch::ftw_color, Watch::high, Watch::odd}, 2);
  for (const RunSetting& s : {defaults(), ftw, ult, french, four}) {
    const ExactFigures f = exact_figures(s, 100, table());
    // One long stream of the wheel, each run taking its numbers where the last one left off.
    std::mt19937_64 wheel(37);
    const int runs = 10000;
    std::vector<long long> stream(static_cast<std::size_t>(runs * (f.spins + 20) * 1.2));
    for (auto& n : stream) n = static_cast<long long>(wheel() % 37);
    std::span<const long long> left(stream);
    int won = 0;
    double spins = 0;
    for (int i = 0; i < runs; ++i) {
      const Replay r = replay(s, 100, 13, left, default_chips);
      ASSERT_NE(r.end, End::none) << "the stream ran out at run " << i;
      left = left.subspan(r.used);
      won += r.end == End::goal;
      spins += static_cast<double>(r.spins.size());
    }
    const double rate = static_cast<double>(won) / runs;
    const double sigma = std::sqrt(f.p_goal * (1 - f.p_goal) / runs);
    EXPECT_NEAR(rate, f.p_goal, 4 * sigma) << f.p_goal;
    EXPECT_NEAR(spins / runs, f.spins, 0.05 * f.spins);
  }
}

TEST(ExactFigures, ARunThatCannotEndIsReportedNotSolved) {
  // Chips that make nothing of the stake: the progression never moves.
  const TableModel nothing{13, [](double) { return 0.0; }, {}};
  EXPECT_THROW(exact_figures(setting(Watch::red, 0, 100, 10, 50), 100, nothing), RunNeverEnds);
}

TEST(ExactFigures, TheStateCapGivesUp) {
  try {
    SolveOptions capped;
    capped.state_cap = 100;
    exact_figures(defaults(), 100, table(), capped);
    FAIL() << "no cap";
  } catch (const TooManyStates& e) {
    EXPECT_EQ(e.cap(), 100u);
    EXPECT_STREQ(e.what(), "too large for an exact answer: more than 100 states");
  }
}

TEST(ChainSize, EstimatesAreCloseAndOnTheSafeSide) {
  // setting, balance; the count built to check the estimate against
  RunSetting wide = setting(Watch::red, 2, 1000, 500, 1000);
  wide.dummy_every = 3;
  wide.dummy_type = DummyKind::six_ds;
  RunSetting french = wide;
  french.french_table = true;
  RunSetting cents = wide;
  cents.base_unit = cents.increment_unit = 0.1;
  // Its chain grows in steps (four times, then hardly, then four times again) up to
  // probes of some tens of thousands of states: taken from them, it once read as 16
  // million states, not 364,482.
  RunSetting stepped = setting(Watch::red, 2, 10'000, 1'500, 3'000);
  stepped.dummy_every = 3;
  stepped.dummy_type = DummyKind::six_ds;
  const struct {
    RunSetting setting;
    double balance;
  } kCases[] = {{defaults(), 100}, {wide, 1000}, {french, 1000}, {cents, 1000},
                {ultimate_of({Watch::red, Watch::ftw_color, Watch::high, Watch::odd}, 2), 100},
                {stepped, 10'000}};
  for (const auto& c : kCases) {
    const ChainSize size = chain_size(c.setting, c.balance, table());
    const double states = static_cast<double>(build_chain(c.setting, c.balance, table(), 5'000'000).size());
    if (size.counted) {
      EXPECT_EQ(size.states, states);
    } else {
      EXPECT_GE(size.states, 0.97 * states);
      EXPECT_LE(size.states, 1.25 * states);
    }
  }
}

TEST(ChainSize, AnEstimateNearTheLimitIsSettledByBuildingTheChain) {
  // 364,482 states, estimated a little above that. Limit (as `most`); answered, or else
  // refused with the estimate's number after building no more than the limit.
  RunSetting s = setting(Watch::red, 2, 10'000, 1'500, 3'000);
  s.dummy_every = 3;
  s.dummy_type = DummyKind::six_ds;
  const double estimate = chain_size(s, 10'000, table()).states;
  ASSERT_GT(estimate, 364'482.0);
  EXPECT_EQ(chain_within_limit(s, 10'000, table(), 365'000).size(), 364'482u);
  // 300,000 is settled by building to the limit, the others refused on the estimate;
  // each refusal names a smaller setting that is answered.
  for (const std::size_t limit : {300'000u, 200'000u, 100'000u}) {
    std::size_t most_built = 0;
    TableModel watched = table();
    watched.now_and_then = [&](std::size_t states) { most_built = std::max(most_built, states); };
    try {
      chain_within_limit(s, 10'000, watched, limit);
      FAIL() << "not refused at " << limit;
    } catch (const SettingTooLarge& e) {
      EXPECT_FALSE(e.at_least());
      EXPECT_EQ(e.states(), estimate);
      EXPECT_LE(most_built, std::max<std::size_t>(limit, 150'000));
      ASSERT_GT(e.scale(), 0.0) << limit;
      ASSERT_LT(e.scale(), 1.0) << limit;
      EXPECT_LE(build_chain(scaled(s, 10'000, e.scale()), 10'000, table(), limit).size(), limit);
    }
  }
}

TEST(BuildChain, TellsHowManyStatesAreBuiltEveryFewThousand) {
  // The callback is how Ctrl-C and a cancel reach a build: once it went quiet for the
  // whole build after the first batch that the frontier cut short.
  RunSetting s = setting(Watch::red, 2, 1000, 100, 500);
  s.dummy_every = 3;
  s.dummy_type = DummyKind::six_ds;
  for (int n : {1, 4}) {
    const Threads on(n);
    std::vector<std::size_t> told;
    TableModel watched = table();
    watched.now_and_then = [&](std::size_t states) { told.push_back(states); };
    const std::size_t states = build_chain(s, 1000, watched, 1'000'000).size();
    ASSERT_GT(states, 30'000u);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), states) << n;
    if (n == 1) {
      // One expansion finds at most one state a number of the wheel.
      for (std::size_t k = 1; k < told.size(); ++k) EXPECT_LE(told[k] - told[k - 1], 4096u + 37u) << k;
    } else {
      // The other threads find states while the first expands one: how many, their pace
      // decides, but the build is heard from all along.
      EXPECT_GE(told.size(), states / 40'000) << n;
    }
  }
}

TEST(ChainSize, AHugeSettingIsRefusedBeforeItsChainIsBuilt) {
  // 100,000 / 50,000 / 100,000: tens of millions of states at a base unit of 0.1. At 25
  // the first guess of a smaller setting, from the probes of the whole one, named one of
  // 8.8 million states for a limit of 5.1 million.
  // base unit, how many times the limit its estimate is at least
  const struct {
    double base_unit, times_limit;
  } kCases[] = {{0.1, 8.0}, {25.0, 2.0}};
  for (const auto& c : kCases) {
    RunSetting huge = setting(Watch::red, 2, 100'000, 50'000, 100'000);
    huge.base_unit = huge.increment_unit = c.base_unit;
    huge.dummy_every = 3;
    huge.dummy_type = DummyKind::six_ds;
    std::size_t most_built = 0;
    TableModel watched = table();
    watched.now_and_then = [&](std::size_t states) { most_built = std::max(most_built, states); };
    try {
      chain_within_limit(huge, 100'000, watched);
      ADD_FAILURE() << "not refused at " << c.base_unit;
    } catch (const SettingTooLarge& e) {
      EXPECT_GT(e.states(), c.times_limit * static_cast<double>(e.limit())) << c.base_unit;
      EXPECT_EQ(e.limit(), chain_size(huge, 100'000, table()).limit);
      // Only the probes were built, none beyond the probes' cap, and the smaller setting
      // it names counted (no more than the limit).
      EXPECT_LE(e.probed(), 150'000.0);
      EXPECT_LE(most_built, e.limit());
      // The goal and max loss it says would do are answered.
      ASSERT_GT(e.scale(), 0.0) << c.base_unit;
      const RunSetting smaller = scaled(huge, 100'000, e.scale());
      EXPECT_LE(count_states(smaller, 100'000, table(), e.limit()), e.limit()) << c.base_unit;
      EXPECT_GT(e.limit(), 2'000'000u);  // a plain setting: a few million states
    }
  }
}

TEST(ExactFigures, ARunThatStartsOnALineSpinsNothing) {
  const ExactFigures f = exact_figures(setting(Watch::red, 0, 100, 0, 50), 100, table());
  EXPECT_EQ(f.p_goal, 1.0);
  EXPECT_EQ(f.spins, 0.0);
  EXPECT_EQ(f.states, 0u);
}

TEST(Replay, TheStartUpTakesTheBoardAndTwoSpins) {
  // Board 1..13; the run sits down as 14 closes and sees 15 close: it bets from 16 on.
  std::vector<long long> numbers;
  for (long long n = 1; n <= 36; ++n) numbers.push_back(n);
  const Replay r = replay(defaults(), 100, 13, numbers, default_chips);
  ASSERT_FALSE(r.spins.empty());
  EXPECT_EQ(r.spins.front().number, 16);
  // A repeat of the latest number is not added twice, but it is drawn.
  std::vector<long long> repeat(13, 2);
  repeat.insert(repeat.end(), {7, 7, 1});
  const Replay twice = replay(defaults(), 100, 13, repeat, default_chips);
  EXPECT_EQ(twice.spins.front().number, 1);
  EXPECT_EQ(twice.end, End::none);  // ran out of numbers
  EXPECT_EQ(twice.used, repeat.size());
}

}  // namespace
}  // namespace tidewell::analysis
