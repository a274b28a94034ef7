/*
 * Builds the text of log values. Integers and booleans are written directly, floats and quoted
 * names go through the interpreter, and lists and counts are joined from their elements' text. The
 * overloads that call the interpreter need the GIL held.
 */
#include "module/text.h"

#include <memory>

#include "module/convert.h"

namespace tidewell::text {

std::string of(double value) {
  // The interpreter's own float repr, so that every digit matches.
  std::unique_ptr<char, void (*)(void*)> buf(
      PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr), PyMem_Free);
  // Null means the call failed with a Python error already set, which is passed on as a C++
  // exception.
  if (!buf) throw py::error_already_set();
  return buf.get();
}

std::string of(long long value) { return std::to_string(value); }
std::string of(int value) { return std::to_string(value); }
std::string of(bool value) { return value ? "True" : "False"; }
std::string of(std::string_view value) { return std::string(value); }

std::string of(const std::optional<std::string>& value) { return value ? *value : "None"; }

std::string of(py::handle value) { return utf8_of(checked(PyObject_Str(value.ptr()))); }

std::string repr(std::string_view value) {
  return utf8_of(checked(PyObject_Repr(text_of_utf8(value).ptr())));
}

std::string of(std::span<const long long> values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

std::string of(std::span<const std::string> names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += repr(names[i]);
  }
  return out + "]";
}

// The span is spelled out because a bare vector converts equally well to the span and back to this
// optional, which would make the call ambiguous.
std::string of(const std::optional<std::vector<std::string>>& names) {
  return names ? of(std::span<const std::string>(*names)) : "None";
}

// Entries keep the order entries() gives; empty counts give "{}".
std::string of(const rules::CandidateCounts& counts) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, count] : counts.entries()) {
    if (!first) out += ", ";
    first = false;
    out += repr(name) + ": " + std::to_string(count);
  }
  return out + "}";
}

}  // namespace tidewell::text
