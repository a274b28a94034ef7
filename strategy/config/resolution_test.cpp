/*
 * Pins down how setting texts resolve, mostly through tables that put the form's answer beside the
 * parameter list's, so that a text the two treat differently stands out in one row. The remaining
 * tests cover the watch list's filtering and default, and the edges of the usable increment.
 */
#include "config/resolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tidewell::config {
namespace {

// Columns: normalised text, the form's target, the parameter list's target.
struct TargetCase {
  const char* text;
  const char* form;
  const char* list;
};

constexpr TargetCase kTargets[] = {
    {"red", "red", "red"},
    {"high", "high", "high"},
    {"ftw_range", "ftw_range", "ftw_range"},
    {"ultimate", "ultimate", "ultimate"},
    {"ftw color", "ftw_color", "red"},  // aliases are the form's only
    {"ftw parity", "ftw_parity", "red"},
    {"ftw range", "ftw_range", "red"},
    {"follow_color", "ftw_color", "red"},
    {"follow_parity", "ftw_parity", "red"},
    {"follow_range", "ftw_range", "red"},
    {"follow color", "red", "red"},
    {"zero", "red", "red"},
    {"none", "red", "red"},
    {"", "red", "red"},
    {"Red", "red", "red"},  // not normalised: no match
    {"red ", "red", "red"},
};

TEST(Target, FormAndListResolution) {
  for (const auto& c : kTargets) {
    // Names the row's text in a failure, which the line number alone would not tell inside a loop.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(form_target(c.text), c.form);
    EXPECT_EQ(list_target(c.text), c.list);
  }
}

TEST(Target, NamesAndWatchModes) {
  // Written out again, not shared with the code under test, so a name dropped or misspelt there
  // fails here.
  const std::vector<std::string> watch = {"red", "black", "even", "odd", "low", "high",
                                          "ftw_color", "ftw_parity", "ftw_range"};
  for (const auto& name : watch) {
    EXPECT_TRUE(is_watch_mode(name)) << name;
    EXPECT_TRUE(is_target_name(name)) << name;
  }
  EXPECT_TRUE(is_target_name("ultimate"));
  EXPECT_FALSE(is_watch_mode("ultimate"));
  EXPECT_FALSE(is_target_name("ftw color"));
  // The explicit length keeps the null character in the string. The match must compare all four
  // characters and not stop at the null, as a C string comparison would.
  EXPECT_FALSE(is_watch_mode(std::string("red\0", 4)));
}

// Columns: normalised text, the form's kind, the parameter list's kind ("" for none).
struct DummyCase {
  const char* text;
  const char* form;
  const char* list;
};

constexpr DummyCase kDummies[] = {
    {"black", "black", "black"}, {"six_ds", "six_ds", "six_ds"}, {"sixds", "six_ds", "six_ds"},
    {"six ds", "black", ""},     {"six-ds", "black", ""},        {"", "black", ""},
    {"none", "black", ""},       {"null", "black", ""},          {"red", "black", ""},
};

TEST(DummyType, FormAndListKinds) {
  for (const auto& c : kDummies) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(form_dummy_type(c.text), c.form);
    const auto list = list_dummy_type(c.text);
    // No value turns into "", which is how the table writes it.
    EXPECT_EQ(list.value_or(""), c.list);
  }
}

TEST(NoValueText, OnlyTheThreeTexts) {
  for (const char* t : {"", "none", "null"}) EXPECT_TRUE(is_no_value_text(t)) << t;
  // " " and "None" would match once normalised; they fail because the function leaves that to its
  // caller.
  for (const char* t : {" ", "nil", "0", "None"}) EXPECT_FALSE(is_no_value_text(t)) << t;
}

TEST(WatchList, KeepsModesInOrderWithRepeats) {
  // "ftw range" is a form alias and "ultimate" a target name, yet neither is a watch mode, so both
  // must go.
  const std::vector<std::string> pieces = {"red", "red", "zero", "ftw_range", "ftw range",
                                           "ultimate", "", "odd"};
  // The extra parentheses around the expected list keep the preprocessor from splitting it at its
  // commas.
  EXPECT_EQ(watch_list_of(pieces),
            (std::vector<std::string>{"red", "red", "ftw_range", "odd"}));
}

TEST(WatchList, NothingUsableGivesTheDefault) {
  const std::vector<std::string> defaults = {"red", "black", "even"};
  // No pieces at all takes the same path as pieces that are all refused.
  EXPECT_EQ(watch_list_of({}), defaults);
  const std::vector<std::string> junk = {"none", "ultimate", "follow_color"};
  EXPECT_EQ(watch_list_of(junk), defaults);
  // Each call gives its own list: a caller that changes one leaves the next one whole.
  auto first = default_watch_list();
  // Would show up in the next call's result if the function handed out a shared list.
  first.push_back("odd");
  EXPECT_EQ(default_watch_list(), defaults);
}

TEST(Increment, NegativeAndNonFiniteGiveZero) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(usable_increment(0.5), 0.5);
  EXPECT_EQ(usable_increment(3.0), 3.0);
  EXPECT_EQ(usable_increment(-2.0), 0.0);
  // The limit is exactly zero, with no tolerance for tiny negatives.
  EXPECT_EQ(usable_increment(-1e-300), 0.0);
  EXPECT_EQ(usable_increment(inf), 0.0);
  EXPECT_EQ(usable_increment(-inf), 0.0);
  EXPECT_EQ(usable_increment(std::nan("")), 0.0);
  // The largest finite double passes unchanged: there is no upper limit short of infinity.
  EXPECT_EQ(usable_increment(1.7976931348623157e308), 1.7976931348623157e308);
  // -0.0 is not below zero; it stays as the interpreter's float() gave it.
  EXPECT_TRUE(std::signbit(usable_increment(-0.0)));
}

}  // namespace
}  // namespace tidewell::config
