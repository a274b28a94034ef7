#include "module/planning.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "module/random_source.h"
#include "planning/simulator.h"
#include "rules/money.h"

namespace tidewell::planning {

namespace {

constexpr int kRepetitions = 1000;
constexpr const char* kAmountNames[] = {"base_unit", "initial_balance", "goal", "max_loss"};

[[noreturn]] void bad_amount(int index, const char* rule, py::handle value) {
  raise_error(PyExc_ValueError, "%s %s, got %R", kAmountNames[index], rule, value.ptr());
}

// Integers up to 2**48: a run's sums and products of them stay far inside 2**53, where a
// double holds every integer exactly.
constexpr double kExactIntLimit = 281474976710656.0;

// The amounts as doubles when double arithmetic gives exactly what the interpreter's int
// and float arithmetic gives for them: floats, and ints (or truth values) within the limit.
// With an int base unit every product is an exact int, so then all four must be that small.
// Anything else (big ints, Decimal, Fraction, a text) runs on the interpreter's arithmetic.
std::optional<Amounts> exact_amounts(const GivenAmounts& args) {
  const py::handle given[] = {args.base_unit, args.initial_balance, args.goal, args.max_loss};
  double values[4];
  bool base_is_int = false;
  for (int i = 0; i < 4; ++i) {
    PyObject* o = given[i].ptr();
    if (PyFloat_CheckExact(o)) {
      values[i] = PyFloat_AS_DOUBLE(o);
    } else if (PyLong_CheckExact(o) || PyBool_Check(o)) {
      int overflow = 0;
      const long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (overflow || std::fabs(static_cast<double>(x)) > kExactIntLimit) return std::nullopt;
      values[i] = static_cast<double>(x);
      if (i == 0) base_is_int = true;
    } else {
      return std::nullopt;
    }
  }
  if (base_is_int)
    for (double v : values)
      if (std::isfinite(v) && std::fabs(v) > kExactIntLimit) return std::nullopt;
  return Amounts{values[0], values[1], values[2], values[3]};
}

// The same two checks for amounts of other types, through the interpreter: a non-finite
// value where float() gives one, and `base_unit <= 0`. A value float() refuses is left to
// the run's own arithmetic, which raises the interpreter's TypeError for a text.
void check_other_amounts(const GivenAmounts& args) {
  const py::handle given[] = {args.base_unit, args.initial_balance, args.goal, args.max_loss};
  for (int i = 0; i < 4; ++i) {
    if (PyLong_Check(given[i].ptr())) continue;
    const double value = PyFloat_AsDouble(given[i].ptr());
    if (value == -1.0 && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
      continue;
    }
    if (!std::isfinite(value)) bad_amount(i, "must be a finite number", given[i]);
  }
  if (compare(args.base_unit, py::int_(0), Py_LE))
    bad_amount(0, "must be greater than 0", args.base_unit);
}

// Scheme::hopeless in the run's own arithmetic (an int balance never absorbs a stake, a
// Decimal one does at its context's precision): a run that would spin, yet whose ends both
// lie more than 2**64 first stakes away, or in a direction the balance cannot move by that
// much. The first test is the run's own, so an error it raises is the run's error.
void check_reach_on_interpreter(const GivenAmounts& args) {
  const py::object base = py::reinterpret_borrow<py::object>(args.base_unit);
  const py::object initial = py::reinterpret_borrow<py::object>(args.initial_balance);
  const py::object goal = py::reinterpret_borrow<py::object>(args.goal);
  const py::object max_loss = py::reinterpret_borrow<py::object>(args.max_loss);
  const py::int_ one(1), thirteen(13);
  const py::object limit = (initial - max_loss) + ((thirteen * base) * one);
  if (!compare(initial, limit, Py_GE)) return;
  const py::object goal_level = initial + goal;
  if (!compare(initial, goal_level, Py_LT)) return;
  const py::object hopeless_stakes = checked(PyNumber_Lshift(one.ptr(), py::int_(64).ptr()));
  const py::object far = ((one * base) * thirteen) * hopeless_stakes;
  const bool goal_far = compare(goal_level - initial, far, Py_GT) ||
                        compare(initial + far, initial, Py_EQ);
  const bool floor_far = compare(initial - limit, far, Py_GT) ||
                         compare(initial - far, initial, Py_EQ);
  if (goal_far && floor_far) bad_amount(0, kTooSmallToMove.rule, args.base_unit);
}

// One run of the module's own simulator for fixed arguments, as often as asked, over one
// random source.
class OwnRuns {
 public:
  OwnRuns(const Namespace& ns, const module_state::State& state, const GivenAmounts& args)
      : ns_(ns), args_(args), source_(ns, *state.standard_random) {}

  bool run() {
    if (!checked_) check();
    if (simulation_) return simulation_->run(source_);
    source_.note_interpreter_ran();  // the host's objects may run code of their own
    return run_on_interpreter();
  }

  RandomSource& source() { return source_; }

 private:
  void check() {
    if (const auto amounts = exact_amounts(args_)) {
      if (const auto problem = find_problem(*amounts)) {
        const py::handle given[] = {args_.base_unit, args_.initial_balance, args_.goal,
                                    args_.max_loss};
        bad_amount(problem->index, problem->rule, given[problem->index]);
      }
      simulation_.emplace(*amounts);
      if (simulation_->scheme().hopeless())
        bad_amount(0, kTooSmallToMove.rule, args_.base_unit);
    } else {
      check_other_amounts(args_);
      check_reach_on_interpreter(args_);
    }
    checked_ = true;
  }

  // The run with the interpreter's own arithmetic on the host's objects, step for step;
  // the draws call the bound randint, since any of these objects may run code of its own.
  bool run_on_interpreter() {
    const py::object base = py::reinterpret_borrow<py::object>(args_.base_unit);
    const py::object initial = py::reinterpret_borrow<py::object>(args_.initial_balance);
    const py::object goal = py::reinterpret_borrow<py::object>(args_.goal);
    const py::object max_loss = py::reinterpret_borrow<py::object>(args_.max_loss);
    const py::int_ zero(0), one(1), two(2), thirteen(13), thirty_six(36);
    const Names& names = ns_.names();
    const py::object round = py::reinterpret_borrow<py::dict>(PyEval_GetBuiltins())[names.round];
    py::object balance = initial;
    std::vector<py::object> fibonacci{one, one};
    std::size_t k = 0;
    for (std::uint64_t spin = 1;; ++spin) {
      if (!compare(balance, (initial - max_loss) + ((thirteen * base) * fibonacci[k]), Py_GE))
        break;
      if (!compare(balance, initial + goal, Py_LT)) break;
      const py::object bet = (fibonacci[k] * base) * thirteen;
      const py::object result = call(ns_.get(names.random).attr(names.randint), {zero, thirty_six});
      balance = balance - bet;
      if (compare(one, result, Py_LE) && compare(result, thirteen, Py_LE)) {
        balance = balance + call(round, {(thirty_six * fibonacci[k]) * base, two});
        fibonacci = {one, one};
        k = 0;
      } else {
        if (k + 1 >= fibonacci.size())
          fibonacci.push_back(fibonacci.back() + fibonacci[fibonacci.size() - 2]);
        ++k;
      }
      checked(PyErr_CheckSignals());
      if (spin % 4096 == 0) {
        py::gil_scoped_release let_others_run;
      }
    }
    return compare(balance, initial + goal, Py_GE);
  }

  const Namespace& ns_;
  GivenAmounts args_;
  RandomSource source_;
  std::optional<Simulation> simulation_;
  bool checked_ = false;
};

py::object rate_of(const Namespace& ns, const module_state::State& state,
                   const GivenAmounts& args) {
  OwnRuns own(ns, state, args);
  const long long successes = with_flush(own.source(), [&] {
    long long result = 0;
    // The name is looked up again only where interpreter code may have run since, which
    // is all that could have rebound it.
    py::object simulator;
    std::uint64_t looked_up_at = 0;
    for (int i = 0; i < kRepetitions; ++i) {
      if (!simulator || own.source().interpreter_turns() != looked_up_at) {
        simulator = ns.get(ns.names().Tidewell_Simulator);
        looked_up_at = own.source().interpreter_turns();
      }
      if (simulator.is(state.own_simulator)) {
        result += own.run() ? 1 : 0;
        continue;
      }
      own.source().flush();  // the callee may draw from the generator itself
      own.source().note_interpreter_ran();
      const py::object answer =
          call(simulator, {args.base_unit, args.initial_balance, args.goal, args.max_loss});
      result += equals(answer, ns.names().yes) ? 1 : 0;
    }
    return result;
  });
  // result * 100 / repetition: both exact, so the division is the interpreter's.
  return py::float_(money::round2(static_cast<double>(successes * 100) / kRepetitions));
}

}  // namespace

py::object simulate(const Namespace& ns, const module_state::State& state,
                    const GivenAmounts& args) {
  OwnRuns own(ns, state, args);
  const bool reached = with_flush(own.source(), [&] { return own.run(); });
  return reached ? ns.names().yes : ns.names().no;
}

py::object success_rate(const Namespace& ns, const module_state::State& state,
                        const GivenAmounts& args, py::handle /*username*/,
                        py::handle already_checked) {
  if (!truth(already_checked)) ns.print("Please wait while calculating the probability ...");
  return rate_of(ns, state, args);
}

py::object optimal_base_unit(const Namespace& ns, const module_state::State& state,
                             const TableRef& table, py::handle initial_balance, py::handle goal,
                             py::handle max_loss, py::handle username) {
  ns.print("Please wait while calculating the optimal base unit ...");
  const py::bool_ already_checked(true);
  py::list percentages;
  const py::object base_units = Host(ns, table).get_base_units();
  for (py::handle base_unit : base_units) {
    const bool fits = compare(base_unit, goal, Py_LE) &&
                      compare(base_unit, initial_balance, Py_LE) &&
                      compare(base_unit, max_loss, Py_LE);
    // A chip of 0 or less would be refused by every run: it is rated like one that does
    // not fit, instead of ending the whole search.
    if (!fits || compare(base_unit, py::int_(0), Py_LE)) {
      percentages.append(0.0);
      continue;
    }
    const py::object percentage = ns.get(ns.names().Tidewell_Percentage);
    if (percentage.is(state.own_percentage)) {
      // already_checked is True: the own function would print nothing.
      percentages.append(
          rate_of(ns, state, GivenAmounts{base_unit, initial_balance, goal, max_loss}));
    } else {
      percentages.append(call(
          percentage, {base_unit, initial_balance, goal, max_loss, username, already_checked}));
    }
  }
  const py::object max_percentage = call(ns.get(ns.names().max), {percentages});
  const py::object index = percentages.attr("index")(max_percentage);
  return py::make_tuple(base_units[index], max_percentage);
}

}  // namespace tidewell::planning
