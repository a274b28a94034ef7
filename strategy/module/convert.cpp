/*
 * Wraps the interpreter's C API so that failures surface as C++ exceptions and new references have
 * an owner. The checked() overloads sit at the base: API results pass through them, and a null or
 * negative one becomes the pending Python error, thrown. Where a null can also mean "nothing
 * there", as in dictionary lookups and iteration, the code asks PyErr_Occurred instead. The
 * conversions build on this, trying cheap exact cases before the general int(). These calls touch
 * interpreter objects and its error state, so the caller must hold the GIL.
 */
#include "module/convert.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <stdexcept>

namespace tidewell {

// ---- Results of the interpreter's API -------------------------------------------------

py::object checked(PyObject* result) {
  if (!result) throw py::error_already_set();
  // Steals the reference without adding one, so pass only new references here; a borrowed one
  // would be released once too often.
  return py::reinterpret_steal<py::object>(result);
}

int checked(int status) {
  if (status < 0) throw py::error_already_set();
  return status;
}

Py_ssize_t checked(Py_ssize_t size) {
  if (size < 0) throw py::error_already_set();
  return size;
}

void raise_error(PyObject* type, const char* format, ...) {
  va_list values;
  va_start(values, format);
  PyErr_FormatV(type, format, values);
  va_end(values);
  // The constructor fetches the error that PyErr_FormatV has just set, so nothing may clear it in
  // between.
  throw py::error_already_set();
}

// ---- Comparisons and truth -------------------------------------------------------------

bool compare(py::handle a, py::handle b, int op) {
  // RichCompareBool takes a shortcut on identity: for one and the same object Py_EQ is true and
  // Py_NE false without calling __eq__, so a NaN object equals itself here.
  return checked(PyObject_RichCompareBool(a.ptr(), b.ptr(), op)) != 0;
}

bool equals(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }
bool not_equals(py::handle a, py::handle b) { return compare(a, b, Py_NE); }

bool truth(py::handle value) { return checked(PyObject_IsTrue(value.ptr())) != 0; }

bool contains(py::handle container, py::handle item) {
  return checked(PySequence_Contains(container.ptr(), item.ptr())) != 0;
}

py::object find_item(py::handle dict, py::handle key) {
  // The dictionary lends its reference, hence the borrow. Null means either a missing key or a
  // failed lookup, and only the error flag tells them apart.
  if (PyObject* value = PyDict_GetItemWithError(dict.ptr(), key.ptr()))
    return py::reinterpret_borrow<py::object>(value);
  if (PyErr_Occurred()) throw py::error_already_set();
  return py::object();
}

// ---- Numbers ---------------------------------------------------------------------------

py::object int_of(py::handle value) { return checked(PyNumber_Long(value.ptr())); }

double float_of(py::handle value) {
  // The temporary float lives until the end of the full expression, so its value is read before it
  // is released.
  return PyFloat_AS_DOUBLE(checked(PyNumber_Float(value.ptr())).ptr());
}

long long clamp_to_long(py::handle integer) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
  if (overflow > 0) return LLONG_MAX;
  if (overflow < 0) return LLONG_MIN;
  // -1 is both a valid value and the error signal, so the error flag decides.
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

long long normalize_result(py::handle raw) { return normalized_result(raw).value; }

namespace {

// A text of plain ASCII digits, as a table shows its numbers ("17"): what int() makes of
// it, without its parse of signs, blanks, underscores and other scripts' digits (a result
// is read every spin). False for any other text.
bool plain_digits(PyObject* text, long long* value) {
  // Subclasses of str are left to int(), since they may define their own __int__. The ASCII check
  // also guarantees one byte per character, which the loop below relies on.
  if (!PyUnicode_CheckExact(text) || !PyUnicode_IS_ASCII(text)) return false;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  if (n < 1 || n > 18) return false;  // 18 digits fit a long long
  const auto* digits = static_cast<const unsigned char*>(PyUnicode_DATA(text));
  long long v = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    v = v * 10 + (digits[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

NormalizedResult normalized_result(py::handle raw) {
  // Ints come first so that the host's own object is kept: True stays True with value 1, and a
  // huge int is shown whole while its value is clamped.
  if (PyLong_Check(raw.ptr()))
    return {py::reinterpret_borrow<py::object>(raw), clamp_to_long(raw)};
  if (long long value = 0; plain_digits(raw.ptr(), &value))
    return {checked(PyLong_FromLongLong(value)), value};
  // Takes what remains: 17.9 becomes 17, while "2.5", None or an infinity make int() raise and end
  // at -1.
  if (auto number = lenient([&] { return int_of(raw); })) {
    const long long value = clamp_to_long(*number);
    return {std::move(*number), value};
  }
  return {py::int_(-1), -1};
}

long long count_of(const char* name, py::handle value) {
  if (PyLong_Check(value.ptr())) return clamp_to_long(value);
  if (PyFloat_Check(value.ptr())) {
    const double x = PyFloat_AS_DOUBLE(value.ptr());
    // The finite test must stay: infinity equals its own floor and would reach int(), which raises
    // OverflowError instead of the TypeError below. So 3.0 gives 3, and 2.5 is refused.
    if (std::isfinite(x) && x == std::floor(x)) return clamp_to_long(int_of(value));
  }
  raise_error(PyExc_TypeError, "%s must be a whole number, not %.200s", name,
              Py_TYPE(value.ptr())->tp_name);
}

// ---- Texts -----------------------------------------------------------------------------

std::string utf8_of(py::handle text) {
  if (!PyUnicode_Check(text.ptr()))
    raise_error(PyExc_TypeError, "expected a text, not %.200s", Py_TYPE(text.ptr())->tp_name);
  const py::object bytes = checked(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
  // The explicit size keeps embedded zero characters, where a plain C string would stop.
  return std::string(PyBytes_AS_STRING(bytes.ptr()),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

py::str text_of_utf8(std::string_view bytes) {
  PyObject* text =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass");
  return py::reinterpret_steal<py::str>(checked(text).release());
}

py::list to_list(const std::vector<std::string>& names) {
  py::list out;
  for (const auto& name : names) out.append(text_of_utf8(name));
  return out;
}

// ---- Unpacking and calls -----------------------------------------------------------------

std::vector<py::object> unpack(py::handle value, std::size_t count) {
  PyObject* it = PyObject_GetIter(value.ptr());
  if (!it) {
    // Only a TypeError is reworded to match unpacking; other errors from __iter__ pass unchanged.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      raise_error(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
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
      raise_error(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", count,
                  items.size());
    }
    items.push_back(py::reinterpret_steal<py::object>(item));
  }
  // Asks for one item beyond `count` to detect a surplus, and no more, so even an endless iterable
  // stops here. The item is released first because raise_error does not return.
  if (PyObject* extra = PyIter_Next(iterator.ptr())) {
    Py_DECREF(extra);
    raise_error(PyExc_ValueError, "too many values to unpack (expected %zu)", count);
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return items;
}

py::object call(py::handle callable, std::initializer_list<py::handle> args,
                py::handle keyword_names) {
  // Slot 0 stays free: with PY_VECTORCALL_ARGUMENTS_OFFSET the callee may use it to prepend
  // a bound self without copying the arguments.
  std::array<PyObject*, 16> vector{};
  // With slot 0 reserved, at most 15 arguments fit.
  if (args.size() >= vector.size()) throw std::length_error("too many arguments for call()");
  std::size_t n = 1;
  // These are borrowed pointers; the caller keeps the arguments alive during the call.
  for (const py::handle arg : args) vector[n++] = arg.ptr();
  const std::size_t keywords =
      keyword_names ? static_cast<std::size_t>(PyTuple_GET_SIZE(keyword_names.ptr())) : 0;
  // Without this check the unsigned subtraction below would wrap around. With three values and one
  // keyword name, two are positional and the last takes the name.
  if (keywords > args.size()) throw std::invalid_argument("call(): more keywords than values");
  const std::size_t positional = args.size() - keywords;
  return checked(PyObject_Vectorcall(callable.ptr(), vector.data() + 1,
                                     positional | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     keyword_names.ptr()));
}

// ---- Errors that may pass quietly ------------------------------------------------------

bool is_ordinary_error(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

std::string error_text(const py::error_already_set& e) {
  // str() runs the exception's own code and may itself raise; that new error is then thrown from
  // here.
  return utf8_of(checked(PyObject_Str(e.value().ptr())));
}

}  // namespace tidewell
