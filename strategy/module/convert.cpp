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

std::string error_text(const py::error_already_set& e) {
  return py::str(e.value()).cast<std::string>();
}

namespace {

bool compare(py::handle a, py::handle b, int op) {
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
  if (result < 0) throw py::error_already_set();
  return result != 0;
}

}  // namespace

bool equals(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }
bool not_equals(py::handle a, py::handle b) { return compare(a, b, Py_NE); }

py::object int_of(py::handle value) {
  PyObject* integer = PyNumber_Long(value.ptr());
  if (!integer) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(integer);
}

double float_of(py::handle value) {
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Float(value.ptr()));
  if (!number) throw py::error_already_set();
  return PyFloat_AS_DOUBLE(number.ptr());
}

long long normalize_result(py::handle raw) {
  if (PyLong_Check(raw.ptr())) return clamp_to_long(raw);
  try {
    return clamp_to_long(int_of(raw));
  } catch (py::error_already_set& e) {
    if (!is_ordinary_error(e)) throw;
    return -1;
  }
}

}  // namespace tidewell

namespace tidewell {

std::vector<py::object> unpack(py::handle value, std::size_t count) {
  PyObject* it = PyObject_GetIter(value.ptr());
  if (!it) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                   Py_TYPE(value.ptr())->tp_name);
    }
    throw py::error_already_set();
  }
  const py::object iterator = py::reinterpret_steal<py::object>(it);
  std::vector<py::object> items;
  items.reserve(count);
  while (items.size() < count) {
    PyObject* item = PyIter_Next(iterator.ptr());
    if (!item) {
      if (PyErr_Occurred()) throw py::error_already_set();
      PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)",
                   count, items.size());
      throw py::error_already_set();
    }
    items.push_back(py::reinterpret_steal<py::object>(item));
  }
  if (PyObject* extra = PyIter_Next(iterator.ptr())) {
    Py_DECREF(extra);
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", count);
    throw py::error_already_set();
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return items;
}

}  // namespace tidewell
