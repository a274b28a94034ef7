#include "planning/exact_scheme.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tidewell::planning {
namespace {

constexpr long double kW = 13.0L / 37, kL = 24.0L / 37;

// Columns: what, amounts, the chance solved by hand (in long double), transient states.
struct HandCase {
  const char* what;
  Amounts amounts;
  long double chance;
  std::size_t states;
};

// (1, 100, 23, 26): a first win reaches 123; after a loss (87, index 1) a win gives 110, a
// second loss could break the floor. From 110: a win reaches the goal, a loss leaves 97 at
// index 1, whose win gives 120, whose loss leaves 107 at index 1, where only a win helps.
long double two_losses_end_it() {
  const long double at107 = kW;
  const long double at120 = kW + kL * at107;
  const long double at97 = kW * at120;
  const long double at110 = kW + kL * at97;
  const long double at87 = kW * at110;
  return kW + kL * at87;
}

// A balance of 2**53 (spacing 1 below, 2 above) with base unit 0.01: stakes up to 0.39 and
// payouts up to 0.72 vanish in it, so the run comes back to (2**53, 0) after every win at
// the first three indices. At index 3 a win pays 1.08, reaching the goal 2**53 + 2; at
// index 4 the stake 0.65 takes the balance to 2**53 - 1, where a loss ends the run and a
// win (1.8) brings it back. With x the chance at (2**53, 0):
//   x = w x + w l x + w l^2 x + l^3 w + l^4 w x.
long double stuck_and_freed() {
  return kW * kL * kL * kL / (1 - kW * (1 + kL + kL * kL + kL * kL * kL * kL));
}

const HandCase kHand[] = {
    {"goal 0: no spin", {1, 100, 0, 100}, 1, 0},
    {"max loss below 13 units: no spin", {1, 100, 50, 12}, 0, 0},
    {"one spin decides", {1, 100, 23, 13}, kW, 1},
    {"two losses end it", {1, 100, 23, 26}, two_losses_end_it(), 6},
    {"stuck in the balance's precision until index 3", {0.01, 0x1p53, 2, 0.5}, stuck_and_freed(), 5},
};

TEST(ExactScheme, ChancesSolvedByHand) {
  for (const auto& c : kHand) {
    SCOPED_TRACE(c.what);
    for (bool linear : {false, true}) {
      SCOPED_TRACE(linear ? "linear solve" : "sweep");
      const ExactRate r = exact_success_rate(c.amounts, {.linear_solve = linear});
      EXPECT_NEAR(static_cast<long double>(r.rate), c.chance, 1e-15L);
      EXPECT_LE(std::abs(static_cast<long double>(r.rate) - c.chance), r.error_bound + 1e-17L);
      EXPECT_LT(r.error_bound, 1e-12);
      EXPECT_EQ(r.states, c.states);
    }
  }
  EXPECT_TRUE(exact_success_rate({0.01, 0x1p53, 2, 0.5}).cyclic);
  EXPECT_FALSE(exact_success_rate({1, 100, 23, 26}).cyclic);
}

TEST(ExactScheme, TheSweepAndTheLinearSolveAgreeOnLargerChains) {
  const Amounts cases[] = {{0.1, 100, 10, 50}, {0.5, 100, 10, 50}, {1, 100, 50, 100}};
  for (const auto& a : cases) {
    SCOPED_TRACE(a.base_unit);
    const ExactRate sweep = exact_success_rate(a);
    const ExactRate linear = exact_success_rate(a, {.linear_solve = true});
    EXPECT_FALSE(sweep.cyclic);
    EXPECT_EQ(sweep.states, linear.states);
    EXPECT_NEAR(sweep.rate, linear.rate, sweep.error_bound + linear.error_bound);
    EXPECT_LT(linear.error_bound, 1e-9);
  }
}

TEST(ExactScheme, FailuresAreClear) {
  EXPECT_THROW(exact_success_rate({0, 100, 10, 50}), std::invalid_argument);
  EXPECT_THROW(exact_success_rate({1e-300, 100, 10, 50}), std::invalid_argument);  // never ends
  try {
    exact_success_rate({1, 100, 23, 26}, {.max_states = 5});
    FAIL() << "no cap";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "the exact chain has more than 5 states");
  }
}

}  // namespace
}  // namespace tidewell::planning
