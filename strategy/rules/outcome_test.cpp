/*
 * Pins the outcome rules with tables of numbers and names: the areas a number falls in, the area a
 * mode plays next, and whether a fixed stake wins. Area results are string_views, so EXPECT_EQ
 * against the tables' char pointers compares text, not addresses. The other tests cover the colour
 * split, table names and the two ways of recognizing a mode name.
 */
#include "rules/outcome.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewell::rules {
namespace {

// Columns: number, color, parity, range.
struct BucketCase {
  long long n;
  const char* color;
  const char* parity;
  const char* range;
};

// 18 and 19 sit on either side of the low/high boundary, and -1 and 37 lie just outside the wheel,
// where nothing is won.
constexpr BucketCase kBuckets[] = {
    {0, "zero", "zero", "zero"},   {-1, "zero", "zero", "zero"}, {37, "zero", "zero", "zero"},
    {10, "black", "even", "low"},  {11, "black", "odd", "low"},  {19, "red", "odd", "high"},
    {36, "red", "even", "high"},   {18, "red", "even", "low"},   {29, "black", "odd", "high"},
    {1, "red", "odd", "low"},
};

TEST(OutcomeBucket, ClassifiesEveryKind) {
  for (const auto& c : kBuckets) {
    SCOPED_TRACE(c.n);
    const Bucket b = outcome_bucket(c.n);
    EXPECT_EQ(b.color, c.color);
    EXPECT_EQ(b.parity, c.parity);
    EXPECT_EQ(b.range, c.range);
  }
}

TEST(OutcomeBucket, RedAndBlackSplitTheWheel) {
  int red = 0, black = 0;
  for (long long n = 1; n <= 36; ++n) {
    // Unequal answers mean exactly one colour per number; the totals below then catch an uneven
    // split.
    EXPECT_NE(is_red(n), is_black(n)) << n;
    red += is_red(n);
    black += is_black(n);
  }
  EXPECT_EQ(red, 18);
  EXPECT_EQ(black, 18);
}

TEST(OutcomeBucket, ZeroAndOutsideWinNothing) {
  for (long long n : {0LL, 37LL, -1LL, 100LL}) {
    EXPECT_FALSE(is_red(n) || is_black(n) || is_even(n) || is_odd(n) || is_low(n) || is_high(n))
        << n;
  }
}

// Columns: previous number, mode, expected area ("" for none).
struct FtwCase {
  long long prev;
  const char* mode;
  const char* area;
};

// "ftw_colour" gives no area because a mode name must match in full, and "red" gives none because
// it is a target but no mode.
constexpr FtwCase kFtw[] = {
    {0, "ftw_color", ""},       {-1, "ftw_parity", ""},     {18, "ftw_range", "low"},
    {19, "ftw_range", "high"},  {5, "red", ""},             {2, "ftw_color", "black"},
    {3, "ftw_parity", "odd"},   {36, "ftw_parity", "even"}, {5, "ftw_colour", ""},
    {5, "ultimate", ""},
};

TEST(FtwTarget, FollowsThePreviousNumber) {
  for (const auto& c : kFtw) {
    SCOPED_TRACE(std::string(c.mode) + " after " + std::to_string(c.prev));
    const auto area = ftw_target_from_prev(c.prev, c.mode);
    EXPECT_EQ(area.value_or(""), c.area);
  }
}

// Columns: target, number, wins.
struct WinCase {
  const char* target;
  long long n;
  bool wins;
};

// ftw_color fails on 5 because a mode is no static target, whatever area it would play; "Red"
// fails on its capital letter.
constexpr WinCase kWins[] = {
    {"black", 0, false}, {"red", 0, false},   {"ftw_color", 5, false}, {"high", 37, false},
    {"red", 5, true},    {"black", 17, true}, {"even", 2, true},       {"odd", 2, false},
    {"low", 18, true},   {"high", 19, true},  {"ultimate", 5, false},  {"Red", 5, false},
};

TEST(WouldWinFixed, OnlyStaticTargetsWin) {
  for (const auto& c : kWins) {
    SCOPED_TRACE(std::string(c.target) + " on " + std::to_string(c.n));
    EXPECT_EQ(would_win_fixed(c.target, c.n), c.wins);
  }
}

TEST(FrenchTable, NeedsTheWholeNameInItsCase) {
  EXPECT_TRUE(is_french_table("French Roulette Gold"));
  EXPECT_TRUE(is_french_table("French Roulette La Partage"));
  EXPECT_FALSE(is_french_table("French Roulette"));
  EXPECT_FALSE(is_french_table("french roulette gold"));
  EXPECT_FALSE(is_french_table("French Roulette Gold "));
  EXPECT_FALSE(is_french_table(""));
}

TEST(TargetNames, StaticAndModesAreApart) {
  EXPECT_TRUE(is_static_target("low"));
  EXPECT_FALSE(is_static_target("ftw_color"));
  EXPECT_TRUE(is_ftw_mode("ftw_range"));
  // ftwx passes the prefix test below but names no mode, so the two checks cannot stand in for
  // each other.
  EXPECT_FALSE(is_ftw_mode("ftwx"));
  EXPECT_TRUE(names_ftw_mode("ftwx"));
  EXPECT_FALSE(names_ftw_mode("red"));
}

}  // namespace
}  // namespace tidewell::rules
