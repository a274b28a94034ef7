#include "module/namespace.h"

namespace tidewell {

py::object Namespace::get(const char* name) const {
  if (PyObject* value = PyDict_GetItemString(globals_.ptr(), name))
    return py::reinterpret_borrow<py::object>(value);
  if (PyObject* value = PyDict_GetItemString(PyEval_GetBuiltins(), name))
    return py::reinterpret_borrow<py::object>(value);
  PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
  throw py::error_already_set();
}

void Namespace::print(const std::string& line) const { get("print")(py::str(line)); }

void Namespace::sleep(double seconds) const { get("time").attr("sleep")(seconds); }

bool Namespace::truth_of(const char* name) const { return truth(get(name)); }

bool truth(py::handle value) {
  const int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw py::error_already_set();
  return result != 0;
}

}  // namespace tidewell
