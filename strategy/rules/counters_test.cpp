/*
 * Checks the losing streaks kept per candidate, where a static target is judged on the result
 * itself and an ftw mode on the area set by the number before it. Some tests count a streak from a
 * whole history, others carry counts forward one result at a time, changing the mapping in place,
 * and the last filters a mapping by threshold.
 */
#include "rules/counters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewell::rules {
namespace {

// Columns: history (oldest first), target, wait_n, expected count.
struct InitialCase {
  std::vector<long long> history;
  const char* target;
  long long wait_n;
  long long count;
};

// Read a row from its newest entry backwards. With 1, 2, 0, 4, 6 and red, 6 and 4 lose, 0 is
// passed over, 2 loses and 1 wins, which gives 3.
const InitialCase kInitial[] = {
    {{5, 0, 2, 4}, "red", 3, 2},        // 4 and 2 lose, 0 is skipped, 5 wins
    {{3, 0, 7}, "ftw_color", 3, 2},     // (0, 7) has no area, (3, 0) loses on zero
    {{1, 3, 2}, "ftw_color", 5, 1},     // (3, 2) loses, (1, 3) wins
    {{4, -1, 2, 6}, "red", 2, 2},       // an unread result ends the count
    {{4, -1, 2, 6}, "black", 2, 0},
    {{2, 4, 6, 8, 10}, "red", 2, 5},    // not capped at the threshold
    {{2, 4, 6}, "red", 0, 0},           // no waiting
    {{2, 4, 6}, "red", -1, 0},
    {{}, "red", 3, 0},
    {{7}, "ftw_parity", 3, 0},          // one number gives no pair
    {{7}, "ftw_range", 3, 0},
    {{1, 2, 0, 4, 6}, "red", 3, 3},
    {{0, 0, 0}, "red", 3, 0},           // zeros only: nothing lost
    {{5, -1, 0}, "ftw_color", 3, 0},    // -1 as the previous number stops
    {{1, 2, 3}, "ftwx", 3, 2},          // a name beginning with ftw but no mode: every pair loses
};

TEST(InitialWaitCount, CountsTheLatestRunOfLosses) {
  for (const auto& c : kInitial) {
    SCOPED_TRACE(::testing::PrintToString(c.history) + " " + c.target);
    EXPECT_EQ(compute_initial_wait_count(c.history, c.target, c.wait_n), c.count);
  }
}

TEST(InitialWaitCountsUltimate, OneKeyPerCandidateInOrder) {
  const std::vector<std::string> candidates = {"red", "ftw_color", "red", "even"};
  const std::vector<long long> history = {2, 1, 4};
  // The newest number, 4, is black and even: red lost on it but won on 1, so 1; even won, so 0.
  // The mode lost both pairs, 1 after 2 and 4 after 1, so 2.
  const auto counts = compute_initial_wait_counts_ultimate(candidates, history, 2);
  const std::vector<CandidateCounts::Entry> expected = {
      {"red", 1}, {"ftw_color", 2}, {"even", 0}};
  EXPECT_EQ(counts.entries(), expected);

  const auto zero = compute_initial_wait_counts_ultimate(candidates, history, 0);
  const std::vector<CandidateCounts::Entry> zeros = {{"red", 0}, {"ftw_color", 0}, {"even", 0}};
  EXPECT_EQ(zero.entries(), zeros);
}

class UltimateUpdate : public ::testing::Test {
 protected:
  std::vector<std::string> candidates = {"red", "ftw_color"};
  // Built from candidates, so it must stay declared after it.
  CandidateCounts counts = CandidateCounts::zeroed(candidates);
  void SetUp() override {
    // Unequal starts above zero let a test tell a reset from a count left alone or raised by one.
    counts["red"] = 2;
    counts["ftw_color"] = 1;
  }
  long long at(const char* name) { return *counts.find(name); }
};

TEST_F(UltimateUpdate, ZeroLeavesStaticCountsAndCountsAsAModeLoss) {
  // The new result is also the last entry of recent, and the entry before it sets the mode's area:
  // here red after 5, which 0 loses.
  const std::vector<long long> recent = {5, 0};
  ultimate_update_counts_with_result(candidates, counts, 0, recent);
  EXPECT_EQ(at("red"), 2);
  EXPECT_EQ(at("ftw_color"), 2);
}

TEST_F(UltimateUpdate, NumberAfterZeroHasNoModeArea) {
  const std::vector<long long> recent = {0, 5};
  ultimate_update_counts_with_result(candidates, counts, 5, recent);
  EXPECT_EQ(at("red"), 0);
  EXPECT_EQ(at("ftw_color"), 2);
}

TEST_F(UltimateUpdate, FirstNumberOfAnEmptyHistory) {
  const std::vector<long long> recent = {5};
  ultimate_update_counts_with_result(candidates, counts, 5, recent);
  EXPECT_EQ(at("red"), 0);
  EXPECT_EQ(at("ftw_color"), 2);
}

TEST_F(UltimateUpdate, ModeWinResetsAndUnreadResultIsALoss) {
  const std::vector<long long> win = {3, 5};  // red after red
  ultimate_update_counts_with_result(candidates, counts, 5, win);
  EXPECT_EQ(at("ftw_color"), 0);
  // Both counts stand at 0 after the win, so the unread -1 takes each to 1; in the initial count
  // it would end the streak instead.
  const std::vector<long long> unread = {3, 5, -1};
  ultimate_update_counts_with_result(candidates, counts, -1, unread);
  EXPECT_EQ(at("red"), 1);
  EXPECT_EQ(at("ftw_color"), 1);
}

TEST(UltimateUpdateDuplicates, AListedTwiceCandidateCountsOnce) {
  const std::vector<std::string> candidates = {"red", "ftw_color", "red"};
  auto counts = CandidateCounts::zeroed(candidates);
  const std::vector<long long> recent = {2, 4};
  ultimate_update_counts_with_result(candidates, counts, 4, recent);
  EXPECT_EQ(*counts.find("red"), 1);
  EXPECT_EQ(counts.entries().size(), 2u);
}

TEST(ReadyCandidates, InMappingOrder) {
  const std::vector<std::string> candidates = {"red", "ftw_parity", "even"};
  auto counts = CandidateCounts::zeroed(candidates);
  counts["red"] = 2;
  counts["ftw_parity"] = 3;
  // The threshold is inclusive: red, at exactly 2, is ready.
  EXPECT_EQ(ready_candidates(counts, 2), (std::vector<std::string>{"red", "ftw_parity"}));
  EXPECT_TRUE(ready_candidates(counts, 4).empty());
  EXPECT_EQ(ready_candidates(counts, 0).size(), 3u);
}

}  // namespace
}  // namespace tidewell::rules
