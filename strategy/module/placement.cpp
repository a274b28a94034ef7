#include "module/placement.h"

#include <optional>
#include <utility>

#include "module/convert.h"
#include "module/text.h"
#include "placement/settlement.h"
#include "rules/money.h"

namespace tidewell::placement {

namespace {

constexpr double kPauseAfterClick = 0.05;
constexpr double kPauseBeforeDouble = 0.2;
constexpr double kPauseBeforeDoubleStake = 0.5;  // Stake_us needs longer to take a double

// A repeat count as range() takes it: an integer (by __index__); negative means none.
long long repeat_count(py::handle count) {
  return clamp_to_long(checked(PyNumber_Index(count.ptr())));
}

// `chip, count = entry` or `bets, doubles = plan`.
std::pair<py::object, py::object> unpack_pair(py::handle value) {
  auto items = unpack(value, 2);
  return {std::move(items[0]), std::move(items[1])};
}

// What a chip plan puts down: every chip value times its count, added with the
// interpreter's arithmetic, as the clicks add them.
py::object plan_amount(py::handle plan) {
  py::object total = py::float_(0.0);
  for (py::handle entry : plan.attr("items")()) {
    const auto [chip, count] = unpack_pair(entry);
    const long long n = repeat_count(count);
    if (n > 0) total = total + chip * py::int_(n);
  }
  return total;
}

// A plan is checked before a chip is clicked: a host that answers more than was asked
// ({1.0: 100} for a stake of 1.00) would bet what the run never decided, or click for ever.
// Less than asked is what the table's chips make of it (the amount placed says so).
bool places_more(py::handle plan, double amount, double* placed) {
  *placed = money::round2(float_of(plan_amount(plan)));
  return *placed > money::round2(amount);
}

}  // namespace

void Placement::pause_after_click() const { host_.ns().sleep(kPauseAfterClick); }

template <class Click>
void Placement::click_chip_plan(py::handle plan, py::handle balance, py::handle initial_balance,
                                Click click, py::object* placed) const {
  for (py::handle entry : plan.attr("items")()) {
    const auto [chip, count] = unpack_pair(entry);
    host_.click_at_base_unit(chip, balance, initial_balance);
    for (long long i = 0, n = repeat_count(count); i < n; ++i) {
      click();
      pause_after_click();
      if (placed) *placed = *placed + chip;
    }
  }
}

void Placement::click_even_chance(std::string_view target_name) const {
  host_.click_even_chance(target_name);
}

double Placement::place_amount_on_ec(std::string_view target_name, double amount, double balance,
                                     py::handle initial_balance) const {
  if (amount <= 0) return 0.0;
  const py::object unit_counts = host_.find_best_combination(py::float_(amount));
  if (double planned = 0.0; places_more(unit_counts, amount, &planned)) {
    host_.ns().print("[TW] WARNING: chip plan " + text::of(unit_counts) + " for stake=" +
                     text::of(amount) + " makes " + text::of(planned) + ": not placed");
    return 0.0;
  }
  // Summed with the interpreter's arithmetic, so chip values of any numeric kind add as
  // the host's own code would add them.
  py::object placed = py::float_(0.0);
  click_chip_plan(unit_counts, py::float_(balance), initial_balance,
                  [&] { click_even_chance(target_name); }, &placed);
  return money::round2(float_of(placed));
}

void Placement::keepalive_dummy_black(double min_chip) const {
  const py::float_ chip_value(min_chip);
  // Without a chip plan from the host, one smallest chip.
  std::optional<py::object> unit_counts =
      lenient([&] { return host_.find_best_combination(chip_value); });
  if (double planned = 0.0; unit_counts && places_more(*unit_counts, min_chip, &planned)) {
    host_.ns().print("[TW] WAIT: chip plan " + text::of(*unit_counts) + " for the keep-alive "
                     "dummy makes " + text::of(planned) + "; one chip of " +
                     text::of(min_chip) + " instead");
    unit_counts.reset();
  }
  if (!unit_counts) {
    py::dict one_chip;
    one_chip[chip_value] = 1;
    unit_counts = std::move(one_chip);
  }
  const py::int_ zero(0);
  click_chip_plan(*unit_counts, zero, zero, [&] { host_.click_even_chance("black"); });
  try {
    host_.click_at_undo();
  } catch (py::error_already_set& e) {
    if (!is_ordinary_error(e)) throw;
    host_.ns().print("[TW] WAIT: keep-alive dummy on black but UNDO failed: " +
                     error_text(e));
    return;
  }
  host_.ns().print("[TW] WAIT: keep-alive dummy on black (UNDO called)");
}

void Placement::place_ds_optimized(double total_amount, int ds_idx) const {
  const double total = money::round2(total_amount);
  if (total <= 0) return;
  const py::float_ amount(total);
  const py::float_ balance(account_.balance);
  const py::handle initial_balance = account_.initial_balance;
  const py::object plan = host_.optimize_bet_placement(amount);

  if (equals(plan, py::str("Old way"))) {
    click_chip_plan(host_.find_best_combination(amount), balance, initial_balance,
                    [&] { host_.click_on_six(ds_idx); });
    return;
  }

  const auto [bets, doubles] = unpack_pair(plan);
  const py::int_ zero(0);
  const double double_pause = equals(host_.ref().casino, py::str("Stake_us"))
                                  ? kPauseBeforeDoubleStake
                                  : kPauseBeforeDouble;
  for (std::size_t i = 0, n = py::len(bets); i < n; ++i) {
    const py::object chip = bets[py::int_(i)];
    if (not_equals(chip, zero)) {
      host_.click_at_base_unit(chip, balance, initial_balance);
      host_.click_on_six(ds_idx);
      pause_after_click();
    }
    const py::object presses = doubles[py::int_(i)];
    if (not_equals(presses, zero)) {
      for (long long k = 0, m = repeat_count(presses); k < m; ++k) {
        host_.ns().sleep(double_pause);
        host_.click_at_double(initial_balance);
      }
    }
  }
}

double Placement::place_wait_dummy_and_cost(std::string_view kind, double min_chip, double balance,
                                            py::handle initial_balance) const {
  if (kind == "black") return place_amount_on_ec("black", min_chip, balance, initial_balance);
  double total = 0.0;
  for (const int ds : kSixDs) {
    place_ds_optimized(min_chip, ds);
    total += min_chip;
  }
  return money::round2(total);
}

}  // namespace tidewell::placement
