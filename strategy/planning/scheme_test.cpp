/*
 * Pins Scheme's arithmetic and limits with exact comparisons, because one rounding step can decide
 * whether a run goes on. The cases lead from the stake and payout formulas through table growth
 * and the end of the float range to the amounts find_problem rejects and hopeless() reports. Each
 * case builds its own Scheme, since rows() can grow the tables.
 */
#include "planning/scheme.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace tidewell::planning {
namespace {

TEST(Scheme, StakeAndPayoutAreFormedAsWritten) {
  Scheme scheme({0.1, 1000, 500, 1000});
  EXPECT_EQ(scheme.stake(6), 16.900000000000002);  // (13 * 0.1) * 13, unrounded
  EXPECT_EQ(scheme.payout(6), 46.8);               // round(36 * 13 * 0.1, 2)
  EXPECT_EQ(scheme.stake(0), 1.3);
  EXPECT_EQ(scheme.payout(0), 3.6);
  // Far past the first rows of the tables, and the same through rows().
  const Scheme::Rows rows = scheme.rows(100);
  // The request grows 16 rows to max(32, 101) = 101, so gain[201] below is the last entry.
  EXPECT_GT(rows.end, 100u);
  EXPECT_EQ(rows.stake[100], scheme.stake(100));
  EXPECT_EQ(rows.gain[201], scheme.payout(100));
  EXPECT_EQ(rows.gain[200], 0.0);
  EXPECT_EQ(rows.limit[rows.end], std::numeric_limits<double>::infinity());
}

TEST(Scheme, NoFastRowsWherePayoutsHaveNoFloatValue) {
  Scheme scheme({5e-324, 1000, 500, 1000});
  // The first call grows the tables to max(32, 1469) = 1469 rows; the second asks for 2938, is
  // capped at 1469 and so returns end == k.
  EXPECT_EQ(scheme.rows(1468).end, 1469u);
  EXPECT_EQ(scheme.rows(1469).end, 1469u);
  EXPECT_THROW(scheme.payout(1469), std::overflow_error);
  // The plain multiplier lasts seven indices longer than the payout's, up to 1475.
  EXPECT_NO_THROW(scheme.stake(1475));
  EXPECT_THROW(scheme.goes_on_at(1000, 1476), std::overflow_error);
}

TEST(Scheme, RejectsAmountsOutsideTheDomain) {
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
    EXPECT_THROW(Scheme{amounts}, std::invalid_argument);
  }
  // Only the base unit has a sign rule: a negative balance or goal and a max loss of 0 pass.
  EXPECT_FALSE(find_problem({5e-324, -100, -1e300, 0}).has_value());
}

// Columns: what, amounts, whether the run could never end.
struct HopelessCase {
  const char* what;
  Amounts amounts;
  bool hopeless;
};

// In the "absorbed at first" row the first stake, 6.5e-15, is under half the spacing of doubles
// near 100 (about 7.1e-15), but the third, 1.3e-14, is over it.
const HopelessCase kHopeless[] = {
    {"the stake vanishes beside the balance", {1e-300, 100, 10, 50}, true},
    {"the smallest double", {5e-324, 100, 10, 50}, true},
    {"the amounts dwarf the stake", {1, 1e300, 1e300, 1e300}, true},
    {"no loss room: the balance must move, and cannot", {1e-300, 100, 10, 0}, true},
    {"nothing to absorb it at 0, but the ends are 1e300 stakes away", {1e-300, 0, 10, 10}, true},
    {"goal 0 ends before a spin", {1e-300, 100, 0, 50}, false},
    {"a stake that cannot fit the loss room ends before a spin", {1e-300, 1e-290, 10, 0}, false},
    {"a stake under a cent: the balance falls to the floor", {0.0001, 100, 10, 50}, false},
    {"the goal within reach of huge amounts", {1, 1e15, 50, 1e15}, false},
    {"absorbed at first, moved after two losses", {5e-16, 100, 1e-13, 1e-13}, false},
    {"just inside the horizon", {1, 100, 13 * 0x1p64, 13 * 0x1p64 + 13}, false},
    {"just beyond it", {1, 0, 13 * 0x1p66, 13 * 0x1p66}, true},
};

TEST(Scheme, RunsThatCouldNeverEnd) {
  for (const auto& c : kHopeless) {
    SCOPED_TRACE(c.what);
    Scheme scheme(c.amounts);
    EXPECT_EQ(scheme.hopeless(), c.hopeless);
  }
}

}  // namespace
}  // namespace tidewell::planning
