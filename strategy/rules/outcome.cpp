/*
 * Sorts winning numbers into even-chance areas and answers whether a named target wins. Names are
 * looked up in the header's arrays and their index is cast to the enum, so array and enum order
 * must match. A number becomes a one-byte NumberClass, on which ftw_area and would_win_fixed work,
 * while outcome_bucket applies the is_ predicates to the plain number; both ways rest on the one
 * table in is_red.
 */
#include "rules/outcome.h"

#include <algorithm>

namespace tidewell::rules {

namespace {

bool in_range(long long n, long long lo, long long hi) { return lo <= n && n <= hi; }

}  // namespace

std::optional<Area> area_named(std::string_view name) {
  for (int i = 0; i < kAreas; ++i)
    if (kStaticTargets[i] == name) return static_cast<Area>(i);
  return std::nullopt;
}

std::string_view name_of(Area area) { return kStaticTargets[static_cast<int>(area)]; }

// Negative numbers, zero and those above 36 are sorted out first, so area bits are set just for 1
// to 36. For 19 these are red (1), odd (8) and high (32), giving 41; such codes stay below 64,
// clear of the special kinds.
NumberClass NumberClass::of(long long n) {
  if (n < 0) return NumberClass(kUnread);
  if (n == 0) return NumberClass(kZero);
  if (n > 36) return NumberClass(kOffWheel);
  const auto bit = [](Area a) { return static_cast<std::uint8_t>(1u << static_cast<int>(a)); };
  return NumberClass(static_cast<std::uint8_t>((is_red(n) ? bit(Area::red) : bit(Area::black)) |
                                               (n % 2 == 0 ? bit(Area::even) : bit(Area::odd)) |
                                               (n <= 18 ? bit(Area::low) : bit(Area::high))));
}

std::optional<FtwKind> ftw_kind_named(std::string_view mode) {
  for (int i = 0; i < 3; ++i)
    if (kFtwModes[i] == mode) return static_cast<FtwKind>(i);
  return std::nullopt;
}

std::optional<Area> ftw_area(NumberClass prev, FtwKind kind) {
  if (!prev.on_wheel()) return std::nullopt;
  // Each kind is a pair of areas, side by side in Area's order.
  const auto first = static_cast<Area>(2 * static_cast<int>(kind));
  const auto second = static_cast<Area>(2 * static_cast<int>(kind) + 1);
  // For parity, index 1, the pair is areas 2 and 3, even and odd. A number on the wheel wins one
  // of the two, so failing the first means the second: after 3 that is odd.
  return prev.wins(first) ? first : second;
}

bool is_static_target(std::string_view name) { return area_named(name).has_value(); }

bool is_ftw_mode(std::string_view name) { return ftw_kind_named(name).has_value(); }

bool names_ftw_mode(std::string_view name) { return name.substr(0, 3) == "ftw"; }

bool is_red(long long n) {
  // Must stay in ascending order, as binary_search needs.
  static constexpr std::array<long long, 18> kRed = {1,  3,  5,  7,  9,  12, 14, 16, 18,
                                                     19, 21, 23, 25, 27, 30, 32, 34, 36};
  return std::binary_search(kRed.begin(), kRed.end(), n);
}

// The range test is needed because 0 and 37 are not red either.
bool is_black(long long n) { return in_range(n, 1, 36) && !is_red(n); }
bool is_even(long long n) { return in_range(n, 1, 36) && n % 2 == 0; }
bool is_odd(long long n) { return in_range(n, 1, 36) && n % 2 == 1; }
bool is_low(long long n) { return in_range(n, 1, 18); }
bool is_high(long long n) { return in_range(n, 19, 36); }

Bucket outcome_bucket(long long n) {
  Bucket b{"zero", "zero", "zero"};
  if (is_red(n)) b.color = "red";
  else if (is_black(n)) b.color = "black";
  if (is_even(n)) b.parity = "even";
  else if (is_odd(n)) b.parity = "odd";
  if (is_low(n)) b.range = "low";
  else if (is_high(n)) b.range = "high";
  return b;
}

std::optional<std::string_view> ftw_target_from_prev(long long prev_n, std::string_view mode) {
  const auto kind = ftw_kind_named(mode);
  if (!kind) return std::nullopt;
  const auto area = ftw_area(NumberClass::of(prev_n), *kind);
  if (!area) return std::nullopt;
  return name_of(*area);
}

bool would_win_fixed(std::string_view target_name, long long n) {
  const auto area = area_named(target_name);
  return area && NumberClass::of(n).wins(*area);
}

bool is_french_table(std::string_view table) {
  return table == "French Roulette Gold" || table == "French Roulette La Partage";
}

}  // namespace tidewell::rules
