#include "planning/simulator.h"

#include "planning/draw_blocks.h"
#include "planning/mt19937.h"
#include "rules/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tidewell::planning {
namespace {

// Draws from a script of winning numbers, one a refill; running past its end is a failure
// of the test.
struct Script : WinStream {
  std::vector<int> numbers;
  std::size_t used = 0;
  std::uint64_t bit = 0;

  explicit Script(std::vector<int> n) : numbers(std::move(n)) {}

  void refill() override {
    if (used >= numbers.size()) throw std::logic_error("the run drew past the script");
    const int n = numbers[used++];
    bit = n >= 1 && n <= 13;
    bits = &bit;
    next = 0;
    end = 1;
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
    // 40 losses take the multiplier past the tables' first rows; the win pays 36 * F(40)
    // units (rounded) and reaches the goal.
    {"a losing streak past the first rows of the tables", {1e-9, 10, 1e-3, 10},
     [] {
       std::vector<int> numbers(40, 0);
       numbers.push_back(1);
       return numbers;
     }(),
     true, 41},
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
    Simulation sim(c.amounts);
    EXPECT_EQ(sim.run(script), c.reached_goal);
    EXPECT_EQ(sim.spins(), c.spins);
    EXPECT_EQ(script.used, c.numbers.size());
  }
}

TEST(Simulation, MultiplierBeyondTheFloatRangeOverflowsLikeTheInterpreter) {
  // The smallest base unit: no stake moves the balance, so only a float overflow of the
  // multiplier ends an unbroken losing streak.
  const Amounts tiny{5e-324, 1000, 500, 1000};
  {
    Script losses{std::vector<int>(1476, 0)};
    Simulation sim(tiny);
    EXPECT_THROW(sim.run(losses), std::overflow_error);  // the loop test at F(1476)
    EXPECT_EQ(losses.used, 1476u);
  }
  {
    std::vector<int> numbers(1469, 0);
    numbers.push_back(1);  // a win whose payout 36 * F(1469) has no float value
    Script script{numbers};
    Simulation sim(tiny);
    EXPECT_THROW(sim.run(script), std::overflow_error);
    EXPECT_EQ(script.used, 1470u);
  }
}

// The reference: the scheme written out plainly, one randint(0, 36) a spin.
bool reference_run(const Amounts& a, Mt19937& g) {
  double balance = a.initial_balance;
  std::vector<double> fibonacci{1, 1};
  std::size_t k = 0;
  while (balance >= a.initial_balance - a.max_loss + 13 * a.base_unit * fibonacci[k] &&
         balance < a.initial_balance + a.goal) {
    const double bet = fibonacci[k] * a.base_unit * 13;
    const int result = randint_0_36(g);
    balance = balance - bet;
    if (1 <= result && result <= 13) {
      balance = balance + money::round2(36 * fibonacci[k] * a.base_unit);
      fibonacci = {1, 1};
      k = 0;
    } else {
      if (k + 1 >= fibonacci.size()) fibonacci.push_back(fibonacci.back() + fibonacci[fibonacci.size() - 2]);
      ++k;
    }
  }
  return balance >= a.initial_balance + a.goal;
}

class RunsOnEachPath : public ::testing::TestWithParam<DrawPath> {};

TEST_P(RunsOnEachPath, ManyRunsOverTheBatchedDrawsMatchTheReference) {
  // Columns: amounts, runs.
  const std::pair<Amounts, int> cases[] = {
      {{1, 100, 50, 100}, 1000},         // short runs
      {{0.1, 1000, 500, 1000}, 200},     // long runs, float stakes
      {{0.5, 100, 37.5, 80}, 500},
      {{1, 100, 0, 100}, 10},            // no spin at all
      {{0.01, 1000, 2000, 1000}, 3},     // long streaks, tables grown past their first rows
  };
  for (const auto& [amounts, runs] : cases) {
    SCOPED_TRACE(amounts.base_unit);
    Mt19937 reference, mine;
    const std::uint32_t key[] = {2024};
    reference.seed_by_array(key);
    mine.seed_by_array(key);
    BlockWins stream(GetParam());
    stream.attach(mine.words().data(), mine.index());
    Simulation sim(amounts);
    for (int i = 0; i < runs; ++i) ASSERT_EQ(sim.run(stream), reference_run(amounts, reference));
    EXPECT_EQ(stream.index(), reference.index());
    EXPECT_EQ(mine.words(), reference.words());
  }
}

INSTANTIATE_TEST_SUITE_P(Simulation, RunsOnEachPath, ::testing::ValuesIn(available_paths()),
                         [](const auto& info) { return std::string(path_name(info.param)); });

}  // namespace
}  // namespace tidewell::planning
