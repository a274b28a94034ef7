// The three insertion operations as module attributes: read the file, apply the core's
// rule, write the file back. Every ordinary error is reported on the console and the call
// returns; an interrupt or a request to exit passes through.

#pragma once

#include <pybind11/pybind11.h>

#include "core/fragments.h"
#include "module/text_file.h"

namespace tidewell::installer {

namespace py = pybind11;

// Runs `body` and reports an ordinary error on the console as "An error occurred: " and
// its text; the caller's to read, not to handle. Anything outside Exception
// (KeyboardInterrupt, SystemExit) must still stop the caller and passes through.
template <typename Body>
void reporting_errors(Body&& body) {
  try {
    body();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    print_line(py::str("An error occurred: {}").format(e.value()));
  }
}

// The first two rules use the platform's default encoding (nullptr), the third UTF-8.
const char* encoding_of(Insertion insertion);

void add_code_after_line(py::handle file_path, py::handle code_to_add, py::handle target_line);
void add_code_after_two_lines(py::handle file_path, py::handle code_to_add,
                              py::handle target_line);
void add_code_after_three_lines(py::handle file_path, py::handle code_to_add,
                                py::handle target_line, py::handle n);

void register_insertions(py::module_& m);

}  // namespace tidewell::installer
