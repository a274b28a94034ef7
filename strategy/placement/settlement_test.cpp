#include "placement/settlement.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

namespace tidewell::placement {
namespace {

// Columns: number, dummy kind, stake, French table, payout.
struct SettleCase {
  long long r;
  const char* kind;
  double stake;
  bool french;
  double payout;
};

constexpr SettleCase kSettle[] = {
    {-1, "black", 1.0, true, 0.0},     // unread: lost
    {0, "black", 1.0, true, 0.5},      // zero at a French table: half back
    {0, "black", 1.0, false, 0.0},
    {17, "black", 1.0, false, 2.0},    // black wins 1 to 1
    {18, "black", 1.0, false, 0.0},
    {17, "black", 0.35, false, 0.7},
    {0, "black", 0.25, true, 0.12},    // half of 0.25 rounds to the even cent
    {0, "six_ds", 3.0, true, 0.0},     // zero is the one number no six-line covers
    {36, "six_ds", 3.0, false, 3.0},
    {1, "six_ds", 3.0, false, 3.0},
    {37, "six_ds", 3.0, false, 0.0},
    {-1, "six_ds", 3.0, false, 0.0},
    {20, "anything", 0.6, false, 0.6}, // any other kind is the six-line dummy
};

TEST(SettleWaitDummy, PaysAsTheTableWould) {
  for (const auto& c : kSettle) {
    SCOPED_TRACE(std::to_string(c.r) + " " + c.kind);
    EXPECT_EQ(settle_wait_dummy(c.r, c.kind, c.stake, c.french), c.payout);
  }
}

TEST(SixLinesPayout, TheWinningSixLinePaysSixTimesItsStake) {
  // Lines 1-6 and 13-18 taken, the others not: only those two can pay.
  const std::array<double, 6> lines = {0.1, 0.0, 0.5, 0.0, 0.0, 0.0};
  // Columns: number, payout.
  const std::pair<long long, double> cases[] = {
      {1, 0.6}, {6, 0.6}, {7, 0.0}, {13, 3.0}, {18, 3.0}, {36, 0.0},
      {0, 0.0}, {-1, 0.0}, {37, 0.0},
  };
  for (const auto& [n, payout] : cases) EXPECT_EQ(six_lines_payout(n, lines), payout) << n;
  // Even lines pay what the dummy's rule pays.
  const std::array<double, 6> even = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
  for (long long n = 1; n <= 36; ++n)
    EXPECT_EQ(six_lines_payout(n, even), settle_wait_dummy(n, "six_ds", 0.6, false)) << n;
}

TEST(InDs, EachNumberInExactlyOneOfTheSixLines) {
  EXPECT_TRUE(in_ds(6, 1));
  EXPECT_FALSE(in_ds(7, 1));
  EXPECT_TRUE(in_ds(7, 3));
  EXPECT_FALSE(in_ds(0, 1));
  EXPECT_FALSE(in_ds(37, 11));
  for (long long n = 1; n <= 36; ++n) {
    int hits = 0;
    for (int ds : kSixDs) hits += in_ds(n, ds);
    EXPECT_EQ(hits, 1) << n;
    EXPECT_FALSE(in_ds(n, 2)) << "only the odd indices can match";
  }
}

}  // namespace
}  // namespace tidewell::placement
