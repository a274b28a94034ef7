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

// Runs for each new module object, with its state not yet set up.
int exec_module(PyObject* module) {
  try {
    module_state::create(module);
    auto m = py::reinterpret_borrow<py::module_>(module);
    bind_namespace(m);
    const Namespace ns = module_state::namespace_of(module);
    register_config(m, ns);
    register_engine(m, ns);
    register_planning(m, ns);
    return 0;
  } catch (py::error_already_set& e) {
    e.restore();
    return -1;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return -1;
  }
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    // The pybind11 this builds with keeps its bookkeeping per process, not per interpreter.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "Tidewell",
    nullptr,
    module_state::kSize,
    nullptr,
    slots,
    module_state::traverse,
    module_state::clear,
    module_state::free,
};

}  // namespace
}  // namespace tidewell

// Multi-phase init, written out instead of PYBIND11_MODULE: each import makes a module
// object of its own with its own state, so after `del sys.modules['Tidewell']` a new
// import gets callables that look names up in the new namespace (a single-phase module
// would hand out a copy of the first one's dict). An error of a step reaches the importer
// unchanged (the ModuleNotFoundError of a missing Spinpilot or Live_Graph), and the
// interpreter discards the half-made module, so a later import runs every step again.
extern "C" PYBIND11_EXPORT PyObject* PyInit_Tidewell() {
  PYBIND11_CHECK_PYTHON_VERSION
  PYBIND11_ENSURE_INTERNALS_READY
  return PyModuleDef_Init(&tidewell::definition);
}
