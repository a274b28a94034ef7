#include "module/convert.h"

#include <climits>

namespace tidewell {

long long clamp_to_long(py::handle integer) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
  if (overflow > 0) return LLONG_MAX;
  if (overflow < 0) return LLONG_MIN;
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

bool is_ordinary_error(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

long long normalize_result(py::handle raw) {
  if (PyLong_Check(raw.ptr())) return clamp_to_long(raw);
  try {
    // int() of a float truncates toward zero; a text must hold a whole number.
    return clamp_to_long(py::reinterpret_steal<py::object>(
        [&] {
          PyObject* converted = PyNumber_Long(raw.ptr());
          if (!converted) throw py::error_already_set();
          return converted;
        }()));
  } catch (py::error_already_set& e) {
    if (!is_ordinary_error(e)) throw;
    return -1;
  }
}

}  // namespace tidewell
