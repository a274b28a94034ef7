// The planning callables over the interpreter (binding): one simulated run, the success
// rate over 1000 runs, and the table chip with the best rate.
//
// Each callable takes the host's objects as given. The module's own functions reach one
// another through the namespace at each use; when the name still holds the module's own
// function, that function's work is done in place instead of through a call, which is the
// same thing without the call's cost.
#pragma once

#include <pybind11/pybind11.h>

#include "module/host.h"
#include "module/namespace.h"

namespace tidewell::planning {

// The four amounts of a run, as the host gave them.
struct GivenAmounts {
  py::handle base_unit, initial_balance, goal, max_loss;
};

// Each works in the namespace of the module it belongs to, with what the module's state
// keeps for the planning callables (module_state::State).

// Tidewell_Simulator: "yes" or "no".
py::object simulate(const Namespace& ns, const module_state::State& state,
                    const GivenAmounts& args);

// Tidewell_Percentage.
py::object success_rate(const Namespace& ns, const module_state::State& state,
                        const GivenAmounts& args, py::handle username, py::handle already_checked);

// Tidewell_Optimal_Base_Unit: (chip value, rate).
py::object optimal_base_unit(const Namespace& ns, const module_state::State& state,
                             const TableRef& table, py::handle initial_balance, py::handle goal,
                             py::handle max_loss, py::handle username);

}  // namespace tidewell::planning
