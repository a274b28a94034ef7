// The installer module `Add_strategy_Tidewell`: its namespace, in binding order, and the
// install run that importing it performs.
//
// Multi-phase initialisation: the import system sets __file__ on the module before it runs
// the exec slot, and the install run needs the module's own folder.

#include <pybind11/pybind11.h>

#include "module/insertions.h"
#include "module/install_run.h"

namespace py = pybind11;

namespace tidewell::installer {
namespace {

void init_module(py::module_& m) {
  m.attr("os") = py::module_::import("os");
  m.attr("sys") = py::module_::import("sys");
  register_insertions(m);
  bind_fragments(m);
  bind_paths(m);
  run_install(m);
}

// Errors reach the importer unchanged (not wrapped in ImportError), and a failed exec
// leaves no module in sys.modules, so a later import runs every step again.
int exec_module(PyObject* module) {
  try {
    auto m = py::reinterpret_borrow<py::module_>(module);
    init_module(m);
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
#ifdef Py_mod_multiple_interpreters
    // pybind11 keeps its state per process, not per interpreter.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "Add_strategy_Tidewell",
    "Adds the Tidewell strategy to the host's settings page and page script on import.",
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tidewell::installer

extern "C" PYBIND11_EXPORT PyObject* PyInit_Add_strategy_Tidewell() {
  PYBIND11_CHECK_PYTHON_VERSION
  PYBIND11_ENSURE_INTERNALS_READY
  return PyModuleDef_Init(&tidewell::installer::definition);
}
