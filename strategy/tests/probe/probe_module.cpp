// _tidewell_probe: test access to inner operations of the strategy module (the live run's
// placements and parameter stage, result normalisation, money rounding, argument binding)
// without widening the public namespace of Tidewell. Built only with the tests.
#include <pybind11/pybind11.h>

#include "probe/probes.h"

PYBIND11_MODULE(_tidewell_probe, m) {
  tidewell::probe::add_rule_probes(m);
  tidewell::probe::add_config_probes(m);
  tidewell::probe::add_placement_probes(m);
  tidewell::probe::add_call_probes(m);
  tidewell::probe::add_planning_probes(m);
}
