// Conversions of values the host hands over, at the edge between the interpreter and the
// C++ core.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tidewell {

namespace py = pybind11;

// A winning number as the table shows it (integer, float or text) -> an integer; -1 when
// the interpreter's int() cannot convert it. Integers beyond the 64-bit range are clamped
// to it: they win no area either way.
long long normalize_result(py::handle raw);

// An interpreter int -> long long, clamped to the 64-bit range.
long long clamp_to_long(py::handle integer);

// int(value) and float(value): the interpreter's own conversions (int() truncates a float
// toward zero and refuses a text such as "2.5"; float() takes texts such as " 1e2 ").
// Errors propagate.
py::object int_of(py::handle value);
double float_of(py::handle value);

// True when the error being handled is an ordinary one (an Exception); interrupts and
// exit requests are not for a lenient parser to swallow.
bool is_ordinary_error(const py::error_already_set& e);

// The error's own text, str(exception), as the interpreter shows it after a colon.
std::string error_text(const py::error_already_set& e);

// `a, b, ... = value` with `count` names: the items of any iterable, with the
// interpreter's errors for a value that is no iterable or holds another number of items.
std::vector<py::object> unpack(py::handle value, std::size_t count);

// The interpreter's == and != (rich comparison and truth test; errors propagate).
bool equals(py::handle a, py::handle b);
bool not_equals(py::handle a, py::handle b);

}  // namespace tidewell
