/*
 * Fails each call with Python's NotImplementedError, set first because error_already_set captures
 * the pending error.
 */
#include "config/run_parameters.h"

namespace tidewell::config {

RunParameters obtain_run_parameters(const Namespace&, py::handle) {
  PyErr_SetString(PyExc_NotImplementedError, "the parameter stage is not built yet");
  throw py::error_already_set();
}

}  // namespace tidewell::config
