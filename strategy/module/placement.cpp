/*
 * Places chips on the live table by turning the host's plans into clicks. Each placement asks the
 * host for a plan and reads it whole into entries_ or bets_. It compares what the plan makes with
 * the amount asked, and only then selects chips and clicks. Chip plans share one click loop, while
 * chip-and-double plans are clicked position by position. What is clicked goes into the account's
 * on_layout, which later decides whether a double may be pressed at all, so it has to follow the
 * clicks and the undo.
 */
#include "module/placement.h"

#include <algorithm>
#include <climits>
#include <cmath>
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

// No table has more chips than this; a plan of more entries (each one a chip selection)
// or more double presses is not one to follow.
constexpr std::size_t kMaxPlanEntries = 64;
constexpr long long kMaxPresses = 64;
// The least amount of money: a chip worth less is none, whatever the table.
constexpr double kCent = 0.01;

// `chip, count = entry` or `bets, doubles = plan`.
std::pair<py::object, py::object> unpack_pair(py::handle value) {
  auto items = unpack(value, 2);
  return {std::move(items[0]), std::move(items[1])};
}

// A count as range() takes it: an integer (by __index__); false for anything else. `n`
// is clamped to 64 bits (no count that large is clicked); `size` is the count as a float,
// for what the plan would make.
bool whole_count(py::handle count, long long* n, double* size = nullptr) {
  py::object index;
  // A truth value passes here too, being an int subclass: True counts as 1.
  if (PyLong_Check(count.ptr())) {
    index = py::reinterpret_borrow<py::object>(count);
  } else {
    if (!PyIndex_Check(count.ptr())) return false;
    auto got = lenient([&] { return checked(PyNumber_Index(count.ptr())); });
    if (!got) return false;
    index = std::move(*got);
  }
  *n = clamp_to_long(index);
  if (size) {
    // At either clamp limit the real count may lie far beyond 64 bits, so its float is taken from
    // the integer itself.
    if (*n != LLONG_MAX && *n != LLONG_MIN) {
      *size = static_cast<double>(*n);
    } else {
      *size = PyLong_AsDouble(index.ptr());
      // -1.0 is also a valid result, so only the pending error tells an overflow. A count such as
      // 10**400 then becomes infinite, and so does the amount its entry makes.
      if (*size == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        *size = *n > 0 ? HUGE_VAL : -HUGE_VAL;
      }
    }
  }
  return true;
}

// `value != 0`, as the interpreter compares; without a call for the host's plain numbers.
bool nonzero(py::handle value) {
  if (PyLong_CheckExact(value.ptr())) return PyObject_IsTrue(value.ptr()) != 0;
  // A NaN is unequal to 0 and so counts as a chip here; known_chip then turns it down as not
  // finite.
  if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr()) != 0.0;
  const py::int_ zero(0);
  return not_equals(value, zero);
}

// seq[i], as the interpreter indexes it (its errors included).
py::object item(py::handle seq, Py_ssize_t i) {
  PyObject* s = seq.ptr();
  // An index past the end falls through to PyObject_GetItem, which raises IndexError instead of
  // reading outside the array.
  if (PyList_CheckExact(s) && i < PyList_GET_SIZE(s))
    return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(s, i));
  if (PyTuple_CheckExact(s) && i < PyTuple_GET_SIZE(s))
    return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(s, i));
  const py::int_ index(i);
  return checked(PyObject_GetItem(s, index.ptr()));
}

// A host value in a log line: its text, cut short; a value whose str() fails by its type.
std::string brief(py::handle value, std::size_t most = 300) {
  std::string out;
  if (auto shown = lenient([&] { return text::of(value); })) out = std::move(*shown);
  else out = std::string("<") + Py_TYPE(value.ptr())->tp_name + ">";
  if (out.size() > most) out = out.substr(0, most) + "...";
  return out;
}

}  // namespace

void Placement::pause_after_click() const { host_.ns().sleep(kPauseAfterClick); }

// `value` is written once the number is finite and above 0, even if the table then lacks the chip:
// with chips {1, 5}, a 3 sets it and still returns false. Use it only after a true result.
bool Placement::known_chip(py::handle chip, double* value) const {
  PyObject* c = chip.ptr();
  double v = 0.0;
  if (PyFloat_CheckExact(c)) {
    v = PyFloat_AS_DOUBLE(c);
  } else if (PyLong_CheckExact(c)) {
    v = PyLong_AsDouble(c);
    if (v == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();  // too large for a float: no chip of any table
      return false;
    }
  } else if (PyNumber_Check(c)) {
    const auto f = lenient([&] { return float_of(chip); });
    if (!f) return false;
    v = *f;
  } else {
    return false;  // a text, None, ...: no amount of money
  }
  if (!std::isfinite(v) || !(v > 0)) return false;
  *value = v;
  const auto& chips = account_.chips;
  if (chips.empty()) return v >= kCent;
  // Exact comparison with no tolerance: a chip computed as 0.1 + 0.2 does not match a table chip
  // of 0.3.
  return std::find(chips.begin(), chips.end(), v) != chips.end();
}

// On a refusal or an error, entries_ keeps what was read up to then, so a caller must clear or
// replace it before anything is clicked.
std::string Placement::read_chip_plan(py::handle plan) {
  entries_.clear();
  const auto add = [&](py::object chip, py::object count) -> std::string {
    if (entries_.size() == kMaxPlanEntries) return "more than 64 entries";
    Entry e;
    if (!known_chip(chip, &e.value)) return brief(chip, 60) + " is no chip of the table";
    double size = 0.0;
    if (!whole_count(count, &e.count, &size))
      return "count " + brief(count, 60) + " is no whole number";
    // A negative count must not lower the sum. For {5: 3, 1: -5} the clicks put down 15; counting
    // the second entry as -5 would make the plan look like 10 and let it pass for a smaller stake.
    e.amount = e.count > 0 ? e.value * size : 0.0;
    e.chip = std::move(chip);
    entries_.push_back(std::move(e));
    return {};
  };
  // Exact dicts only: a subclass may define its own items(), which the general path below
  // respects.
  if (PyDict_CheckExact(plan.ptr())) {
    if (static_cast<std::size_t>(PyDict_GET_SIZE(plan.ptr())) > kMaxPlanEntries)
      return "more than 64 entries";
    PyObject *chip, *count;
    for (Py_ssize_t pos = 0; PyDict_Next(plan.ptr(), &pos, &chip, &count);) {
      // Owned before anything of the host's can run (a chip's __float__) and change them.
      std::string why = add(py::reinterpret_borrow<py::object>(chip),
                            py::reinterpret_borrow<py::object>(count));
      if (!why.empty()) return why;
    }
    return {};
  }
  for (py::handle entry : plan.attr("items")()) {
    auto [chip, count] = unpack_pair(entry);
    std::string why = add(std::move(chip), std::move(count));
    if (!why.empty()) return why;
  }
  return {};
}

// Follows the button's effect position by position: bets (5, 0) with doubles (1, 1) makes 5, then
// 10, and the second position, which has no chip, brings it to 20.
std::string Placement::read_double_plan(py::handle plan, double* makes) {
  bets_.clear();
  const auto [bets, doubles] = unpack_pair(plan);
  // The length of `bets` rules. Further items in `doubles` are not read, and a shorter `doubles`
  // ends in the interpreter's IndexError.
  const Py_ssize_t n = checked(PyObject_Length(bets.ptr()));
  if (static_cast<std::size_t>(n) > kMaxPlanEntries) return "more than 64 chips";
  double amount = 0.0;
  long long presses = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::object chip = item(bets, i);
    const py::object press = item(doubles, i);
    Bet bet;
    if (nonzero(chip)) {
      if (!known_chip(chip, &bet.value)) return brief(chip, 60) + " is no chip of the table";
      bet.chip = std::move(chip);
      amount += bet.value;
    }
    if (nonzero(press)) {
      if (!whole_count(press, &bet.presses))
        return "presses " + brief(press, 60) + " are no whole number";
      bet.presses = std::max(bet.presses, 0LL);
      if (bet.presses > 0 && account_.on_layout > 0)
        return "a double would double the bets already on the layout";
      // Compared by subtraction because presses + bet.presses could overflow: a clamped count can
      // be as large as LLONG_MAX.
      if (bet.presses > kMaxPresses - presses) return "more than 64 presses of double";
      presses += bet.presses;
      // Doubles the whole sum so far, earlier chips included, and the limit above keeps this to 64
      // rounds for the whole plan.
      for (long long k = 0; k < bet.presses; ++k) amount *= 2.0;
    }
    bets_.push_back(std::move(bet));
  }
  *makes = amount;
  return {};
}

// An entry with a count of 0 or less still has its chip selected, but nothing is clicked for it.
// The sum comes from the clicks made, not from Entry::amount.
template <class Click>
double Placement::click_entries(py::handle balance, py::handle initial_balance, Click click) {
  double placed = 0.0;
  for (const Entry& e : entries_) {
    host_.click_at_base_unit(e.chip, balance, initial_balance);
    for (long long i = 0; i < e.count; ++i) {
      click();
      pause_after_click();
      placed += e.value;
    }
  }
  entries_.clear();
  account_.on_layout += placed;
  return placed;
}

void Placement::click_even_chance(std::string_view target_name) const {
  host_.click_even_chance(target_name);
}

double Placement::place_amount_on_ec(std::string_view target_name, double amount, double balance,
                                     py::handle initial_balance) {
  if (amount <= 0) return 0.0;
  const py::object unit_counts = host_.find_best_combination(py::float_(amount));
  std::string why = read_chip_plan(unit_counts);
  double makes = 0.0;
  if (why.empty()) {
    for (const Entry& e : entries_) makes += e.amount;
    makes = money::round2(makes);
  }
  // Both sides are rounded so that float residue refuses nothing: chips of 0.1 and 0.2 add up to
  // slightly more than 0.3. A plan that makes less than the amount is accepted, so callers must
  // use the returned sum.
  if (!why.empty() || makes > money::round2(amount)) {
    entries_.clear();
    host_.ns().log([&] {
      return "[TW] WARNING: chip plan " + brief(unit_counts) + " for stake=" + text::of(amount) +
             (why.empty() ? " makes " + text::of(makes) : ": " + why) + ": not placed";
    });
    return 0.0;
  }
  // Chips of every numeric kind add as floats, as the host's own arithmetic adds them.
  const double placed = click_entries(py::float_(balance), initial_balance,
                                      [&] { click_even_chance(target_name); });
  return money::round2(placed);
}

void Placement::keepalive_dummy_black(double min_chip) {
  const py::float_ chip_value(min_chip);
  // Without a usable chip plan from the host, one smallest chip: the undo takes back one.
  std::string why = "no plan";
  double makes = 0.0;
  long long chips = 0;
  // If the host call fails, `plan` stays empty and `why` keeps "no plan", which leads to the
  // single chip below without a log line.
  std::optional<py::object> plan =
      lenient([&] { return host_.find_best_combination(chip_value); });
  if (plan) {
    // Reading may raise halfway, for instance on an object without items(). The error becomes the
    // reason, and the partly filled entries_ is replaced below.
    why = lenient([&] { return read_chip_plan(*plan); }).value_or("it is no chip plan");
    for (const Entry& e : entries_) {
      makes += e.amount;
      chips += std::max(e.count, 0LL);
    }
    makes = money::round2(makes);
    if (why.empty() && makes > money::round2(min_chip)) why = "makes " + text::of(makes);
    if (why.empty() && chips > 1) why = text::of(chips) + " chips";
    if (!why.empty()) {
      host_.ns().log([&] {
        return "[TW] WAIT: chip plan " + brief(*plan) + " for the keep-alive dummy" +
               (why.rfind("makes ", 0) == 0 ? " " : ": ") + why + "; one chip of " +
               text::of(min_chip) + " instead";
      });
    }
  }
  if (!why.empty()) {
    entries_.clear();
    // Entry::amount stays 0.0 here, as click_entries works from value and count alone.
    entries_.push_back(Entry{chip_value, min_chip, 1});
  }
  const py::int_ zero(0);
  const double placed = click_entries(zero, zero, [&] { host_.click_even_chance("black"); });
  try {
    host_.click_at_undo();
  } catch (py::error_already_set& e) {
    if (!is_ordinary_error(e)) throw;
    host_.ns().log([&] {
      return "[TW] WAIT: keep-alive dummy on black but UNDO failed: " + error_text(e);
    });
    // on_layout keeps counting that chip, so read_double_plan refuses plans with double presses
    // for as long as it is counted.
    return;  // the chip stays on the layout
  }
  account_.on_layout -= placed;
  host_.ns().log([] { return std::string("[TW] WAIT: keep-alive dummy on black (UNDO called)"); });
}

// The host answers either with the old_way marker, which leads to a plain chip plan, or with a
// pair of chips and double presses. The bankroll figures come from the account, not from the
// caller.
double Placement::place_ds_optimized(double total_amount, int ds_idx) {
  const double total = money::round2(total_amount);
  if (total <= 0) return 0.0;
  const py::float_ amount(total);
  const py::float_ balance(account_.balance);
  const py::handle initial_balance = account_.initial_balance;
  const py::object plan = host_.optimize_bet_placement(amount);

  // An empty `why` means the plan was readable but made too much, so the log line then shows the
  // amount instead of a reason.
  const auto refuse = [&](const char* what, py::handle shown, const std::string& why,
                          double makes) {
    host_.ns().log([&] {
      return std::string("[TW] WAIT: ") + what + " " + brief(shown) + " for six-line " +
             text::of(ds_idx) + " stake=" + text::of(total) +
             (why.empty() ? " makes " + text::of(makes) : ": " + why) + ": not placed";
    });
    return 0.0;
  };

  if (equals(plan, host_.ns().names().old_way)) {
    const py::object unit_counts = host_.find_best_combination(amount);
    std::string why = read_chip_plan(unit_counts);
    double makes = 0.0;
    for (const Entry& e : entries_) makes += e.amount;
    makes = money::round2(makes);
    if (!why.empty() || makes > total) {
      entries_.clear();
      return refuse("chip plan", unit_counts, why, makes);
    }
    return click_entries(balance, initial_balance, [&] { host_.click_on_six(ds_idx); });
  }

  double makes = 0.0;
  std::string why = read_double_plan(plan, &makes);
  if (!why.empty() || money::round2(makes) > total) {
    bets_.clear();
    return refuse("placement plan", plan, why, money::round2(makes));
  }
  const double double_pause = equals(host_.ref().casino, host_.ns().names().stake_us)
                                  ? kPauseBeforeDoubleStake
                                  : kPauseBeforeDouble;
  // The order of positions sets the result: chip 5, one press, then chip 1 puts down 11, while
  // both chips before the press would give 12.
  for (const Bet& bet : bets_) {
    if (bet.chip) {
      host_.click_at_base_unit(bet.chip, balance, initial_balance);
      host_.click_on_six(ds_idx);
      pause_after_click();
    }
    for (long long k = 0; k < bet.presses; ++k) {
      host_.ns().sleep(double_pause);
      host_.click_at_double(initial_balance);
    }
  }
  bets_.clear();
  // Adding `makes` is right even with doubles: read_double_plan accepts presses only when
  // on_layout is not above 0, so they multiplied nothing but this plan's own chips.
  account_.on_layout += makes;
  return makes;
}

// `balance` and `initial_balance` serve only the black dummy, and `lines` is left untouched by it.
double Placement::place_wait_dummy_and_cost(std::string_view kind, double min_chip, double balance,
                                            py::handle initial_balance, SixLines* lines) {
  if (kind == "black") return place_amount_on_ec("black", min_chip, balance, initial_balance);
  double total = 0.0;
  for (std::size_t i = 0; i < kSixDs.size(); ++i) {
    // A refused six-line adds 0.0 and the others are still tried. Once one line has chips down,
    // on_layout is above 0, so a later line's plan that needs a double press is refused.
    const double placed = place_ds_optimized(min_chip, kSixDs[i]);
    if (lines) (*lines)[i] = placed;
    total += placed;
  }
  return money::round2(total);
}

}  // namespace tidewell::placement
