// One registration function per subsystem; module.cpp calls them in binding order. Each
// binds its callables with define<Callable>() (module/namespace.h), which gives them the
// interpreter's own calling rules.
#pragma once

#include <pybind11/pybind11.h>

#include "module/namespace.h"

namespace tidewell {

// read_data_from_file, process_tidewell_data
void register_config(py::module_& m, const Namespace& ns);
// Tidewell_Strategy
void register_engine(py::module_& m, const Namespace& ns);
// Tidewell_Simulator, Tidewell_Percentage, Tidewell_Optimal_Base_Unit
void register_planning(py::module_& m, const Namespace& ns);

}  // namespace tidewell
