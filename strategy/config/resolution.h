// Resolution of the strategy's settings from normalised texts: target names and their
// aliases, the dummy kinds, the ultimate watch list, and the usable increment.
//
// "Normalised" means the value's text form with surrounding whitespace removed and
// letters lower-cased, as the interpreter does it; the interpreter-facing callers produce
// it, so that Unicode whitespace and case rules stay the interpreter's own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::config {

// One of the ten target names: the six static areas, the three follow-the-winner modes,
// "ultimate".
bool is_target_name(std::string_view text);

// One of the nine names a watch list may hold (every target name but "ultimate"); also
// the targets the classic parameter list accepts.
bool is_watch_mode(std::string_view text);

// The form's target: a target name as it is, else its alias ("ftw color",
// "follow_range", ...), else "red".
std::string form_target(std::string_view normalised);

// The parameter list's target: "ultimate" or a watch mode as it is, else "red". The
// form's aliases do not apply here.
std::string list_target(std::string_view normalised);

// "", "none" and "null": texts that stand for no value.
bool is_no_value_text(std::string_view normalised);

// The form's dummy kind: "six_ds" for "six_ds" and "sixds", "black" for everything else.
std::string form_dummy_type(std::string_view normalised);

// The parameter list's dummy kind: "black", "six_ds" (also "sixds"), or none for the
// no-value texts and anything else.
std::optional<std::string> list_dummy_type(std::string_view normalised);

// "red", "black", "even": a new list every time.
std::vector<std::string> default_watch_list();

// The watch modes among the normalised pieces, in order and with repeats; the default
// list when none is a watch mode.
std::vector<std::string> watch_list_of(std::span<const std::string> pieces);

// An increment as a run can use it: below zero, infinite or not a number gives 0.0 (a
// non-finite increment would turn every later stake into inf or nan).
double usable_increment(double value);

}  // namespace tidewell::config
