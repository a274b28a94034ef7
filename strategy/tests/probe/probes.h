// Each subsystem that has inner operations worth testing through the interpreter adds
// them to the probe module in a file of its own.
#pragma once

#include <pybind11/pybind11.h>

namespace tidewell::probe {

void add_rule_probes(pybind11::module_& m);       // probe/rule_probes.cpp
void add_config_probes(pybind11::module_& m);     // probe/config_probes.cpp
void add_placement_probes(pybind11::module_& m);  // probe/placement_probes.cpp
void add_call_probes(pybind11::module_& m);       // probe/call_probes.cpp
void add_planning_probes(pybind11::module_& m);   // probe/planning_probes.cpp

}  // namespace tidewell::probe
