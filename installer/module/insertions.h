// The three insertion operations as module attributes: read the file, apply the core's
// rule, write the file back. Every ordinary error is reported on the console and the call
// returns; an interrupt or a request to exit passes through.

#ifndef TIDEWELL_INSTALLER_MODULE_INSERTIONS_H
#define TIDEWELL_INSTALLER_MODULE_INSERTIONS_H

#include <pybind11/pybind11.h>

#include "core/fragments.h"

namespace tidewell::installer {

namespace py = pybind11;

// The first two rules use the platform's default encoding (nullptr), the third UTF-8.
const char* encoding_of(Insertion insertion);

void add_code_after_line(py::handle file_path, py::handle code_to_add, py::handle target_line);
void add_code_after_two_lines(py::handle file_path, py::handle code_to_add,
                              py::handle target_line);
void add_code_after_three_lines(py::handle file_path, py::handle code_to_add,
                                py::handle target_line, py::handle n);

void register_insertions(py::module_& m);

}  // namespace tidewell::installer

#endif
