/*
 * Turns raw form values into normalised text, name lists and whole numbers by running the
 * interpreter's own operations on them.
 */
#include "module/lenient.h"

#include "module/convert.h"

namespace tidewell::config {

py::str normalised_str(py::handle value) {
  const py::object text = checked(PyObject_Str(value.ptr()));
  return text.attr("strip")().attr("lower")();
}

std::string normalised_text(py::handle value) { return utf8_of(normalised_str(value)); }

bool blank_text(py::handle value) {
  const py::object stripped = checked(PyObject_Str(value.ptr())).attr("strip")();
  return checked(PyObject_Length(stripped.ptr())) == 0;
}

std::vector<std::string> comma_pieces(const py::str& normalised) {
  std::vector<std::string> pieces;
  // Splitting "" would give one empty piece, so it is answered here; "red,,black" still keeps its
  // empty middle piece.
  if (checked(PyObject_Length(normalised.ptr())) == 0) return pieces;
  for (const py::handle piece : normalised.attr("split")(","))
    pieces.push_back(utf8_of(piece.attr("strip")()));
  return pieces;
}

std::vector<std::string> watch_pieces(py::handle raw) {
  if (!PyList_Check(raw.ptr()) && !PyTuple_Check(raw.ptr()))
    return comma_pieces(normalised_str(raw));
  std::vector<std::string> pieces;
  // Looping over a tuple keeps the walk steady if an item's str() alters the list.
  for (const py::handle item : py::tuple(py::reinterpret_borrow<py::object>(raw)))
    pieces.push_back(normalised_text(item));
  return pieces;
}

py::object whole_number(py::handle value) {
  // Going through float() first lets "2.0" pass; int() then cuts toward zero, so "2.9" gives 2.
  const py::object as_float = checked(PyNumber_Float(value.ptr()));
  return int_of(as_float);
}

py::object at_least_zero(py::handle n) {
  py::int_ zero(0);
  if (compare(n, zero, Py_LT)) return zero;
  return py::reinterpret_borrow<py::object>(n);
}

py::object one_more_at_least_zero(py::handle n) {
  return at_least_zero(checked(PyNumber_Add(n.ptr(), py::int_(1).ptr())));
}

}  // namespace tidewell::config
