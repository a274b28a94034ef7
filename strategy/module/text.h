// Values in log lines appear in the interpreter's standard text form: None, True, 2.0,
// 12.35, ['red', 'black'], {'red': 0}. These helpers give that form for the C++ values a
// live run keeps, as UTF-8 with any lone surrogate of a host's text kept (utf8_of), so
// that the line print() gets holds exactly the interpreter's text.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rules/counters.h"

namespace tidewell::text {

namespace py = pybind11;

std::string of(double value);        // repr of a float: 2.0, 0.30000000000000004, inf
std::string of(long long value);
std::string of(int value);
std::string of(bool value);          // True / False
std::string of(std::string_view value);  // a text as str() shows it: unquoted
std::string of(const std::optional<std::string>& value);  // None or the text
std::string of(py::handle value);    // str() of any interpreter object
std::string of(std::span<const long long> values);        // [17, 0, 32]
std::string of(std::span<const std::string> names);       // ['red', 'black']
std::string of(const std::optional<std::vector<std::string>>& names);  // None or the list
std::string of(const rules::CandidateCounts& counts);     // {'red': 0, 'ftw_color': 2}

// repr() of a text: 'red', with the interpreter's choice of quotes and escapes.
std::string repr(std::string_view value);

}  // namespace tidewell::text
