// The parameter stage of a live run: the six strategy values, from the host's saved form
// or from the parameter list passed as `number`.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "module/namespace.h"

namespace tidewell::config {

namespace py = pybind11;

struct RunParameters {
  std::string target;                                           // one of the ten names
  std::optional<std::vector<std::string>> ultimate_watch_list;  // only in ultimate mode
  long long wait_n = 0;
  py::object wait_n_shown = py::int_(0);  // wait_n as the source gave it, for the log
  long long dummy_every = 0;
  std::optional<std::string> dummy_type;                        // "black", "six_ds" or none
  std::optional<double> increment_unit_raw;                     // none or a float
};

// The parameter stage of a live run: the saved form when `number` equals 0 (interpreter
// equality, so 0.0 and False too), else the parameter list; ends by printing the
// "[TW] Params -> target=..." line through ns.print.
//
// The form source waits for a form with short pauses through the bound `time` (Ctrl-C
// ends the wait) and lets every error of reading the file through unchanged. Values from
// a process_tidewell_data the host has replaced are used as they come, apart from an
// unknown target ("red") and an empty ultimate watch list (the default one); a value
// that cannot be held here (a wait_n that is no integer, say) raises TypeError after
// the Params line; an integral float counts as that whole number. Integers beyond the 64-bit
// range are clamped to it for counting, and logged as given.
RunParameters obtain_run_parameters(const Namespace& ns, py::handle number);

}  // namespace tidewell::config
