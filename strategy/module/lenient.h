// The interpreter's conversions of form fields and parameter-list elements, done by the
// interpreter itself so that its rules hold exactly: Unicode whitespace and case in the
// normalised text, float() of texts such as " 1e2 " or "1_0", int() refusing "2.5".
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

namespace tidewell::config {

namespace py = pybind11;

// str(value).strip().lower(), as UTF-8. A lone surrogate is kept as its own bytes
// (surrogatepass), so such a text simply matches no name. Errors of str() propagate.
std::string normalised_text(py::handle value);

// A text's own characters as UTF-8, lone surrogates kept (surrogatepass); TypeError for
// anything but a text.
std::string text_bytes(py::handle text);

// The same, as the interpreter's text: the pieces of a comma-separated watch list are
// split and stripped from it.
py::str normalised_str(py::handle value);

// str(value).strip() is empty.
bool blank_text(py::handle value);

// Pieces of a normalised text split at every comma, each stripped; none for "".
std::vector<std::string> comma_pieces(const py::str& normalised);

// int(float(value)): the form's whole number (a truth value counts as 1.0 or 0.0; inf
// and nan fail).
py::object whole_number(py::handle value);

// max(0, n) and max(0, n + 1) on the interpreter's integers, exact at any size.
py::object at_least_zero(py::handle n);
py::object one_more_at_least_zero(py::handle n);

// Runs `convert`; an ordinary error (an Exception) gives none, interrupts and exit
// requests pass through.
template <class Convert>
auto lenient(Convert&& convert) -> std::optional<decltype(convert())> {
  try {
    return convert();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return std::nullopt;
  }
}

}  // namespace tidewell::config
