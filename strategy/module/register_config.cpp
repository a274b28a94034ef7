// read_data_from_file and process_tidewell_data: thin shims over module/form_data.
#include "module/form_data.h"
#include "module/register.h"

namespace tidewell {

namespace {

constexpr const char* kProcessDoc =
    "Resolve the decoded settings form into the strategy parameters.\n"
    "\n"
    "Returns (target, ultimate_watch_list, wait_n, dummy_every, dummy_type, increment_unit).\n"
    "target is one of \"red\", \"black\", \"even\", \"odd\", \"low\", \"high\", \"ftw_color\",\n"
    "\"ftw_parity\", \"ftw_range\", \"ultimate\". ultimate_watch_list is a list of modes when\n"
    "target is \"ultimate\" and None otherwise.";

}  // namespace

void register_config(py::module_& m, const Namespace& ns) {
  m.def(
      "read_data_from_file",
      [ns](py::object file_path) { return config::read_data_from_file(ns, file_path); },
      py::arg("file_path"));
  m.def(
      "process_tidewell_data",
      [](py::object data) { return config::process_tidewell_data(data); }, py::arg("data"),
      kProcessDoc);
}

}  // namespace tidewell
