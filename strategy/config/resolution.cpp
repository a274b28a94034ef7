/*
 * Maps normalised setting texts to canonical names by exact comparison, with no trimming or case
 * folding. The form's functions always settle on a name, while list_dummy_type can answer with
 * none. Both target functions test the real names first and fall back to "red"; only the form's
 * looks at the aliases in between.
 */
#include "config/resolution.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tidewell::config {
namespace {

constexpr std::array<std::string_view, 9> kWatchModes = {
    "red", "black", "even", "odd", "low", "high", "ftw_color", "ftw_parity", "ftw_range"};

// Consulted only for a text that is no target name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kAliases = {{
    {"ftw color", "ftw_color"},
    {"ftw parity", "ftw_parity"},
    {"ftw range", "ftw_range"},
    {"follow_color", "ftw_color"},
    {"follow_parity", "ftw_parity"},
    {"follow_range", "ftw_range"},
}};

}  // namespace

bool is_watch_mode(std::string_view text) {
  return std::find(kWatchModes.begin(), kWatchModes.end(), text) != kWatchModes.end();
}

bool is_target_name(std::string_view text) { return text == "ultimate" || is_watch_mode(text); }

std::string form_target(std::string_view normalised) {
  if (is_target_name(normalised)) return std::string(normalised);
  // "follow_range" gives "ftw_range", but "follow color" with a space is not listed and falls
  // through to "red".
  for (const auto& [alias, target] : kAliases)
    if (alias == normalised) return std::string(target);
  return "red";
}

std::string list_target(std::string_view normalised) {
  return is_target_name(normalised) ? std::string(normalised) : "red";
}

bool is_no_value_text(std::string_view normalised) {
  return normalised.empty() || normalised == "none" || normalised == "null";
}

std::string form_dummy_type(std::string_view normalised) {
  return normalised == "six_ds" || normalised == "sixds" ? "six_ds" : "black";
}

std::optional<std::string> list_dummy_type(std::string_view normalised) {
  if (normalised == "black") return "black";
  if (normalised == "six_ds" || normalised == "sixds") return "six_ds";
  return std::nullopt;
}

std::vector<std::string> default_watch_list() { return {"red", "black", "even"}; }

std::vector<std::string> watch_list_of(std::span<const std::string> pieces) {
  std::vector<std::string> watch;
  // Aliases and "ultimate" are dropped, not translated: "red", "ftw range", "odd" leaves "red",
  // "odd".
  for (const auto& piece : pieces)
    if (is_watch_mode(piece)) watch.push_back(piece);
  return watch.empty() ? default_watch_list() : watch;
}

double usable_increment(double value) {
  // NaN needs the isfinite test, as it would pass the comparison with zero. -0.0 is not below 0.0
  // and is returned with its sign.
  if (!std::isfinite(value) || value < 0.0) return 0.0;
  return value;
}

}  // namespace tidewell::config
