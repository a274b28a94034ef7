#include "rules/outcome.h"

#include <algorithm>

namespace tidewell::rules {

namespace {

bool in_range(long long n, long long lo, long long hi) { return lo <= n && n <= hi; }

}  // namespace

bool is_static_target(std::string_view name) {
  return std::find(kStaticTargets.begin(), kStaticTargets.end(), name) != kStaticTargets.end();
}

bool is_ftw_mode(std::string_view name) {
  return std::find(kFtwModes.begin(), kFtwModes.end(), name) != kFtwModes.end();
}

bool names_ftw_mode(std::string_view name) { return name.substr(0, 3) == "ftw"; }

bool is_red(long long n) {
  static constexpr std::array<long long, 18> kRed = {1,  3,  5,  7,  9,  12, 14, 16, 18,
                                                     19, 21, 23, 25, 27, 30, 32, 34, 36};
  return std::binary_search(kRed.begin(), kRed.end(), n);
}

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
  const Bucket b = outcome_bucket(prev_n);
  std::string_view area;
  if (mode == "ftw_color") area = b.color;
  else if (mode == "ftw_parity") area = b.parity;
  else if (mode == "ftw_range") area = b.range;
  else return std::nullopt;
  if (area == "zero") return std::nullopt;
  return area;
}

bool would_win_fixed(std::string_view target_name, long long n) {
  if (n == 0) return false;
  if (target_name == "red") return is_red(n);
  if (target_name == "black") return is_black(n);
  if (target_name == "even") return is_even(n);
  if (target_name == "odd") return is_odd(n);
  if (target_name == "low") return is_low(n);
  if (target_name == "high") return is_high(n);
  return false;
}

bool is_french_table(std::string_view table) {
  return table == "French Roulette Gold" || table == "French Roulette La Partage";
}

}  // namespace tidewell::rules
