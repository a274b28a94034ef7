// One live run of the strategy on the table: the parameter stage, start-up, the betting
// loop (one pass per spin) and the closing report. A run owns all of its state for the
// length of one Tidewell_Strategy call; nothing survives it.
//
// This is the run core's host adapter: the core (engine/run_core) decides every stake,
// dummy, counter and line; the live run makes the host calls in their order, pauses,
// places through the host's chip plans, feeds the statistics window and writes the log
// from what the core reports.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/run_core.h"
#include "module/host.h"
#include "module/placement.h"
#include "module/run_parameters.h"

namespace tidewell::engine {

namespace py = pybind11;

// The arguments of Tidewell_Strategy, as the host passed them.
struct RunArguments {
  py::object casino, table, currency, base_unit, initial_balance, goal, max_loss, number,
      to_addr, version, live_stats;
};

class LiveRun {
 public:
  LiveRun(const Namespace& ns, RunArguments args);

  // Plays the whole run; returns once it reached the goal or the loss line and reported.
  void play();

 private:
  // Start-up.
  void settle_amounts();
  void wait_while_light();
  std::vector<NumberClass> seed_history();
  void choose_min_chip();
  void start_core(const std::vector<NumberClass>& board);
  void set_lines();

  // One pass of the loop; false once the run has ended.
  bool pass();
  bool ended(End end, bool top_of_pass) const;
  void place_bet();
  void place_dummy(const Bet& bet);
  NormalizedResult read_result();
  // `r` is the number read, as the log shows it.
  void log_settlement(const SpinReport& report, py::handle r);

  void close();
  // Today's date as the run record keeps it: datetime.now().strftime("%d/%m/%Y").
  py::object run_date() const;

  // A point of the statistics graph: shown on the window when the run has one.
  void show_graph(py::handle spins, py::handle balances, py::handle stake) const;

  // A log line, made only when it will be written (Namespace::log).
  template <class Make>
  void log(Make&& make) const {
    ns_.log(make);
  }
  void log(const char* line) const {
    ns_.log([line] { return std::string(line); });
  }
  std::string spin_line() const;
  std::string counts_text(const std::array<long long, rules::kWatchKinds>& counts) const;
  const std::string& selected_name() const;
  double balance() const { return core_->state().balance; }

  Namespace ns_;
  RunArguments args_;
  Host host_;
  placement::Account account_;  // initial_balance as passed, and `balance` for placing
  placement::Placement placement_;

  // Strategy values, fixed for the run.
  config::RunParameters params_;
  std::vector<std::string> candidates_;  // CANDIDATES: the distinct names, in list order
  bool french_table_ = false;
  bool live_stats_ = false;
  py::object goal_;      // round(goal, 2), handed to the host as such
  py::object max_loss_;  // round(max_loss, 2)
  py::object start_time_;  // the bound time.time() at start-up

  // The core's setting and the run's moving state.
  RunSetting setting_;
  std::optional<RunCore> core_;

  // What only the host and the log see.
  py::list spins_;  // points of the statistics graph
  py::list balances_;
  std::optional<StatsWindow> live_graph_;
  long long spin_idx_ = 1;
  // A six-line dummy whose six-lines the table took unevenly, settled line by line.
  std::optional<placement::SixLines> uneven_lines_;
  // Passes in a row whose real stake the host's chip plans placed nothing of.
  int unplaced_stakes_ = 0;
  py::object dialog_root_;  // the hidden window that owns the manual-entry dialog
};

}  // namespace tidewell::engine
