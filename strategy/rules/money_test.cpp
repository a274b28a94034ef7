#include "rules/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace tidewell::money {
namespace {

// Columns: amount, round(amount, 2) as the interpreter gives it.
struct Case {
  double x;
  double rounded;
};

constexpr Case kCases[] = {
    {0.125, 0.12},          // an exact half goes to the even digit
    {0.375, 0.38},          // ... up when that is even
    {2.675, 2.67},          // stored just below the half
    {10.005, 10.01},        // stored just above the half
    {1.005, 1.0},           // stored below
    {0.1 + 0.1 + 0.1, 0.3}, // three chips of 0.1
    {16.900000000000002, 16.9},
    {46.800000000000004, 46.8},
    {-2.675, -2.67},
    {-0.125, -0.12},
    {99.995, 100.0},
    {5.0, 5.0},
    {123456789.125, 123456789.12},
    {1e13 + 0.125, 1e13 + 0.12},  // past the fast path
    {1e20, 1e20},
};

TEST(Round2, MatchesTheInterpreter) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(round2(c.x), c.rounded);
    EXPECT_EQ(round2_by_text(c.x), c.rounded);
  }
}

TEST(Round2, KeepsTheSignOfZeroAndNonFiniteValues) {
  EXPECT_TRUE(std::signbit(round2(-0.004)));
  EXPECT_TRUE(std::signbit(round2(-0.0)));
  EXPECT_FALSE(std::signbit(round2(0.004)));
  EXPECT_TRUE(std::isnan(round2(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(round2(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
}

TEST(Round2, FastPathAgreesWithTheDecimalText) {
  std::mt19937_64 gen(20261222);
  std::uniform_real_distribution<double> wide(-1e6, 1e6);
  std::uniform_int_distribution<long long> cents(-100000000, 100000000);
  for (int i = 0; i < 200000; ++i) {
    const double a = wide(gen);
    ASSERT_EQ(round2(a), round2_by_text(a)) << a;
    // Values near a half cent, where a wrong tie rule shows.
    const double b = static_cast<double>(cents(gen)) / 100.0 + 0.005;
    ASSERT_EQ(round2(b), round2_by_text(b)) << b;
    const double c = static_cast<double>(cents(gen)) * 0.01 * 3.0;
    ASSERT_EQ(round2(c), round2_by_text(c)) << c;
  }
}

}  // namespace
}  // namespace tidewell::money
