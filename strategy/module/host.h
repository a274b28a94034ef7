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
  // The host operation `name` of the Spinpilot bound now.
  py::object op(const py::str& name) const;

  Namespace ns_;
  TableRef ref_;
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
