// The host's saved settings form: reading form_data.txt and resolving its fields into the
// six strategy parameters. Both are exported callables of Tidewell.
#pragma once

#include <pybind11/pybind11.h>

#include "module/namespace.h"

namespace tidewell::config {

namespace py = pybind11;

// None for a file of 0 bytes (not opened); otherwise the one JSON document it holds,
// read in the platform's default text encoding through the bound `json`. The file is
// closed on every path and never written; every error reaches the caller unchanged.
py::object read_data_from_file(const Namespace& ns, py::handle file_path);

// (target, ultimate_watch_list, wait_n, dummy_every, dummy_type, increment_unit) from the
// decoded form. `data` needs get, `in` and item lookup; without get the interpreter's
// AttributeError comes from the first lookup. Unusable numbers fall back silently.
py::tuple process_tidewell_data(py::handle data);

}  // namespace tidewell::config
