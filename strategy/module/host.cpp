/*
 * Forwards each request of a live run to a callable of the host's Python module, and each
 * statistics update to the host's window object. A Host method boxes its plain C++ values, puts
 * the stored table identity around them in the order the host expects, and calls what op()
 * resolves at that moment. op() keeps found callables in mutable slots, so even the const methods
 * change state. Answers come back as bool where the run only branches on them, otherwise as the
 * host's own object for the caller to interpret.
 */
#include "module/host.h"

#include <iterator>

namespace tidewell {

namespace {

// Each operation's name, in the order of Host::Op.
constexpr py::str Names::* kOperationNames[] = {
    &Names::is_light, &Names::mute, &Names::speak_message, &Names::bet_time_closed,
    &Names::can_I_bet, &Names::result_check, &Names::get_base_units,
    &Names::find_best_combination, &Names::optimize_bet_placement, &Names::click_at_base_unit,
    &Names::click_on_red, &Names::click_on_black, &Names::click_on_even, &Names::click_on_odd,
    &Names::click_on_first_half, &Names::click_on_second_half, &Names::click_on_six,
    &Names::click_at_double, &Names::click_at_undo, &Names::format_time, &Names::save_balance,
    &Names::save_data, &Names::send_email};

}  // namespace

// Resolves in two steps: the module bound in the namespace, then the operation on it. The result
// is an owning reference, so the callable outlives its slot being refilled while the call runs.
py::object Host::op(Op which) const {
  // This checks only the count. Names and enum must also agree in order, because `which` indexes
  // both the name table and the cache.
  static_assert(std::size(kOperationNames) == op_count);
  const py::object host = ns_.get(ns_.names().Spinpilot, host_module_);
  const py::str& name = ns_.names().*kOperationNames[which];
  // A module's attribute is its dict's entry (no type of module has attributes by these
  // names), so a plain module is asked its dict; anything else, and a name a module lacks
  // (its __getattr__), as the interpreter asks it.
  if (Py_IS_TYPE(host.ptr(), &PyModule_Type)) {
    PyObject* dict = PyModule_GetDict(host.ptr());
    Found& found = ops_[which];
    // A hit needs both a kept value and the same unchanged dict, so rebinding an operation on the
    // module forces a new lookup.
    if (found.value && found.dict.holds(dict)) return found.value;
    // The stale callable is dropped first: if the lookup finds nothing or throws, the slot stays
    // empty and cannot match later.
    found.value = py::object();
    if (py::object value = find_item(dict, name)) {
      found.dict.set(dict);
      found.value = value;
      return value;
    }
  }
  return checked(PyObject_GetAttr(host.ptr(), name.ptr()));
}

bool Host::is_light() const {
  return truth(call(op(is_light_op), {ref_.casino, ref_.table}));
}

void Host::mute() const { call(op(mute_op), {ref_.casino, ref_.table}); }

void Host::speak_message() const { call(op(speak_message_op), {}); }

bool Host::bet_time_closed() const {
  return truth(call(op(bet_time_closed_op), {ref_.casino, ref_.table}));
}

bool Host::can_I_bet() const {
  return truth(call(op(can_I_bet_op), {ref_.casino, ref_.table}));
}

// LiveRun seeds its history with k from 13 down to 1 and reads each new spin with k = 1, so 1 is
// the latest result.
py::object Host::result_check(int k) const {
  return call(op(result_check_op), {ref_.casino, ref_.table, py::int_(k)});
}

py::object Host::get_base_units() const {
  return call(op(get_base_units_op), {ref_.casino, ref_.table, ref_.currency});
}

py::object Host::find_best_combination(py::handle amount) const {
  return call(op(find_best_combination_op),
              {ref_.casino, ref_.table, ref_.currency, amount, ref_.version});
}

py::object Host::optimize_bet_placement(py::handle amount) const {
  return call(op(optimize_bet_placement_op),
              {ref_.casino, ref_.table, ref_.currency, py::int_(1), amount, ref_.version});
}

void Host::click_at_base_unit(py::handle chip, py::handle balance,
                              py::handle initial_balance) const {
  call(op(click_at_base_unit_op),
       {ref_.casino, ref_.table, ref_.currency, chip, balance, initial_balance, ref_.version});
}

void Host::click_even_chance(std::string_view area) const {
  // op_count doubles as "no match". It is one past the last name, so it must never reach op();
  // "low" gives click_on_first_half_op, while an unknown area leaves the sentinel and returns
  // without a call.
  Op which = op_count;
  if (area == "red") which = click_on_red_op;
  else if (area == "black") which = click_on_black_op;
  else if (area == "even") which = click_on_even_op;
  else if (area == "odd") which = click_on_odd_op;
  else if (area == "low") which = click_on_first_half_op;
  else if (area == "high") which = click_on_second_half_op;
  if (which != op_count) call(op(which), {ref_.casino, ref_.table});
}

void Host::click_on_six(int six_line) const {
  call(op(click_on_six_op), {ref_.casino, ref_.table, py::int_(six_line)});
}

void Host::click_at_double(py::handle initial_balance) const {
  call(op(click_at_double_op), {ref_.casino, ref_.table, initial_balance, ref_.version});
}

void Host::click_at_undo() const {
  const py::int_ zero(0);
  // click_at_undo(casino, table, balance=0, initial_balance=0)
  call(op(click_at_undo_op), {ref_.casino, ref_.table, zero, zero},
       ns_.names().undo_keywords);
}

py::object Host::format_time(py::handle seconds) const {
  return call(op(format_time_op), {seconds});
}

void Host::save_balance(py::handle values) const { call(op(save_balance_op), {values}); }

void Host::save_data(py::handle record) const { call(op(save_data_op), {record}); }

// The parameter order differs from the host's: the currency goes in between outcome and base_unit,
// and only from_addr is passed by keyword.
void Host::send_email(py::handle to_addr, py::handle outcome, py::handle base_unit,
                      py::handle initial_balance, py::handle balance, py::handle goal,
                      py::handle total_time, py::handle strategy_name,
                      py::handle from_addr) const {
  // send_email(casino, table, to_addr, ..., strategy_name, from_addr=from_addr)
  call(op(send_email_op),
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

// LiveRun::play calls this last, after its report is sent and its guard released, because the
// window's loop may start another run on the same thread.
void StatsWindow::run() const { call(window_.attr(ns_.names().run), {}); }

}  // namespace tidewell
