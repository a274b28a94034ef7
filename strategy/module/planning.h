// The planning callables over the interpreter (binding): one simulated run, the success
// rate over 1000 runs, and the table chip with the best rate.
//
// Each callable takes the host's objects as given. The module's own functions reach one
// another through the namespace at each use; when the name still holds the module's own
// function, that function's work is done in place instead of through a call, which is the
// same thing without the call's cost.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "module/namespace.h"
#include "module/random_source.h"

namespace tidewell::planning {

struct PlanningNames {
  PlanningNames(const Namespace& ns, py::dict globals);

  Namespace ns;
  GlobalName random, simulator, percentage, max;
  std::shared_ptr<const StandardRandom> standard;
  py::str yes, no;
};

// The four amounts of a run, as the host gave them.
struct GivenAmounts {
  py::handle base_unit, initial_balance, goal, max_loss;
};

// Tidewell_Simulator: "yes" or "no".
py::object simulate(const PlanningNames& names, const GivenAmounts& args);

// Tidewell_Percentage. `own_simulator` is the module's Tidewell_Simulator function object.
py::object success_rate(const PlanningNames& names, py::handle own_simulator,
                        const GivenAmounts& args, py::handle username,
                        py::handle already_checked);

// Tidewell_Optimal_Base_Unit: (chip value, rate).
py::object optimal_base_unit(const PlanningNames& names, py::handle own_simulator,
                             py::handle own_percentage, py::handle casino, py::handle table,
                             py::handle currency, py::handle initial_balance, py::handle goal,
                             py::handle max_loss, py::handle username);

}  // namespace tidewell::planning
