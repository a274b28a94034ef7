// The module namespace, read at the moment of use; the state each module object keeps;
// and the exported callables, bound in the namespace with the interpreter's own calling
// rules.
//
// Interpreter code finds a module global by looking in the module's dict and then in the
// builtins, each time it runs; a name that the host or a test rebinds (Tidewell.time,
// Tidewell.Spinpilot, Tidewell.test, ...) is what the next lookup finds. The C++ side keeps
// exactly that rule: it holds the module's dict, never the objects bound in it.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "module/convert.h"

namespace tidewell {

namespace py = pybind11;

// Every name the binding looks up in the namespace or on a host object, the keyword names
// of its host calls and the texts its callables answer with, each made once per module as
// an interned text: a lookup with one allocates nothing and hashes nothing anew.
struct Names {
  // Module globals, in the namespace's binding order, then the builtins behind them.
  py::str Spinpilot = intern("Spinpilot");
  py::str time = intern("time");
  py::str random = intern("random");
  py::str os = intern("os");
  py::str tk = intern("tk");
  py::str json = intern("json");
  py::str datetime = intern("datetime");
  py::str simpledialog = intern("simpledialog");
  py::str Live_Graph = intern("Live_Graph");
  py::str test = intern("test");
  py::str read_data_from_file = intern("read_data_from_file");
  py::str process_tidewell_data = intern("process_tidewell_data");
  py::str Tidewell_Simulator = intern("Tidewell_Simulator");
  py::str Tidewell_Percentage = intern("Tidewell_Percentage");
  py::str print = intern("print");
  py::str open = intern("open");
  py::str round = intern("round");
  py::str max = intern("max");

  // Attributes: time.sleep; random.randint and what it runs through on the generator; and
  // the host's operations with their own names.
  py::str sleep = intern("sleep");
  py::str randint = intern("randint");
  py::str randrange = intern("randrange");
  py::str _randbelow = intern("_randbelow");
  py::str getrandbits = intern("getrandbits");
  py::str is_light = intern("is_light");
  py::str mute = intern("mute");
  py::str speak_message = intern("speak_message");
  py::str bet_time_closed = intern("bet_time_closed");
  py::str can_I_bet = intern("can_I_bet");
  py::str result_check = intern("result_check");
  py::str get_base_units = intern("get_base_units");
  py::str find_best_combination = intern("find_best_combination");
  py::str optimize_bet_placement = intern("optimize_bet_placement");
  py::str click_at_base_unit = intern("click_at_base_unit");
  py::str click_on_red = intern("click_on_red");
  py::str click_on_black = intern("click_on_black");
  py::str click_on_even = intern("click_on_even");
  py::str click_on_odd = intern("click_on_odd");
  py::str click_on_first_half = intern("click_on_first_half");
  py::str click_on_second_half = intern("click_on_second_half");
  py::str click_on_six = intern("click_on_six");
  py::str click_at_double = intern("click_at_double");
  py::str click_at_undo = intern("click_at_undo");
  py::str format_time = intern("format_time");
  py::str save_balance = intern("save_balance");
  py::str save_data = intern("save_data");
  py::str send_email = intern("send_email");
  py::str now = intern("now");
  py::str strftime = intern("strftime");
  py::str day = intern("day");
  py::str month = intern("month");
  py::str year = intern("year");
  py::str LiveGraph = intern("LiveGraph");
  py::str update_graph = intern("update_graph");
  py::str keep_alive = intern("keep_alive");
  py::str run = intern("run");

  // Keyword names of host calls, as the tuple a vectorcall takes.
  py::tuple undo_keywords = keywords({"balance", "initial_balance"});
  py::tuple email_keywords = keywords({"from_addr"});

  // Answers of Tidewell_Simulator.
  py::str yes = intern("yes");
  py::str no = intern("no");

  // Texts the live run compares the host's values with.
  py::str old_way = intern("Old way");
  py::str stake_us = intern("Stake_us");

  // Where print writes: sys.stdout, found in the interpreter's own sys module; and the
  // definition of the built-in print, which writes nothing while that is None.
  py::str stdout_name = intern("stdout");

  // The live run's pauses, made once: a float per pause would be made and freed many
  // times a spin. Null for a length that is none of them.
  PyObject* pause(double seconds) const {
    for (const auto& [length, value] : pauses)
      if (length == seconds) return value.ptr();
    return nullptr;
  }
  std::array<std::pair<double, py::object>, 4> pauses = {
      {{0.05, py::float_(0.05)}, {0.2, py::float_(0.2)}, {0.5, py::float_(0.5)},
       {7.0, py::float_(7.0)}}};
  py::object sys = py::module_::import("sys");
  // The standard datetime class, whose strftime of a run's date the live run knows.
  py::object datetime_class = py::module_::import("datetime").attr("datetime");
  const PyMethodDef* builtin_print = builtin_print_definition();

 private:
  static py::str intern(const char* text);
  static py::tuple keywords(std::initializer_list<const char*> texts);
  static const PyMethodDef* builtin_print_definition();
};

// ---- Lookups remembered while what they read is unchanged ------------------------------

// The version tag of a dict (PEP 509, which CPython 3.12 keeps): it changes with every
// change to the dict, and no two states of any dicts share one. Deprecated for the dict
// watchers that replace it later, but kept up to date by 3.12, the interpreter this module
// is built for; a watcher would add a callback to every change of the dicts watched (the
// host module's at every table it opens).
inline std::uint64_t dict_version(PyObject* dict) {
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)
  return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
#endif
}

// One dict as a lookup read it: the same dict at the same version has the same contents (a
// dict freed and another made at its address has another version). Only compared.
struct DictMark {
  PyObject* dict = nullptr;
  std::uint64_t version = 0;

  void set(PyObject* d) {
    dict = d;
    version = dict_version(d);
  }
  bool holds(PyObject* d) const { return d == dict && dict_version(d) == version; }
};

// What a name's lookup found, with the dicts it read: the very object a lookup now would
// find while both are unchanged, so a rebinding is still heard at the next use.
struct Remembered {
  DictMark globals, builtins;
  py::object value;
};

class Namespace {
 public:
  // The builtins behind the globals are those of the code that called into the module,
  // the same at every moment of one call: taken once.
  Namespace(py::dict globals, std::shared_ptr<const Names> names)
      : globals_(std::move(globals)),
        builtins_(py::reinterpret_borrow<py::object>(PyEval_GetBuiltins())),
        names_(std::move(names)) {}
  // Over a dict of the caller's making (a test's), with names of its own.
  explicit Namespace(py::dict globals);

  const Names& names() const { return *names_; }

  // The module global `key`, else the builtin of that name; NameError otherwise.
  py::object get(const py::str& key) const;
  py::object get(const char* name) const;
  // The same, but null when neither holds the name (no error set).
  py::object find(const py::str& key) const;
  // get(key), read again only when the namespace or the builtins changed since `memo`
  // was filled: a live run asks for the same few names many times a spin.
  const py::object& get(const py::str& key, Remembered& memo) const;

  // One console line through the interpreter's print, so the host's sys.stdout sees it.
  void print(const std::string& line) const;

  // One console line made by `make()` and printed as print() does; the line is not even
  // made when printing it would write nothing: `print` is the interpreter's own and
  // sys.stdout is None (print then returns at once, and a worker that drops the log of
  // its runs sets it so).
  template <class Make>
  void log(Make&& make) const {
    if (const py::object printer = log_printer()) call(printer, {text_of_utf8(make())});
  }
  // The print a line goes to now, or null when it would write nothing.
  py::object log_printer() const;

  // A blocking pause through the bound time.sleep; Ctrl-C ends it with KeyboardInterrupt.
  void sleep(double seconds) const;

  // The switch `test`, as the namespace holds it now.
  bool test_switch() const;

 private:
  py::dict globals_;
  py::object builtins_;
  std::shared_ptr<const Names> names_;
  // The names a live run looks up at every spin, and where print writes.
  mutable Remembered time_, print_, test_;
  // log_printer's answer for the print `log_for_`, while sys's dict stays as `sys_`.
  mutable py::object log_for_, log_answer_;
  mutable DictMark sys_;
};

// ---- The state of one module object ---------------------------------------------------

namespace planning {
struct StandardRandom;  // module/random_source.h
}

// Each import makes a module object of its own (multi-phase init), and each keeps its own
// State in the interpreter's per-module state; its callables find their namespace and
// state through the module they belong to. These fill the module's definition.
namespace module_state {

constexpr Py_ssize_t kSize = sizeof(void*);  // room for a pointer to the state

// What a module object keeps beside its dict, made at its import. The collector sees every
// object in it (traverse), so a module that is no longer imported is freed with its
// functions, which hold the module as their self.
struct State {
  std::shared_ptr<const Names> names;
  // Set by register_planning: the standard `random` as the import found it, and the
  // module's own Tidewell_Simulator and Tidewell_Percentage, whose work the planning
  // callables do in place while the namespace still holds them.
  std::unique_ptr<const planning::StandardRandom> standard_random;
  py::object own_simulator, own_percentage;
};

// Sets up the state of a freshly made module; before anything else of its init runs.
void create(PyObject* module);
// The state of a module whose state is set up; RuntimeError when it is gone.
State& of(PyObject* module);
// The namespace of a module whose state is set up; RuntimeError when it is gone.
Namespace namespace_of(PyObject* module);

int traverse(PyObject* module, visitproc visit, void* arg);
int clear(PyObject* module);
void free(void* module);

}  // namespace module_state

// ---- The exported callables -------------------------------------------------------------

// One call of an exported callable: its arguments in parameter order, and the namespace and
// state of the module the callable belongs to (alive while the call runs: the function
// being called holds its module).
class Call {
 public:
  Call(Namespace ns, const module_state::State& state, std::span<PyObject* const> arguments)
      : ns_(std::move(ns)), state_(state), arguments_(arguments) {}

  const Namespace& ns() const { return ns_; }
  const module_state::State& state() const { return state_; }
  py::object operator[](std::size_t i) const {
    return py::reinterpret_borrow<py::object>(arguments_[i]);
  }

 private:
  Namespace ns_;
  const module_state::State& state_;
  std::span<PyObject* const> arguments_;
};

// An exported callable as `def name(parameters...)` would define it: every parameter by
// position or by keyword, none with a default, and the interpreter's own TypeError for any
// other call, raised before the body runs and showing no argument's text.
struct Callable {
  const char* name;
  std::span<const char* const> parameters;
  py::object (*body)(const Call& call);
  const char* doc = nullptr;
};

constexpr std::size_t kMaxParameters = 12;

// Binds the arguments of a call of `name` as the interpreter binds them for a function
// whose parameters are `parameters`, all positional-or-keyword without defaults: the
// `positional` ones first, then each of `keyword_names` with its value at the same place
// of `keyword_values`. Fills `bound` (one borrowed slot per parameter) and returns true,
// or sets the interpreter's TypeError for that call (missing, too many, unexpected or
// repeated keyword) and returns false.
bool bind_arguments(const char* name, std::span<const char* const> parameters,
                    std::span<PyObject* const> positional,
                    std::span<PyObject* const> keyword_names, PyObject* const* keyword_values,
                    PyObject** bound);

// The same over the tuple and dict a pybind11 function taking (py::args, py::kwargs) gets;
// the interpreter's TypeError is thrown. For callables defined with pybind11's m.def.
std::vector<py::object> bind_arguments(const char* name,
                                       std::span<const char* const> parameters,
                                       const py::args& args, const py::kwargs& kwargs);

namespace detail {

PyObject* dispatch(const Callable& callable, PyObject* module, PyObject* const* args,
                   Py_ssize_t nargsf, PyObject* keyword_names) noexcept;
std::string documentation(const Callable& callable);
void add_function(py::module_& m, PyMethodDef& method);

// One entry point per callable, so that the function's self can be its module.
template <const Callable& callable>
PyObject* entry(PyObject* module, PyObject* const* args, Py_ssize_t nargsf,
                PyObject* keyword_names) {
  return dispatch(callable, module, args, nargsf, keyword_names);
}

}  // namespace detail

// Binds `callable` in the namespace of `m` as a built-in function whose self is `m`: it
// looks names up in that module's namespace, and the interpreter's collector can free the
// module and its functions together (each holds the other).
template <const Callable& callable>
void define(py::module_& m) {
  static_assert(callable.parameters.size() <= kMaxParameters);
  // The C-level definition the function object points at: plain data, alive as long as
  // the library.
  static const std::string doc = detail::documentation(callable);
  static PyMethodDef method{
      callable.name,
      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::entry<callable>)),
      METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
  detail::add_function(m, method);
}

}  // namespace tidewell
