// Tidewell_Simulator, Tidewell_Percentage, Tidewell_Optimal_Base_Unit: thin shims over
// module/planning.
#include "module/planning.h"
#include "module/random_source.h"
#include "module/register.h"

namespace tidewell {

namespace {

// Exposes three planning functions to Python. Each shim picks its arguments out of a Call by
// position and passes them on to module/planning, together with the call's namespace and module
// state. A Callable constant ties a public name, a parameter list and a shim together, and
// register_planning defines all three on the module and fills the planning fields of the state.
constexpr const char* kSimulatorParameters[] = {"base_unit", "initial_balance", "goal",
                                                "max_loss"};
// The order matters: the shims read arguments by index, so username must stay at call[4] and
// already_checked at call[5] for percentage.
constexpr const char* kPercentageParameters[] = {"base_unit", "initial_balance", "goal",
                                                 "max_loss",  "username",        "already_checked"};
constexpr const char* kOptimalParameters[] = {"casino", "table",    "currency", "initial_balance",
                                              "goal",   "max_loss", "username"};

py::object simulator(const Call& call) {
  return planning::simulate(call.ns(), call.state(), {call[0], call[1], call[2], call[3]});
}

py::object percentage(const Call& call) {
  return planning::success_rate(call.ns(), call.state(), {call[0], call[1], call[2], call[3]},
                                call[4], call[5]);
}

py::object optimal(const Call& call) {
  return planning::optimal_base_unit(call.ns(), call.state(), TableRef{call[0], call[1], call[2]},
                                     call[3], call[4], call[5], call[6]);
}

constexpr Callable kSimulator{"Tidewell_Simulator", kSimulatorParameters, simulator};
constexpr Callable kPercentage{"Tidewell_Percentage", kPercentageParameters, percentage};
constexpr Callable kOptimal{"Tidewell_Optimal_Base_Unit", kOptimalParameters, optimal};

}  // namespace

// The two attributes read back at the end exist only once the define calls have run, so those
// calls must come first.
void register_planning(py::module_& m, const Namespace& ns) {
  module_state::State& state = module_state::of(m.ptr());
  state.standard_random = planning::StandardRandom::capture();
  define<kSimulator>(m);
  define<kPercentage>(m);
  define<kOptimal>(m);
  // The success rate and the search do these functions' work in place while the namespace
  // still holds them; the state keeps them where the collector sees them.
  state.own_simulator = m.attr(ns.names().Tidewell_Simulator);
  state.own_percentage = m.attr(ns.names().Tidewell_Percentage);
}

}  // namespace tidewell
