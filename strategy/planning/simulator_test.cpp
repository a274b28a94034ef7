#include "planning/simulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tidewell::planning {
namespace {

// Draws from a script of winning numbers; running past its end is a failure of the test.
struct Script {
  std::vector<int> numbers;
  std::size_t used = 0;

  Draws draws() {
    Draws d;
    d.external = [this] {
      if (used >= numbers.size()) throw std::logic_error("the run drew past the script");
      const int n = numbers[used++];
      return n >= 1 && n <= 13;
    };
    return d;
  }
};

// Columns: amounts, the numbers drawn, result, spins made.
struct Case {
  const char* what;
  Amounts amounts;
  std::vector<int> numbers;
  bool reached_goal;
  std::uint64_t spins;
};

const Case kCases[] = {
    {"a first win reaches the goal", {1, 100, 23, 100}, {7}, true, 1},
    {"13 wins", {1, 100, 23, 100}, {13}, true, 1},
    {"0 and 14 lose; the next stake of 26 could break the floor at 74",
     {1, 100, 50, 30}, {0, 14}, false, 2},
    {"goal 0: no spin", {1, 100, 0, 100}, {}, true, 0},
    {"goal below 0: no spin", {1, 100, -5, 100}, {}, true, 0},
    {"max loss below 13 units: no spin", {1, 100, 50, 12}, {}, false, 0},
    // 87, 74 (multiplier 2), a win at 2 pays 72: 120, then back to 13 a spin: 143, 166.
    {"a win restarts the progression", {1, 100, 46, 100}, {0, 14, 5, 5, 5}, true, 5},
    // 123, 146, 169, then losses of 13 and 13 leave 143; a stake of 26 leaves 117, and 39
    // more could break the floor at 87.
    {"stopped by the loss test above the initial balance",
     {1, 100, 1000, 13}, {1, 1, 1, 0, 14, 0}, false, 6},
    // Six losses of 1.3 * (1+1+2+3+5+8), then a win at multiplier 13: the stake
    // 16.900000000000002 unrounded and the payout 46.8 rounded leave 103.89999999999999,
    // just at this goal level...
    {"exact stake and payout reach the level", {0.1, 100, 3.8999999999999915, 100},
     {0, 0, 0, 0, 0, 0, 7}, true, 7},
    // ... and just below the next one (103.9), so the run goes on to lose.
    {"exact stake and payout stay below the next level", {0.1, 100, 3.8999999999999986, 100},
     {0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0}, false, 15},
};

TEST(Simulation, ScriptedRuns) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Script script{c.numbers};
    Draws draws = script.draws();
    Pacer pacer;
    Simulation sim(c.amounts);
    EXPECT_EQ(sim.run(draws, pacer), c.reached_goal);
    EXPECT_EQ(sim.spins(), c.spins);
    EXPECT_EQ(script.used, c.numbers.size());
  }
}

TEST(Simulation, StakeAndPayoutAreFormedAsWritten) {
  Simulation sim({0.1, 1000, 500, 1000});
  EXPECT_EQ(sim.stake(6), 16.900000000000002);  // (13 * 0.1) * 13, unrounded
  EXPECT_EQ(sim.payout(6), 46.8);               // round(36 * 13 * 0.1, 2)
  EXPECT_EQ(sim.stake(0), 1.3);
  EXPECT_EQ(sim.payout(0), 3.6);
}

TEST(Simulation, RejectsAmountsThatWouldNeverEnd) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Columns: amounts, the parameter named.
  const std::pair<Amounts, int> cases[] = {
      {{0, 100, 50, 100}, 0},    {{-1, 100, 50, 100}, 0}, {{nan, 100, 50, 100}, 0},
      {{1, inf, 50, 100}, 1},    {{1, 100, inf, 100}, 2}, {{1, 100, 50, -inf}, 3},
      {{0, 100, 0, 100}, 0},  // even when the goal would end the run at once
  };
  for (const auto& [amounts, index] : cases) {
    const auto problem = find_problem(amounts);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->index, index);
    EXPECT_THROW(Simulation{amounts}, std::invalid_argument);
  }
  EXPECT_FALSE(find_problem({5e-324, -100, -1e300, 0}).has_value());
}

TEST(Simulation, MultiplierBeyondTheFloatRangeOverflowsLikeTheInterpreter) {
  // The smallest base unit: no stake moves the balance, so only a float overflow of the
  // multiplier ends an unbroken losing streak.
  const Amounts tiny{5e-324, 1000, 500, 1000};
  {
    Script losses{std::vector<int>(1476, 0)};
    Draws draws = losses.draws();
    Pacer pacer;
    Simulation sim(tiny);
    EXPECT_THROW(sim.run(draws, pacer), std::overflow_error);  // the loop test at F(1476)
    EXPECT_EQ(losses.used, 1476u);
  }
  {
    std::vector<int> numbers(1469, 0);
    numbers.push_back(1);  // a win whose payout 36 * F(1469) has no float value
    Script script{numbers};
    Draws draws = script.draws();
    Pacer pacer;
    Simulation sim(tiny);
    EXPECT_THROW(sim.run(draws, pacer), std::overflow_error);
    EXPECT_EQ(script.used, 1470u);
  }
}

TEST(Simulation, PausesEverySoOftenAndAnErrorThereEndsTheRun) {
  Mt19937 generator;
  const std::uint32_t key[] = {7};
  generator.seed_by_array(key);
  Draws draws;
  draws.generator = &generator;
  int pauses = 0;
  Pacer pacer;
  pacer.left = 1000;
  pacer.pause = [&] {
    if (++pauses == 3) throw std::runtime_error("interrupted");
    pacer.left = 1000;
  };
  // A goal no run reaches soon, and a floor far away.
  Simulation sim({1, 0, 1e12, 1e12});
  EXPECT_THROW(sim.run(draws, pacer), std::runtime_error);
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(sim.spins(), 3000u);
}

}  // namespace
}  // namespace tidewell::planning
