#include "module/namespace.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "module/random_source.h"

namespace tidewell {

// ---- Names ------------------------------------------------------------------------------

py::str Names::intern(const char* text) {
  // The new reference passes from the checked object to the text by release and steal, so its
  // count is neither raised nor dropped on the way.
  return py::reinterpret_steal<py::str>(checked(PyUnicode_InternFromString(text)).release());
}

py::tuple Names::keywords(std::initializer_list<const char*> texts) {
  py::tuple out(texts.size());
  std::size_t i = 0;
  for (const char* text : texts) out[i++] = intern(text);
  return out;
}

const PyMethodDef* Names::builtin_print_definition() {
  // The definition, not the object, so that a print rebound in builtins is no longer it.
  const py::object builtins = py::module_::import("builtins");
  const py::object print = builtins.attr("print");
  if (!PyCFunction_Check(print.ptr()) || PyCFunction_GET_SELF(print.ptr()) != builtins.ptr())
    return nullptr;  // replaced before we came: never taken for the one that writes nothing
  return reinterpret_cast<PyCFunctionObject*>(print.ptr())->m_ml;
}

// ---- Namespace --------------------------------------------------------------------------

Namespace::Namespace(py::dict globals)
    : Namespace(std::move(globals), std::make_shared<const Names>()) {}

py::object Namespace::find(const py::str& key) const {
  if (py::object value = find_item(globals_, key)) return value;
  return find_item(builtins_, key);
}

py::object Namespace::get(const py::str& key) const {
  py::object value = find(key);
  if (!value) raise_error(PyExc_NameError, "name '%U' is not defined", key.ptr());
  return value;
}

py::object Namespace::get(const char* name) const { return get(py::str(name)); }

const py::object& Namespace::get(const py::str& key, Remembered& memo) const {
  PyObject* builtins = builtins_.ptr();
  if (memo.value && memo.globals.holds(globals_.ptr()) && memo.builtins.holds(builtins))
    return memo.value;
  memo.value = py::object();
  py::object value = get(key);
  // Marked after the lookup, which may have changed them (a key's __eq__).
  memo.globals.set(globals_.ptr());
  memo.builtins.set(builtins);
  memo.value = std::move(value);
  return memo.value;
}

// The values found are owned while they are used: what they run may rebind the names, and
// a lookup then drops what the memo held.

bool Namespace::test_switch() const {
  const py::object test = get(names_->test, test_);
  return truth(test);
}

void Namespace::print(const std::string& line) const {
  const py::object printer = get(names_->print, print_);
  call(printer, {text_of_utf8(line)});
}

py::object Namespace::log_printer() const {
  PyObject* sys = PyModule_GetDict(names_->sys.ptr());
  const py::object& printer = get(names_->print, print_);
  if (log_for_.is(printer) && sys_.holds(sys)) return log_answer_;
  py::object answer = printer;
  const PyMethodDef* quiet = names_->builtin_print;
  if (quiet && PyCFunction_Check(printer.ptr()) &&
      reinterpret_cast<PyCFunctionObject*>(printer.ptr())->m_ml == quiet) {
    const py::object out = find_item(sys, names_->stdout_name);
    // A missing sys.stdout is print's own error to raise.
    if (out && out.is_none()) answer = py::object();
  }
  sys_.set(sys);
  log_for_ = printer;
  log_answer_ = answer;
  return answer;
}

void Namespace::sleep(double seconds) const {
  const py::object clock = get(names_->time, time_);
  py::object made;
  PyObject* length = names_->pause(seconds);
  if (!length) {
    made = py::float_(seconds);
    length = made.ptr();
  }
  // time.sleep(seconds), as the interpreter calls a method: no bound method is made.
  PyObject* args[] = {clock.ptr(), length};
  checked(PyObject_VectorcallMethod(names_->sleep.ptr(), args, 2, nullptr));
}


// ---- The state of one module object ---------------------------------------------------

namespace module_state {
namespace {

// The module's memory holds just a pointer to the state. Returning it by reference lets create()
// and free() replace it.
State*& slot(PyObject* module) { return *static_cast<State**>(PyModule_GetState(module)); }

}  // namespace

void create(PyObject* module) {
  // The state is stored only once its names exist; if making them throws, the unique_ptr frees it
  // and the slot is left as it was.
  auto state = std::make_unique<State>();
  state->names = std::make_shared<const Names>();
  slot(module) = state.release();
}

State& of(PyObject* module) {
  State* state = slot(module);
  // Both tests are needed: free() leaves a null pointer, whereas clear() keeps the state and drops
  // only what it holds, names included.
  if (!state || !state->names) throw std::runtime_error("the module Tidewell has been torn down");
  return *state;
}

Namespace namespace_of(PyObject* module) {
  // PyModule_GetDict lends its reference, so the namespace takes one of its own. Sharing the names
  // keeps them alive there even after clear() has dropped the state's share.
  return Namespace(py::reinterpret_borrow<py::dict>(PyModule_GetDict(module)), of(module).names);
}

// The names are texts, which no reference cycle passes through. The module's own functions
// hold the module as their self, and the captured `random` objects may come to hold it:
// those are visited.
int traverse(PyObject* module, visitproc visit, void* arg) {
  const State* state = slot(module);
  if (!state) return 0;
  Py_VISIT(state->own_simulator.ptr());
  Py_VISIT(state->own_percentage.ptr());
  // A nonzero result tells the collector to stop, so the nested one is passed back; Py_VISIT
  // returns such a result by itself.
  return state->standard_random ? state->standard_random->traverse(visit, arg) : 0;
}

int clear(PyObject* module) {
  if (State* state = slot(module)) {
    state->own_simulator = py::object();
    state->own_percentage = py::object();
    state->standard_random.reset();
    state->names.reset();
  }
  return 0;
}

void free(void* module) {
  State*& state = slot(static_cast<PyObject*>(module));
  delete state;
  state = nullptr;
}

}  // namespace module_state

// ---- The exported callables -------------------------------------------------------------

namespace {

// 'a'; 'a' and 'b'; 'a', 'b', and 'c': the interpreter's list of missing parameters.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'" + std::string(names[i]) + "'";
  }
  return out;
}

// Sets the interpreter's error for the C++ exception being handled, mapped as pybind11
// maps the exceptions of the functions it binds.
void set_error_from_current_exception() noexcept {
  try {
    // Rethrowing needs an exception in flight, so this function may be called only from within a
    // catch block; elsewhere the program would terminate. The more specific types are listed
    // before std::exception because the first handler that matches is taken.
    throw;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::out_of_range& e) {
    PyErr_SetString(PyExc_IndexError, e.what());
  } catch (const std::overflow_error& e) {
    PyErr_SetString(PyExc_OverflowError, e.what());
  } catch (const std::invalid_argument& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::domain_error& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::length_error& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::range_error& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "Caught an unknown exception!");
  }
}

}  // namespace

// Fills `bound`, which needs room for one entry per parameter, with borrowed references, or sets a
// TypeError and returns false. With parameters a and b, the call f(1, b=2) puts 1 in slot 0 and 2
// in slot 1, while f(1, a=2) finds slot 0 taken and reports multiple values.
bool bind_arguments(const char* name, std::span<const char* const> parameters,
                    std::span<PyObject* const> positional,
                    std::span<PyObject* const> keyword_names, PyObject* const* keyword_values,
                    PyObject** bound) {
  const std::size_t count = parameters.size();
  std::fill_n(bound, count, nullptr);
  // Surplus positional arguments are not copied, since they would run past `bound`; their number
  // is reported after the keywords have been checked.
  std::copy_n(positional.begin(), std::min(positional.size(), count), bound);

  // The interpreter's order: each keyword in turn, then the surplus of positional
  // arguments, then what is still missing.
  for (std::size_t k = 0; k < keyword_names.size(); ++k) {
    PyObject* keyword = keyword_names[k];
    if (!PyUnicode_Check(keyword)) {
      PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", name);
      return false;
    }
    std::size_t j = 0;
    while (j < count && PyUnicode_CompareWithASCIIString(keyword, parameters[j]) != 0) ++j;
    if (j == count) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", name,
                   keyword);
      return false;
    }
    if (bound[j]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%S'", name, keyword);
      return false;
    }
    bound[j] = keyword_values[k];
  }
  if (positional.size() > count) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zu %s given", name,
                 count, count == 1 ? "" : "s", positional.size(),
                 positional.size() == 1 ? "was" : "were");
    return false;
  }
  std::vector<const char*> missing;
  for (std::size_t j = 0; j < count; ++j)
    if (!bound[j]) missing.push_back(parameters[j]);
  if (!missing.empty()) {
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", name,
                 missing.size(), missing.size() == 1 ? "" : "s", quoted_list(missing).c_str());
    return false;
  }
  return true;
}

std::vector<py::object> bind_arguments(const char* name,
                                       std::span<const char* const> parameters,
                                       const py::args& args, const py::kwargs& kwargs) {
  // The array below has a fixed length, so a longer parameter list must be refused before anything
  // is bound.
  if (parameters.size() > kMaxParameters) throw std::length_error("too many parameters");
  std::vector<PyObject*> keyword_names, keyword_values;
  PyObject *key, *value;
  for (Py_ssize_t pos = 0; PyDict_Next(kwargs.ptr(), &pos, &key, &value);) {
    keyword_names.push_back(key);
    keyword_values.push_back(value);
  }
  const std::span<PyObject* const> positional(
      PySequence_Fast_ITEMS(args.ptr()), static_cast<std::size_t>(PyTuple_GET_SIZE(args.ptr())));
  std::array<PyObject*, kMaxParameters> bound{};
  if (!bind_arguments(name, parameters, positional, keyword_names, keyword_values.data(),
                      bound.data()))
    throw py::error_already_set();
  std::vector<py::object> out;
  // The bound pointers are only borrowed from the arguments; each object made here holds its own
  // reference, so the result may outlive them.
  for (std::size_t j = 0; j < parameters.size(); ++j)
    out.push_back(py::reinterpret_borrow<py::object>(bound[j]));
  return out;
}

namespace detail {

PyObject* dispatch(const Callable& callable, PyObject* module, PyObject* const* args,
                   Py_ssize_t nargsf, PyObject* keyword_names) noexcept {
  // The count may carry a flag bit of the vectorcall protocol, which this macro removes. Keyword
  // values follow the positional ones in the same array, so they start at args + positional.
  const auto positional = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
  std::span<PyObject* const> keywords;
  if (keyword_names)
    keywords = {&PyTuple_GET_ITEM(keyword_names, 0),
                static_cast<std::size_t>(PyTuple_GET_SIZE(keyword_names))};
  // A callable can declare at most kMaxParameters parameters, the length of this array.
  std::array<PyObject*, kMaxParameters> bound{};
  if (!bind_arguments(callable.name, callable.parameters, {args, positional}, keywords,
                      args + positional, bound.data()))
    return nullptr;
  try {
    const Call call(module_state::namespace_of(module), module_state::of(module),
                    {bound.data(), callable.parameters.size()});
    // The interpreter expects a reference of its own, so the result is released to it instead of
    // being dropped here.
    return callable.body(call).release().ptr();
  } catch (...) {
    // An exception leaving this noexcept function would end the process, so one thrown by the body
    // becomes a Python error with a null result.
    set_error_from_current_exception();
    return nullptr;
  }
}

// The text signature the interpreter reads from a built-in's documentation, so that
// inspect.signature() and help() show the parameters, then the callable's own text.
std::string documentation(const Callable& callable) {
  std::string doc = callable.name;
  doc += "(";
  for (std::size_t j = 0; j < callable.parameters.size(); ++j) {
    if (j > 0) doc += ", ";
    doc += callable.parameters[j];
  }
  // Python finds the end of the signature by this exact marker. A callable f with parameters a and
  // b starts its documentation with "f(a, b)" followed by the marker.
  doc += ")\n--\n\n";
  if (callable.doc) doc += callable.doc;
  return doc;
}

void add_function(py::module_& m, PyMethodDef& method) {
  const py::object module_name = m.attr("__name__");
  // The function keeps a pointer to `method`, not a copy, so the definition must live as long as
  // the function does. The module is passed as its self.
  m.attr(method.ml_name) = checked(PyCFunction_NewEx(&method, m.ptr(), module_name.ptr()));
}

}  // namespace detail

}  // namespace tidewell
