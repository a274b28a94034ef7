#include "planning/multipliers.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tidewell::planning {
namespace {

TEST(Multipliers, StartAndEndWhereTheInterpreterOverflows) {
  const auto& m = multiplier_floats();
  const auto& p = payout_multiplier_floats();
  ASSERT_EQ(m.size(), 1476u);  // float(F(1476)) raises OverflowError
  ASSERT_EQ(p.size(), 1469u);  // float(36 * F(1469)) likewise
  const double first[] = {1, 1, 2, 3, 5, 8, 13, 21};
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(m[k], first[k]);
    EXPECT_EQ(p[k], 36 * first[k]);
  }
}

TEST(Multipliers, AreTheNearestDoublesWithinTheIntegerRange) {
  // uint64 to double is correctly rounded, so it is an independent check up to F(92).
  std::uint64_t before = 1, current = 1;
  for (std::size_t k = 1; k <= 92; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(multiplier_floats()[k], static_cast<double>(current));
    if (current <= UINT64_MAX / 36) {
      EXPECT_EQ(payout_multiplier_floats()[k], static_cast<double>(current * 36));
    }
    const std::uint64_t next = before + current;
    before = current;
    current = next;
  }
}

// Columns: k, float(F(k)), float(36 * F(k)) as the interpreter gives them.
struct Case {
  std::size_t k;
  double multiplier;
  double payout;
};

constexpr Case kCases[] = {
    {79, 0x1.4cc58fbc0c879p+54, 0x1.765e41b38e188p+59},  // first beyond 2**53
    {100, 0x1.f12062f769090p+68, 0x1.17a237ab2b151p+74},
    {500, 0x1.92e34dad05534p+346, 0x1.c53fb762a5fdap+351},
    {1000, 0x1.b61f7010a46abp+693, 0x1.ece35e12b8f80p+698},
    {1468, 0x1.9a437634402f3p+1018, 0x1.cd8be4fac8351p+1023},  // last payout
};

TEST(Multipliers, MatchTheInterpreterBeyondTheIntegerRange) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(multiplier_floats()[c.k], c.multiplier);
    EXPECT_EQ(payout_multiplier_floats()[c.k], c.payout);
  }
  EXPECT_EQ(multiplier_floats()[1475], 0x1.743e2dd8a5fe7p+1023);
}

}  // namespace
}  // namespace tidewell::planning
