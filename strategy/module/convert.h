// The interpreter-call idioms of the binding, in one place: checked results of the
// interpreter's API, comparisons and truth, conversions of the values the host hands over,
// texts in and out of C++, unpacking, calls, and the rule that ordinary errors may pass
// quietly where a caller asks for it.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

namespace py = pybind11;

// ---- Results of the interpreter's API -------------------------------------------------

// A new reference the API returned, owned; null (the API set an error) throws that error.
py::object checked(PyObject* result);
// A status, truth or size the API returned; negative (the API set an error) throws it.
int checked(int status);
Py_ssize_t checked(Py_ssize_t size);

// Sets `type` with the interpreter's printf-style message and throws it.
[[noreturn]] void raise_error(PyObject* type, const char* format, ...);

// ---- Comparisons and truth -------------------------------------------------------------

// The interpreter's rich comparison `a <op> b` (Py_EQ, Py_LE, ...), then its truth test.
bool compare(py::handle a, py::handle b, int op);
bool equals(py::handle a, py::handle b);
bool not_equals(py::handle a, py::handle b);

// The interpreter's truth test; errors of a __bool__ propagate.
bool truth(py::handle value);

// `item in container`.
bool contains(py::handle container, py::handle item);

// dict[key] of a dict, or null when it holds no such key (no error set); an error of the
// lookup (a key's __eq__) is thrown.
py::object find_item(py::handle dict, py::handle key);

// ---- Numbers ---------------------------------------------------------------------------

// int(value) and float(value): the interpreter's own conversions (int() truncates a float
// toward zero and refuses a text such as "2.5"; float() takes texts such as " 1e2 ").
py::object int_of(py::handle value);
double float_of(py::handle value);

// An interpreter int -> long long, clamped to the 64-bit range.
long long clamp_to_long(py::handle integer);

// A winning number as the table shows it (integer, float or text) -> an integer; -1 when
// the interpreter's int() cannot convert it. Integers beyond the 64-bit range are clamped
// to it: they win no area either way.
long long normalize_result(py::handle raw);

// The same with the number as the interpreter has it, for the log: the host's own int (a
// truth value included) or what int() made of its value; -1 when int() refuses it.
struct NormalizedResult {
  py::object shown;
  long long value;
};
NormalizedResult normalized_result(py::handle raw);

// An integer of the host's as the run counts with it: an int (or truth value), or a float
// that holds a whole number; TypeError naming `name` for anything else. Clamped to 64 bits.
long long count_of(const char* name, py::handle value);

// ---- Texts -----------------------------------------------------------------------------

// A text's characters as UTF-8; TypeError for anything but a text. A lone surrogate, which
// the interpreter's texts may hold, is kept as its own three bytes (surrogatepass), so such
// a text matches none of our names and travels back unchanged through text_of_utf8.
std::string utf8_of(py::handle text);
// The interpreter's text of UTF-8 bytes, lone surrogates included (surrogatepass).
py::str text_of_utf8(std::string_view bytes);

// A list of texts, new at each call.
py::list to_list(const std::vector<std::string>& names);

// ---- Unpacking and calls -----------------------------------------------------------------

// `a, b, ... = value` with `count` names: the items of any iterable, with the
// interpreter's errors for a value that is no iterable or holds another number of items.
std::vector<py::object> unpack(py::handle value, std::size_t count);

// callable(*args), with the keywords named in `keyword_names` (a tuple of texts) taken
// from the end of `args`, as the interpreter's vectorcall passes them.
py::object call(py::handle callable, std::initializer_list<py::handle> args,
                py::handle keyword_names = {});

// ---- Errors that may pass quietly ------------------------------------------------------

// True when the error being handled is an ordinary one (an Exception); interrupts and
// exit requests are never for a lenient caller to swallow.
bool is_ordinary_error(const py::error_already_set& e);

// The error's own text, str(exception), as the interpreter shows it after a colon.
std::string error_text(const py::error_already_set& e);

// Runs `attempt`; an ordinary error gives none, every other error passes through.
template <class Attempt>
auto lenient(Attempt&& attempt) -> std::optional<decltype(attempt())> {
  try {
    return attempt();
  } catch (py::error_already_set& e) {
    if (!is_ordinary_error(e)) throw;
    return std::nullopt;
  }
}

}  // namespace tidewell
