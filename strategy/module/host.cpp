#include "module/host.h"

namespace tidewell {

bool Host::is_light() const { return truth(op("is_light")(ref_.casino, ref_.table)); }

void Host::mute() const { op("mute")(ref_.casino, ref_.table); }

void Host::speak_message() const { op("speak_message")(); }

bool Host::bet_time_closed() const {
  return truth(op("bet_time_closed")(ref_.casino, ref_.table));
}

bool Host::can_I_bet() const { return truth(op("can_I_bet")(ref_.casino, ref_.table)); }

py::object Host::result_check(int k) const {
  return op("result_check")(ref_.casino, ref_.table, k);
}

py::object Host::get_base_units() const {
  return op("get_base_units")(ref_.casino, ref_.table, ref_.currency);
}

py::object Host::find_best_combination(py::handle amount) const {
  return op("find_best_combination")(ref_.casino, ref_.table, ref_.currency, amount,
                                     ref_.version);
}

py::object Host::optimize_bet_placement(py::handle amount) const {
  return op("optimize_bet_placement")(ref_.casino, ref_.table, ref_.currency, 1, amount,
                                      ref_.version);
}

void Host::click_at_base_unit(py::handle chip, py::handle balance,
                              py::handle initial_balance) const {
  op("click_at_base_unit")(ref_.casino, ref_.table, ref_.currency, chip, balance,
                           initial_balance, ref_.version);
}

void Host::click_even_chance(std::string_view area) const {
  const char* name = nullptr;
  if (area == "red") name = "click_on_red";
  else if (area == "black") name = "click_on_black";
  else if (area == "even") name = "click_on_even";
  else if (area == "odd") name = "click_on_odd";
  else if (area == "low") name = "click_on_first_half";
  else if (area == "high") name = "click_on_second_half";
  if (name) op(name)(ref_.casino, ref_.table);
}

void Host::click_on_six(int six_line) const {
  op("click_on_six")(ref_.casino, ref_.table, six_line);
}

void Host::click_at_double(py::handle initial_balance) const {
  op("click_at_double")(ref_.casino, ref_.table, initial_balance, ref_.version);
}

void Host::click_at_undo() const {
  using namespace py::literals;
  op("click_at_undo")(ref_.casino, ref_.table, "balance"_a = 0, "initial_balance"_a = 0);
}

py::object Host::format_time(py::handle seconds) const { return op("format_time")(seconds); }

void Host::save_balance(py::handle values) const { op("save_balance")(values); }

void Host::save_data(py::handle record) const { op("save_data")(record); }

void Host::send_email(py::handle to_addr, py::handle outcome, py::handle base_unit,
                      py::handle initial_balance, py::handle balance, py::handle goal,
                      py::handle total_time, py::handle strategy_name,
                      py::handle from_addr) const {
  using namespace py::literals;
  op("send_email")(ref_.casino, ref_.table, to_addr, outcome, ref_.currency, base_unit,
                   initial_balance, balance, goal, total_time, strategy_name,
                   "from_addr"_a = from_addr);
}

StatsWindow StatsWindow::open(const Namespace& ns, py::handle label, py::handle initial_balance) {
  return StatsWindow(ns.get("Live_Graph").attr("LiveGraph")(
      "Live Stats", label, "assets/Spinpilot_logo.ico", initial_balance));
}

void StatsWindow::update_graph(py::handle label, py::handle spins, py::handle balances,
                               py::handle stake) const {
  window_.attr("update_graph")(label, spins, balances, stake);
}

void StatsWindow::keep_alive() const { window_.attr("keep_alive")(); }

void StatsWindow::run() const { window_.attr("run")(); }

}  // namespace tidewell
