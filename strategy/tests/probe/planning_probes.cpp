#include <string>

#include "module/random_source.h"
#include "planning/draw_blocks.h"
#if TIDEWELL_HAVE_EXACT
#include "planning/exact_scheme.h"
#endif
#include "probe/probes.h"

namespace py = pybind11;

namespace tidewell::probe {

void add_planning_probes(py::module_& m) {
  // The kernel path of the batched draws (TIDEWELL_PLANNING_PATH, else the processor's
  // best), and every path this processor runs.
  m.def("planning_draw_path", [] { return std::string(planning::path_name(planning::draw_path())); });
#if TIDEWELL_HAVE_EXACT
  // The exact success rate of Tidewell_Simulator's scheme for float amounts, in percent:
  // (rate, error bound, transient states, whether the chain had cycles). Errors as
  // exceptions: ValueError for refused amounts, and the chain's own limits.
  m.def(
      "planning_exact_rate",
      [](double base_unit, double initial_balance, double goal, double max_loss,
         std::size_t max_states) {
        planning::ExactOptions options;
        options.max_states = max_states;
        const auto r = planning::exact_success_rate(
            {base_unit, initial_balance, goal, max_loss}, options);
        return py::make_tuple(100 * r.rate, 100 * r.error_bound, r.states, r.cyclic);
      },
      py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"),
      py::arg("max_states") = planning::ExactOptions{}.max_states);
#endif
  // One word of a getstate() tuple as the planning callables read it: the word, or None.
  m.def("planning_state_word", [](py::object item) -> py::object {
    const auto word = planning::state_word(item);
    return word ? py::object(py::int_(*word)) : py::object(py::none());
  });
  // Whether the planning callables of this module read the generator's state in place.
  m.def("planning_state_in_place", [] { return planning::StandardRandom::capture()->in_place; });
  m.def("planning_paths", [] {
    py::list names;
    for (auto path : planning::available_paths()) names.append(std::string(planning::path_name(path)));
    return names;
  });
}

}  // namespace tidewell::probe
