// The strategy module `Tidewell`: its namespace, in binding order, and its callables.
//
// Import binds the host modules and the standard modules the operations use, the switch
// `test`, then the exported callables. Nothing else happens at import; all work is done
// inside calls.

#include <pybind11/pybind11.h>

#include "module/namespace.h"
#include "module/register.h"

namespace py = pybind11;

namespace tidewell {
namespace {

void bind_namespace(py::module_& m) {
  m.attr("Spinpilot") = py::module_::import("Spinpilot");
  m.attr("time") = py::module_::import("time");
  m.attr("random") = py::module_::import("random");
  m.attr("os") = py::module_::import("os");
  m.attr("tk") = py::module_::import("tkinter");
  m.attr("json") = py::module_::import("json");
  m.attr("datetime") = py::module_::import("datetime").attr("datetime");
  m.attr("simpledialog") = py::module_::import("tkinter.simpledialog");
  m.attr("Live_Graph") = py::module_::import("Live_Graph");
  // The only setting: while true, live runs take each winning number from a dialog.
  m.attr("test") = 0;
}

void init_module(py::module_& m) {
  bind_namespace(m);
  // The callables carry their own documentation, not generated signatures.
  py::options options;
  options.disable_function_signatures();
  const Namespace ns(m.attr("__dict__"));
  register_config(m, ns);
  register_engine(m, ns);
  register_planning(m, ns);
}

}  // namespace
}  // namespace tidewell

// Written out instead of PYBIND11_MODULE: that macro turns every failure into a plain
// ImportError("initialization failed"), while the host must see the original error (the
// ModuleNotFoundError of a missing Spinpilot or Live_Graph). A failed init hands back no
// module, so a later import runs every step again.
extern "C" PYBIND11_EXPORT PyObject* PyInit_Tidewell() {
  PYBIND11_CHECK_PYTHON_VERSION
  PYBIND11_ENSURE_INTERNALS_READY
  static PyModuleDef def;
  try {
    auto m = py::module_::create_extension_module("Tidewell", nullptr, &def);
    tidewell::init_module(m);
    return m.release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
}
