// Tidewell_Strategy: a thin shim over module/live_run.
#include "module/live_run.h"
#include "module/register.h"

namespace tidewell {

namespace {

// Exposes the live run to Python as a single callable. A call arrives in play with its arguments
// in kParameters order; play builds a LiveRun from them and the call's namespace, runs it and
// returns None. No run state is kept here between calls.
constexpr const char* kStrategyDoc = R"(Play one live run of the Tidewell strategy on the table.

`number` is either 0, to take the strategy's settings from the host's saved
form, or a parameter list in one of two layouts:

- classic: [target, wait_n, dummy_every, dummy_type, increment_unit], where
  target is one of the even-chance areas "red", "black", "even", "odd",
  "low", "high" or a follow-the-winner mode "ftw_color", "ftw_parity",
  "ftw_range";
- ultimate subset: ["ultimate", watch_list, wait_n, dummy_every, dummy_type,
  increment_unit], where watch_list is a list or tuple holding any subset of
  the even-chance areas and follow-the-winner modes (for example
  ["red", "black", "even"]).

Rules:
- a wait_n of 0 means no waiting phase: real betting starts at once; the
  ultimate mode needs a wait_n above 0 to make sense;
- dummy bets are placed only while waiting;
- after a real loss the stake becomes twice the stake plus increment_unit;
  an increment_unit of 0 or less stands for base_unit.

The run ends when the balance reaches initial_balance + goal or
initial_balance - max_loss; its figures are then saved and mailed through the
host. The amounts must be finite numbers (ValueError otherwise, before
anything is placed), and a max_loss above initial_balance is taken as
initial_balance: the loss line is never below 0. Returns None.)";

// The order must match play, which reads by position: base_unit is call[3], number is call[7] and
// liveStats, the eleventh name, is call[10]. Swapping two names here alone still compiles but
// hands LiveRun the wrong values.
constexpr const char* kParameters[] = {"casino",  "table",    "currency",        "base_unit",
                                       "initial_balance", "goal", "max_loss", "number",
                                       "to_addr", "version",  "liveStats"};

py::object play(const Call& call) {
  // A local, so each call gets a fresh run, destroyed on leaving play even when run.play() throws.
  engine::LiveRun run(call.ns(), {call[0], call[1], call[2], call[3], call[4], call[5], call[6],
                                  call[7], call[8], call[9], call[10]});
  run.play();
  return py::none();
}

constexpr Callable kStrategy{"Tidewell_Strategy", kParameters, play, kStrategyDoc};

}  // namespace

// The namespace goes unused at registration; play takes it from the Call.
void register_engine(py::module_& m, const Namespace&) { define<kStrategy>(m); }

}  // namespace tidewell
