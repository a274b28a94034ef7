#include "module/convert.h"
#include "probe/probes.h"
#include "rules/money.h"

namespace py = pybind11;

namespace tidewell::probe {

void add_rule_probes(py::module_& m) {
  m.def("normalize_result", [](py::handle raw) { return normalize_result(raw); }, py::arg("x"));
  m.def("round2", &money::round2, py::arg("x"));
}

}  // namespace tidewell::probe
