// What importing the installer does after binding its operations: the fragments, the paths
// of the host's page and script, and the four insertions.

#pragma once

#include <pybind11/pybind11.h>

namespace tidewell::installer {

namespace py = pybind11;

void bind_fragments(py::module_& m);
// Needs the module's __file__; any failure here fails the import unchanged.
void bind_paths(py::module_& m);
void run_install(py::module_& m);

}  // namespace tidewell::installer
