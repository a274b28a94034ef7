#include "module/lenient.h"

namespace tidewell::config {
namespace {

py::object checked(PyObject* result) {
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

}  // namespace

std::string text_bytes(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) {
    PyErr_Format(PyExc_TypeError, "expected a text, not %.200s", Py_TYPE(text.ptr())->tp_name);
    throw py::error_already_set();
  }
  const py::object bytes =
      checked(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
  return std::string(PyBytes_AS_STRING(bytes.ptr()),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

namespace {

bool less_than_zero(py::handle n) {
  const py::object zero = checked(PyLong_FromLong(0));
  const int less = PyObject_RichCompareBool(n.ptr(), zero.ptr(), Py_LT);
  if (less < 0) throw py::error_already_set();
  return less != 0;
}

}  // namespace

py::str normalised_str(py::handle value) {
  const py::object text = checked(PyObject_Str(value.ptr()));
  return text.attr("strip")().attr("lower")();
}

std::string normalised_text(py::handle value) { return text_bytes(normalised_str(value)); }

bool blank_text(py::handle value) {
  const py::object stripped = checked(PyObject_Str(value.ptr())).attr("strip")();
  const Py_ssize_t size = PyObject_Length(stripped.ptr());
  if (size < 0) throw py::error_already_set();
  return size == 0;
}

std::vector<std::string> comma_pieces(const py::str& normalised) {
  std::vector<std::string> pieces;
  if (PyObject_Length(normalised.ptr()) == 0) return pieces;
  for (const py::handle piece : normalised.attr("split")(","))
    pieces.push_back(text_bytes(piece.attr("strip")()));
  return pieces;
}

py::object whole_number(py::handle value) {
  const py::object as_float = checked(PyNumber_Float(value.ptr()));
  return checked(PyNumber_Long(as_float.ptr()));
}

py::object at_least_zero(py::handle n) {
  if (less_than_zero(n)) return checked(PyLong_FromLong(0));
  return py::reinterpret_borrow<py::object>(n);
}

py::object one_more_at_least_zero(py::handle n) {
  const py::object one = checked(PyLong_FromLong(1));
  return at_least_zero(checked(PyNumber_Add(n.ptr(), one.ptr())));
}

}  // namespace tidewell::config
