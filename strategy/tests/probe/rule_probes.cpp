#include "module/convert.h"
#include "probe/probes.h"
#include "rules/money.h"

#include <cstdint>
#include <vector>

namespace py = pybind11;

namespace tidewell::probe {

void add_rule_probes(py::module_& m) {
  m.def("normalize_result", [](py::handle raw) { return normalize_result(raw); }, py::arg("x"));
  m.def("round2", &money::round2, py::arg("x"));
  // Deliberate faults, for the check that a sanitizer run reports them.
  m.def("leak_for_sanitizer_check", [] { return reinterpret_cast<std::uintptr_t>(new int[16]); });
  m.def("overflow_for_sanitizer_check", [](int index) {
    std::vector<int> values(4);
    return values.data()[index];
  });
}

}  // namespace tidewell::probe
