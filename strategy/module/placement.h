// Bets on the live table: stakes on the even-chance areas, the keep-alive dummy and the
// staying dummies, all through the host layer, in the order the clicks must reach the table.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "module/host.h"

namespace tidewell::placement {

namespace py = pybind11;

// What the placements read of the run's shared state: the bankroll as the host passed it
// and the run's own account of it, which the run keeps up to date.
struct Account {
  py::object initial_balance;
  double balance = 0.0;
};

class Placement {
 public:
  // Both are owned by the live run and outlive this object.
  Placement(const Host& host, const Account& account) : host_(host), account_(account) {}

  // One click on an even-chance area with the selected chip; other names do nothing.
  void click_even_chance(std::string_view target_name) const;

  // Puts `amount` on an area chip by chip along the host's chip plan; returns the amount
  // placed, rounded to 2 places (0.0 for an amount <= 0, without a host call).
  double place_amount_on_ec(std::string_view target_name, double amount, double balance,
                            py::handle initial_balance) const;

  // The smallest chip on black, taken back at once with undo: activity at no risk. Only
  // the chip plan and the undo may fail quietly.
  void keepalive_dummy_black(double min_chip) const;

  // `total_amount` on one six-line, chip by chip or by the host's chip-and-double plan.
  void place_ds_optimized(double total_amount, int ds_idx) const;

  // A staying dummy: min_chip on black, or min_chip on each non-overlapping six-line.
  // Returns what it took from the balance.
  double place_wait_dummy_and_cost(std::string_view kind, double min_chip, double balance,
                                   py::handle initial_balance) const;

 private:
  // Along a chip plan (chip value -> number of chips, in the order the mapping yields
  // them): selects each chip, then makes `click` as often as its count says, each click
  // followed by its pause. With `placed`, every chip clicked is added to it with the
  // interpreter's arithmetic, after its pause.
  template <class Click>
  void click_chip_plan(py::handle plan, py::handle balance, py::handle initial_balance,
                       Click click, py::object* placed = nullptr) const;
  void pause_after_click() const;

  const Host& host_;
  const Account& account_;
};

}  // namespace tidewell::placement
