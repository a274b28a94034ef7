// Tidewell_Simulator, Tidewell_Percentage, Tidewell_Optimal_Base_Unit: thin shims over
// module/planning.
#include <memory>

#include "module/register.h"
#include "module/planning.h"

namespace tidewell {

void register_planning(py::module_& m, const Namespace& ns) {
  using planning::GivenAmounts;
  const auto names =
      std::make_shared<const planning::PlanningNames>(ns, m.attr("__dict__").cast<py::dict>());

  m.def(
      "Tidewell_Simulator",
      [names](py::object base_unit, py::object initial_balance, py::object goal,
              py::object max_loss) {
        return planning::simulate(*names, GivenAmounts{base_unit, initial_balance, goal, max_loss});
      },
      py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"));
  // The success rate runs its repetitions in place while the namespace still holds this
  // very function; the identity is kept here, with the callables that compare against it.
  const py::object simulator = m.attr("Tidewell_Simulator");

  m.def(
      "Tidewell_Percentage",
      [names, simulator](py::object base_unit, py::object initial_balance, py::object goal,
                         py::object max_loss, py::object username, py::object already_checked) {
        return planning::success_rate(*names, simulator,
                                      GivenAmounts{base_unit, initial_balance, goal, max_loss},
                                      username, already_checked);
      },
      py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"),
      py::arg("username"), py::arg("already_checked"));
  const py::object percentage = m.attr("Tidewell_Percentage");

  m.def(
      "Tidewell_Optimal_Base_Unit",
      [names, simulator, percentage](py::object casino, py::object table, py::object currency,
                                     py::object initial_balance, py::object goal,
                                     py::object max_loss, py::object username) {
        return planning::optimal_base_unit(*names, simulator, percentage, casino, table,
                                           currency, initial_balance, goal, max_loss, username);
      },
      py::arg("casino"), py::arg("table"), py::arg("currency"), py::arg("initial_balance"),
      py::arg("goal"), py::arg("max_loss"), py::arg("username"));
}

}  // namespace tidewell
