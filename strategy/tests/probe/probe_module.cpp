// _tidewell_probe: test access to the live run's inner operations.
#include <pybind11/pybind11.h>

#include "module/convert.h"

namespace py = pybind11;

PYBIND11_MODULE(_tidewell_probe, m) {
  m.def("normalize_result", [](py::handle raw) { return tidewell::normalize_result(raw); },
        py::arg("x"));
}
