// One live run of the strategy on the table: the parameter stage, start-up, the betting
// loop (one pass per spin) and the closing report. A run owns all of its state for the
// length of one Tidewell_Strategy call; nothing survives it.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "module/run_parameters.h"
#include "module/host.h"
#include "module/placement.h"
#include "rules/counters.h"
#include "rules/history.h"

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
  void seed_history();
  void choose_min_chip();
  void set_up_candidates();
  void set_up_waiting_state();

  // One pass of the loop; false once the run has reached a line.
  bool pass();
  std::optional<std::string> area_of_spin() const;
  void place_bets(bool will_place_real, const std::optional<std::string>& actual_target);
  void place_wait_dummy();
  long long read_result();
  void settle_wait_dummy(long long r);
  void settle_real_bet(long long r, const std::string& actual_target);
  void rearm_ultimate();
  void update_waiting(long long r);
  bool reached_a_line(const char* goal_line, const char* loss_line) const;

  void close();

  void print(const std::string& line) const { ns_.print(line); }
  std::string spin_line(bool will_place_real) const;

  // The run's shared state, seen by its operations.
  Namespace ns_;
  RunArguments args_;
  Host host_;
  placement::Account account_;  // initial_balance as passed, and `balance`
  placement::Placement placement_;
  std::vector<std::string> candidates_;      // CANDIDATES
  rules::CandidateCounts ultimate_counts_;  // ultimate_counts
  bool french_table_ = false;

  // Strategy values, fixed for the run.
  config::RunParameters params_;
  bool ultimate_mode_ = false;
  bool live_stats_ = false;
  double base_unit_ = 0.0;
  double increment_unit_ = 0.0;
  py::object goal_;      // round(goal, 2), handed to the host as such
  py::object max_loss_;  // round(max_loss, 2)
  double goal_line_ = 0.0;
  double loss_line_ = 0.0;
  double min_chip_ = 0.0;
  py::object start_time_;  // the bound time.time() at start-up

  // Moving state of the loop.
  double stake_ = 0.0;
  py::list spins_;     // points of the statistics graph
  py::list balances_;
  std::optional<StatsWindow> live_graph_;
  rules::History recent_;  // winning numbers, oldest first
  std::optional<std::string> ultimate_selected_;
  bool waiting_phase_ = false;
  long long wait_loss_count_ = 0;
  long long dummy_wait_counter_ = 0;
  struct PendingDummy {
    std::string type;
    double stake;
  };
  std::optional<PendingDummy> pending_wait_dummy_;
  long long spin_idx_ = 1;
  double placed_amount_ = 0.0;
  bool skip_ultimate_wait_update_ = false;
  py::object dialog_root_;  // the hidden window that owns the manual-entry dialog
};

}  // namespace tidewell::engine
