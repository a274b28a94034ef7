// The module namespace, read at the moment of use.
//
// Interpreter code finds a module global by looking in the module's dict and then in the
// builtins, each time it runs; a name that the host or a test rebinds (Tidewell.time,
// Tidewell.Spinpilot, Tidewell.test, ...) is what the next lookup finds. The C++ side keeps
// exactly that rule: it holds the module's dict, never the objects bound in it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace tidewell {

namespace py = pybind11;

class Namespace {
 public:
  explicit Namespace(py::dict globals) : globals_(std::move(globals)) {}

  // The module global `name`, else the builtin of that name; NameError otherwise.
  py::object get(const char* name) const;

  // One console line through the interpreter's print, so the host's sys.stdout sees it.
  void print(const std::string& line) const;

  // A blocking pause through the bound time.sleep; Ctrl-C ends it with KeyboardInterrupt.
  void sleep(double seconds) const;

  // The truth value of the module global `name` (for the switch `test`).
  bool truth_of(const char* name) const;

 private:
  py::dict globals_;
};

// The interpreter's truth test; errors of a __bool__ propagate.
bool truth(py::handle value);

}  // namespace tidewell
