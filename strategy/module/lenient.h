// The interpreter's conversions of form fields and parameter-list elements, done by the
// interpreter itself so that its rules hold exactly: Unicode whitespace and case in the
// normalised text, float() of texts such as " 1e2 " or "1_0", int() refusing "2.5".
// Callers wrap them in lenient() (module/convert.h) where an unusable value falls back.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tidewell::config {

namespace py = pybind11;

// str(value).strip().lower(), as UTF-8 (utf8_of: a lone surrogate is kept, so such a text
// simply matches no name). Errors of str() propagate.
std::string normalised_text(py::handle value);

// The same, as the interpreter's text: the pieces of a comma-separated watch list are
// split and stripped from it.
py::str normalised_str(py::handle value);

// str(value).strip() is empty.
bool blank_text(py::handle value);

// Pieces of a normalised text split at every comma, each stripped; none for "".
std::vector<std::string> comma_pieces(const py::str& normalised);

// The normalised names a raw watch list gives: each item of a list or tuple, else the
// comma-separated pieces of its text.
std::vector<std::string> watch_pieces(py::handle raw);

// int(float(value)): the form's whole number (a truth value counts as 1.0 or 0.0; inf
// and nan fail).
py::object whole_number(py::handle value);

// max(0, n) and max(0, n + 1) on the interpreter's integers, exact at any size.
py::object at_least_zero(py::handle n);
py::object one_more_at_least_zero(py::handle n);

}  // namespace tidewell::config
