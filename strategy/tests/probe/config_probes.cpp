#include "module/convert.h"
#include "module/run_parameters.h"
#include "probe/probes.h"

namespace py = pybind11;

namespace tidewell::probe {

// The parameter stage over a namespace dict of the test's making (its own `time`, `os`,
// `read_data_from_file`, ...), returned as the run would hold it.
void add_config_probes(py::module_& m) {
  m.def(
      "obtain_run_parameters",
      [](py::dict globals, py::object number) {
        const config::RunParameters p = config::obtain_run_parameters(Namespace(globals), number);
        const py::object watch =
            p.ultimate_watch_list ? py::object(to_list(*p.ultimate_watch_list)) : py::none();
        return py::make_tuple(text_of_utf8(p.target), watch, p.wait_n, p.dummy_every,
                              p.dummy_type ? py::object(text_of_utf8(*p.dummy_type)) : py::none(),
                              p.increment_unit_raw ? py::object(py::float_(*p.increment_unit_raw))
                                                   : py::none());
      },
      py::arg("namespace"), py::arg("number"));
}

}  // namespace tidewell::probe
