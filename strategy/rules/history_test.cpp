/*
 * Checks the bounded history: dropping the oldest entry past the limit, finding the newest
 * non-zero number, and taking a tail.
 */
#include "rules/history.h"

#include <gtest/gtest.h>

namespace tidewell::rules {
namespace {

TEST(History, KeepsTheLatestTwoThousand) {
  History h;
  // These are 2001 pushes, one past the limit, so just the first 0 falls out; the later push of 5
  // drops the 1 and leaves 2 in front.
  for (long long n = 0; n <= 2000; ++n) h.push(n % 37);
  ASSERT_EQ(h.size(), 2000u);
  EXPECT_EQ(h.numbers().front(), 1);  // the oldest entry (0) was dropped
  EXPECT_EQ(h.back(), 2000 % 37);
  h.push(5);
  EXPECT_EQ(h.size(), 2000u);
  EXPECT_EQ(h.numbers().front(), 2);
}

TEST(History, LatestNonZeroSkipsZerosButNotUnreadResults) {
  History h;
  EXPECT_EQ(h.latest_non_zero(), -1);
  h.push(0);
  EXPECT_EQ(h.latest_non_zero(), -1);
  h.push(7);
  h.push(0);
  h.push(0);
  EXPECT_EQ(h.latest_non_zero(), 7);
  h.push(-1);
  EXPECT_EQ(h.latest_non_zero(), -1);
}

TEST(History, LatestIsTheTail) {
  History h;
  for (long long n : {1, 2, 3}) h.push(n);
  EXPECT_EQ(std::vector<long long>(h.latest(2).begin(), h.latest(2).end()),
            (std::vector<long long>{2, 3}));
  EXPECT_EQ(h.latest(13).size(), 3u);
  EXPECT_EQ(h.before_last(), 2);
}

}  // namespace
}  // namespace tidewell::rules
