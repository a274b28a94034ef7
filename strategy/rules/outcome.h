// Outcome rules of a single-zero wheel: which even-chance areas a winning number falls in,
// which area a follow-the-winner mode plays after it, and whether a stake wins on it.
//
// Pure C++: no interpreter types. Winning numbers are 0..36; -1 marks a result that could
// not be read. Every predicate treats a number outside 1..36 as winning no area.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tidewell::rules {

// The six static targets, in the order the strategy lists them (STATIC_EC).
inline constexpr std::array<std::string_view, 6> kStaticTargets = {"red", "black", "even",
                                                                   "odd", "low",   "high"};
// The follow-the-winner modes (FTW_MODES).
inline constexpr std::array<std::string_view, 3> kFtwModes = {"ftw_color", "ftw_parity",
                                                              "ftw_range"};

// The six areas by index, in the order of kStaticTargets.
enum class Area : std::uint8_t { red, black, even, odd, low, high };
inline constexpr int kAreas = 6;
std::optional<Area> area_named(std::string_view name);
std::string_view name_of(Area area);

// A winning number as every rule sees it, in one byte. Two numbers of one class are alike
// to every rule of the strategy (its areas, follow-the-winner, its counters and dummies):
// on the wheel the class is the set of areas the number wins (always one colour, one
// parity and one range); else it says what the number is: zero, unread (any negative
// number, as -1 marks it), or off the wheel (37 and above).
class NumberClass {
 public:
  static NumberClass of(long long n);
  // No number at all: the history before its first entry.
  static constexpr NumberClass none() { return NumberClass(kNone); }
  static constexpr NumberClass zero() { return NumberClass(kZero); }

  bool wins(Area area) const { return (code_ >> static_cast<int>(area)) & 1u; }
  bool on_wheel() const { return code_ != kZero && code_ < kUnread; }
  bool is_zero() const { return code_ == kZero; }
  bool is_unread() const { return code_ == kUnread; }
  bool is_none() const { return code_ == kNone; }

  // The class as a rule that looks only at the areas in `area_mask` sees it: the other
  // areas dropped, and an off-wheel number taken for zero (neither has an area).
  NumberClass projected(std::uint8_t area_mask) const {
    if (on_wheel()) return NumberClass(static_cast<std::uint8_t>(code_ & area_mask));
    return code_ == kOffWheel ? zero() : *this;
  }

  std::uint8_t code() const { return code_; }
  bool operator==(const NumberClass&) const = default;

 private:
  // On the wheel: one bit per Area won. The other kinds use the two top bits.
  static constexpr std::uint8_t kZero = 0, kUnread = 0x40, kOffWheel = 0x80, kNone = 0xC0;
  explicit constexpr NumberClass(std::uint8_t code) : code_(code) {}
  std::uint8_t code_;
};

// The three follow-the-winner kinds, in the order of kFtwModes.
enum class FtwKind : std::uint8_t { color, parity, range };
std::optional<FtwKind> ftw_kind_named(std::string_view mode);

// The area a follow-the-winner kind plays after `prev`: the area of that kind `prev` fell
// in; none unless `prev` is on the wheel.
std::optional<Area> ftw_area(NumberClass prev, FtwKind kind);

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
