// read_data_from_file and process_tidewell_data: thin shims over module/form_data.
#include "module/form_data.h"
#include "module/register.h"

namespace tidewell {

namespace {

// Makes two config functions callable from Python: a constexpr Callable ties each name to its
// parameter names and a handler, and the handler forwards the call's arguments to config and
// returns the result.
constexpr const char* kProcessDoc =
    "Resolve the decoded settings form into the strategy parameters.\n"
    "\n"
    "Returns (target, ultimate_watch_list, wait_n, dummy_every, dummy_type, increment_unit).\n"
    "target is one of \"red\", \"black\", \"even\", \"odd\", \"low\", \"high\", \"ftw_color\",\n"
    "\"ftw_parity\", \"ftw_range\", \"ultimate\". ultimate_watch_list is a list of modes when\n"
    "target is \"ultimate\" and None otherwise.";

constexpr const char* kFilePath[] = {"file_path"};
constexpr const char* kData[] = {"data"};

// Reading also needs the namespace the call runs in; process works from its one argument alone.
py::object read(const Call& call) { return config::read_data_from_file(call.ns(), call[0]); }

py::object process(const Call& call) { return config::process_tidewell_data(call[0]); }

constexpr Callable kRead{"read_data_from_file", kFilePath, read};
constexpr Callable kProcess{"process_tidewell_data", kData, process, kProcessDoc};

}  // namespace

// The namespace stays unnamed because nothing is bound to it here: read takes it from its Call
// each time.
void register_config(py::module_& m, const Namespace&) {
  define<kRead>(m);
  define<kProcess>(m);
}

}  // namespace tidewell
