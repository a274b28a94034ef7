#include "module/host.h"

namespace tidewell {

py::object Host::op(const py::str& name) const {
  const py::object host = ns_.get(ns_.names().Spinpilot);
  // A module's attribute is its dict's entry (no type of module has attributes by these
  // names), so a plain module is asked its dict; anything else, and a name a module lacks
  // (its __getattr__), as the interpreter asks it.
  if (Py_IS_TYPE(host.ptr(), &PyModule_Type)) {
    if (py::object found = find_item(PyModule_GetDict(host.ptr()), name)) return found;
  }
  return checked(PyObject_GetAttr(host.ptr(), name.ptr()));
}

bool Host::is_light() const {
  return truth(call(op(ns_.names().is_light), {ref_.casino, ref_.table}));
}

void Host::mute() const { call(op(ns_.names().mute), {ref_.casino, ref_.table}); }

void Host::speak_message() const { call(op(ns_.names().speak_message), {}); }

bool Host::bet_time_closed() const {
  return truth(call(op(ns_.names().bet_time_closed), {ref_.casino, ref_.table}));
}

bool Host::can_I_bet() const {
  return truth(call(op(ns_.names().can_I_bet), {ref_.casino, ref_.table}));
}

py::object Host::result_check(int k) const {
  return call(op(ns_.names().result_check), {ref_.casino, ref_.table, py::int_(k)});
}

py::object Host::get_base_units() const {
  return call(op(ns_.names().get_base_units), {ref_.casino, ref_.table, ref_.currency});
}

py::object Host::find_best_combination(py::handle amount) const {
  return call(op(ns_.names().find_best_combination),
              {ref_.casino, ref_.table, ref_.currency, amount, ref_.version});
}

py::object Host::optimize_bet_placement(py::handle amount) const {
  return call(op(ns_.names().optimize_bet_placement),
              {ref_.casino, ref_.table, ref_.currency, py::int_(1), amount, ref_.version});
}

void Host::click_at_base_unit(py::handle chip, py::handle balance,
                              py::handle initial_balance) const {
  call(op(ns_.names().click_at_base_unit),
       {ref_.casino, ref_.table, ref_.currency, chip, balance, initial_balance, ref_.version});
}

void Host::click_even_chance(std::string_view area) const {
  const Names& n = ns_.names();
  const py::str* name = nullptr;
  if (area == "red") name = &n.click_on_red;
  else if (area == "black") name = &n.click_on_black;
  else if (area == "even") name = &n.click_on_even;
  else if (area == "odd") name = &n.click_on_odd;
  else if (area == "low") name = &n.click_on_first_half;
  else if (area == "high") name = &n.click_on_second_half;
  if (name) call(op(*name), {ref_.casino, ref_.table});
}

void Host::click_on_six(int six_line) const {
  call(op(ns_.names().click_on_six), {ref_.casino, ref_.table, py::int_(six_line)});
}

void Host::click_at_double(py::handle initial_balance) const {
  call(op(ns_.names().click_at_double), {ref_.casino, ref_.table, initial_balance, ref_.version});
}

void Host::click_at_undo() const {
  const py::int_ zero(0);
  // click_at_undo(casino, table, balance=0, initial_balance=0)
  call(op(ns_.names().click_at_undo), {ref_.casino, ref_.table, zero, zero},
       ns_.names().undo_keywords);
}

py::object Host::format_time(py::handle seconds) const {
  return call(op(ns_.names().format_time), {seconds});
}

void Host::save_balance(py::handle values) const { call(op(ns_.names().save_balance), {values}); }

void Host::save_data(py::handle record) const { call(op(ns_.names().save_data), {record}); }

void Host::send_email(py::handle to_addr, py::handle outcome, py::handle base_unit,
                      py::handle initial_balance, py::handle balance, py::handle goal,
                      py::handle total_time, py::handle strategy_name,
                      py::handle from_addr) const {
  // send_email(casino, table, to_addr, ..., strategy_name, from_addr=from_addr)
  call(op(ns_.names().send_email),
       {ref_.casino, ref_.table, to_addr, outcome, ref_.currency, base_unit, initial_balance,
        balance, goal, total_time, strategy_name, from_addr},
       ns_.names().email_keywords);
}

StatsWindow StatsWindow::open(const Namespace& ns, py::handle label, py::handle initial_balance) {
  const py::object window_class = ns.get(ns.names().Live_Graph).attr(ns.names().LiveGraph);
  return StatsWindow(call(window_class, {py::str("Live Stats"), label,
                                         py::str("assets/Spinpilot_logo.ico"), initial_balance}),
                     ns);
}

void StatsWindow::update_graph(py::handle label, py::handle spins, py::handle balances,
                               py::handle stake) const {
  call(window_.attr(ns_.names().update_graph), {label, spins, balances, stake});
}

void StatsWindow::keep_alive() const { call(window_.attr(ns_.names().keep_alive), {}); }

void StatsWindow::run() const { call(window_.attr(ns_.names().run), {}); }

}  // namespace tidewell
