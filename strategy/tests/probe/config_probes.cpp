#include "probe/probes.h"

namespace py = pybind11;

namespace tidewell::probe {

void add_config_probes(py::module_&) {}

}  // namespace tidewell::probe
