#include <string>

#include "module/random_source.h"
#include "planning/draw_blocks.h"
#include "probe/probes.h"

namespace py = pybind11;

namespace tidewell::probe {

void add_planning_probes(py::module_& m) {
  // The kernel path of the batched draws (TIDEWELL_PLANNING_PATH, else the processor's
  // best), and every path this processor runs.
  m.def("planning_draw_path", [] { return std::string(planning::path_name(planning::draw_path())); });
  // Whether the planning callables of this module read the generator's state in place.
  m.def("planning_state_in_place", [] { return planning::StandardRandom::capture()->in_place; });
  m.def("planning_paths", [] {
    py::list names;
    for (auto path : planning::available_paths()) names.append(std::string(planning::path_name(path)));
    return names;
  });
}

}  // namespace tidewell::probe
