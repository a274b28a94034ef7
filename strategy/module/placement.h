// Bets on the live table: stakes on the even-chance areas, the keep-alive dummy and the
// staying dummies, all through the host layer, in the order the clicks must reach the table.
//
// Every plan the host answers is read once and checked before its first click: its chips
// are chips the table has, its counts and double presses whole and bounded, and what it
// puts on the layout no more than the amount asked. A plan that fails is not clicked (one
// log line shows it), and what a placement returns is what its clicks put down.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "module/host.h"

namespace tidewell::placement {

namespace py = pybind11;

// What the placements read of the run's shared state: the bankroll as the host passed it
// and the run's own account of it, which the run keeps up to date; the table's chips; and
// what the run has on the layout.
struct Account {
  py::object initial_balance;
  double balance = 0.0;
  // The table's chip values as start-up read them (distinct, above 0); empty when the
  // table did not say, and then any chip of a cent or more is taken for one.
  std::vector<double> chips;
  // What this run's clicks put on the layout since the table last took a number: a press
  // of the double button doubles all of it, not just the chip it follows.
  double on_layout = 0.0;
};

// Per six-line of SIX_DS, what the six-line dummy put on it.
using SixLines = std::array<double, 6>;

class Placement {
 public:
  // Both are owned by the live run and outlive this object.
  Placement(const Host& host, Account& account) : host_(host), account_(account) {}

  // One click on an even-chance area with the selected chip; other names do nothing.
  void click_even_chance(std::string_view target_name) const;

  // Puts `amount` on an area chip by chip along the host's chip plan; returns the amount
  // placed, rounded to 2 places (0.0 for an amount <= 0, without a host call, and for a
  // plan that fails its check, without a click).
  double place_amount_on_ec(std::string_view target_name, double amount, double balance,
                            py::handle initial_balance);

  // The smallest chip on black, taken back at once with undo: activity at no risk. Only
  // the chip plan and the undo may fail quietly; a plan that is not one chip of at most
  // min_chip gives way to one chip of min_chip.
  void keepalive_dummy_black(double min_chip);

  // `total_amount` on one six-line, chip by chip or by the host's chip-and-double plan;
  // returns what it put on the six-line (0.0 when the plan failed its check).
  double place_ds_optimized(double total_amount, int ds_idx);

  // A staying dummy: min_chip on black, or min_chip on each non-overlapping six-line.
  // Returns what it took from the balance, and in `lines` (six-line dummy) what each
  // six-line took.
  double place_wait_dummy_and_cost(std::string_view kind, double min_chip, double balance,
                                   py::handle initial_balance, SixLines* lines = nullptr);

 private:
  // One entry of a chip plan, as read before any click.
  struct Entry {
    py::object chip;     // the host's own object, handed back to it
    double value = 0.0;  // the chip's amount
    long long count = 0; // chips to click; a negative count clicks none, as range() would
    double amount = 0.0; // what they make
  };

  // Reads a chip plan (chip value -> number of chips, in the order the mapping yields
  // them) into `entries_`; empty, or why it cannot be clicked. An object that is no
  // mapping raises the interpreter's error, as reading it would.
  std::string read_chip_plan(py::handle plan);
  // Reads the chip-and-double form ("Old way" aside) into `bets_`, the amount it puts down
  // into *makes; empty, or why it cannot be clicked.
  std::string read_double_plan(py::handle plan, double* makes);
  // The chip's amount, when it is one the table has.
  bool known_chip(py::handle chip, double* value) const;
  // Selects each chip of `entries_`, then clicks as often as its count says, each click
  // followed by its pause; returns the chips' amount, added in click order.
  template <class Click>
  double click_entries(py::handle balance, py::handle initial_balance, Click click);
  void pause_after_click() const;

  const Host& host_;
  Account& account_;
  // Scratch space of the plan being placed, emptied once it is clicked.
  std::vector<Entry> entries_;
  struct Bet {
    py::object chip;     // null: no chip at this position
    double value = 0.0;
    long long presses = 0;
  };
  std::vector<Bet> bets_;
};

}  // namespace tidewell::placement
