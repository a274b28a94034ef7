// The host layer: every call the strategy makes into the host's automation module
// `Spinpilot` and its statistics window `Live_Graph.LiveGraph`, with the host's own
// argument lists.
//
// `Spinpilot` is looked up in the module namespace at each call, and the operation on it
// then, so a host or a test that rebinds Tidewell.Spinpilot is heard at once; both lookups
// use the module's interned names. The table's identity (casino, table, currency, version)
// and every value the host hands over travel back as the very interpreter objects the host
// gave. Host errors pass through unchanged.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "module/namespace.h"

namespace tidewell {

// The values with which the host names one live table; passed to it unchanged.
struct TableRef {
  py::object casino;
  py::object table;
  py::object currency;
  py::object version = py::none();
};

class Host {
 public:
  Host(Namespace ns, TableRef table) : ns_(std::move(ns)), ref_(std::move(table)) {}

  const Namespace& ns() const { return ns_; }
  const TableRef& ref() const { return ref_; }

  bool is_light() const;
  void mute() const;
  void speak_message() const;
  bool bet_time_closed() const;
  bool can_I_bet() const;
  py::object result_check(int k) const;
  py::object get_base_units() const;

  // Mapping chip value -> number of chips for an amount.
  py::object find_best_combination(py::handle amount) const;
  // "Old way", or a pair (chip values, double presses) for one area.
  py::object optimize_bet_placement(py::handle amount) const;

  void click_at_base_unit(py::handle chip, py::handle balance, py::handle initial_balance) const;
  // One chip on an even-chance area, by the area's name ("red" ... "high"); other names
  // make no call.
  void click_even_chance(std::string_view area) const;
  void click_on_six(int six_line) const;
  void click_at_double(py::handle initial_balance) const;
  void click_at_undo() const;

  py::object format_time(py::handle seconds) const;
  void save_balance(py::handle values) const;
  void save_data(py::handle record) const;
  void send_email(py::handle to_addr, py::handle outcome, py::handle base_unit,
                  py::handle initial_balance, py::handle balance, py::handle goal,
                  py::handle total_time, py::handle strategy_name,
                  py::handle from_addr) const;

 private:
  // The host's operations, by their names in Names.
  enum Op : std::size_t {
    is_light_op, mute_op, speak_message_op, bet_time_closed_op, can_I_bet_op,
    result_check_op, get_base_units_op, find_best_combination_op, optimize_bet_placement_op,
    click_at_base_unit_op, click_on_red_op, click_on_black_op, click_on_even_op,
    click_on_odd_op, click_on_first_half_op, click_on_second_half_op, click_on_six_op,
    click_at_double_op, click_at_undo_op, format_time_op, save_balance_op, save_data_op,
    send_email_op, op_count
  };
  // The host operation `which` of the Spinpilot bound now.
  py::object op(Op which) const;

  Namespace ns_;
  TableRef ref_;
  // The run asks for the same operations of the same host module many times a spin: what
  // a lookup found is kept while the namespace and the module's dict are unchanged.
  struct Found {
    DictMark dict;
    py::object value;
  };
  mutable Remembered host_module_;
  mutable std::array<Found, op_count> ops_;
};

// The host's live statistics window, made only when a run shows live stats.
class StatsWindow {
 public:
  static StatsWindow open(const Namespace& ns, py::handle label, py::handle initial_balance);

  void update_graph(py::handle label, py::handle spins, py::handle balances,
                    py::handle stake) const;
  void keep_alive() const;
  void run() const;

 private:
  StatsWindow(py::object window, const Namespace& ns) : window_(std::move(window)), ns_(ns) {}
  py::object window_;
  Namespace ns_;
};

}  // namespace tidewell
