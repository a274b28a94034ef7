// Outcome rules of a single-zero wheel: which even-chance areas a winning number falls in,
// which area a follow-the-winner mode plays after it, and whether a stake wins on it.
//
// Pure C++: no interpreter types. Winning numbers are 0..36; -1 marks a result that could
// not be read. Every predicate treats a number outside 1..36 as winning no area.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tidewell::rules {

// The six static targets, in the order the strategy lists them (STATIC_EC).
inline constexpr std::array<std::string_view, 6> kStaticTargets = {"red", "black", "even",
                                                                   "odd", "low",   "high"};
// The follow-the-winner modes (FTW_MODES).
inline constexpr std::array<std::string_view, 3> kFtwModes = {"ftw_color", "ftw_parity",
                                                              "ftw_range"};

bool is_static_target(std::string_view name);
bool is_ftw_mode(std::string_view name);
// A name counts as a mode for the waiting counters when it begins with "ftw".
bool names_ftw_mode(std::string_view name);

bool is_red(long long n);
bool is_black(long long n);
bool is_even(long long n);
bool is_odd(long long n);
bool is_low(long long n);
bool is_high(long long n);

// The area of each kind a number falls in; "zero" for a kind it wins nothing of.
struct Bucket {
  std::string_view color;
  std::string_view parity;
  std::string_view range;
};
Bucket outcome_bucket(long long n);

// The static target a follow-the-winner mode plays after prev_n; none after a zero, an
// unread result, or for a name that is no mode.
std::optional<std::string_view> ftw_target_from_prev(long long prev_n, std::string_view mode);

// True when a stake on target_name wins on n; false for any name that is no static target.
bool would_win_fixed(std::string_view target_name, long long n);

// The two tables that give back half of an even-chance stake when zero wins. The names
// must match exactly, letter case included.
bool is_french_table(std::string_view table);

}  // namespace tidewell::rules
