#include "module/live_run.h"

#include <algorithm>
#include <cmath>

#include "config/resolution.h"
#include "module/convert.h"
#include "module/text.h"
#include "placement/settlement.h"
#include "rules/money.h"
#include "rules/outcome.h"

namespace tidewell::engine {

namespace {

using money::round2;
using text::of;

constexpr const char* kLabel = "Tidewell";
constexpr const char* kReportSender = TIDEWELL_REPORT_SENDER;
constexpr int kSeedReads = 13;
constexpr double kPauseBeforeResult = 0.2;
constexpr double kPauseBetweenMessages = 7.0;
// Polls of a host predicate (the light check, a pass that saw no spin) pause briefly, so
// a host that only reports its state does not make the run spin a core.
constexpr double kPollPause = 0.05;

}  // namespace

LiveRun::LiveRun(const Namespace& ns, RunArguments args)
    : ns_(ns),
      args_(std::move(args)),
      host_(ns_, TableRef{args_.casino, args_.table, args_.currency, args_.version}),
      account_{args_.initial_balance, 0.0},
      placement_(host_, account_) {}

void LiveRun::play() {
  print("Loading ...");
  print("Done!");
  params_ = config::obtain_run_parameters(ns_, args_.number);

  french_table_ = py::isinstance<py::str>(args_.table) &&
                  rules::is_french_table(utf8_of(args_.table));
  start_time_ = ns_.get("time").attr("time")();
  settle_amounts();
  stake_ = base_unit_;

  live_stats_ = truth(args_.live_stats);
  if (live_stats_) {
    live_graph_ = StatsWindow::open(ns_, py::str(kLabel), args_.initial_balance);
    py::list first_spin, first_balance;
    first_spin.append(0);
    first_balance.append(args_.initial_balance);
    live_graph_->update_graph(py::str(kLabel), first_spin, first_balance, py::int_(0));
    live_graph_->keep_alive();
  }

  wait_while_light();
  seed_history();
  choose_min_chip();
  set_up_candidates();
  set_up_waiting_state();
  pending_wait_dummy_.reset();
  spin_idx_ = 1;

  // The goal and loss lines count from initial_balance as the host passed it.
  goal_line_ = float_of(args_.initial_balance + goal_);
  loss_line_ = float_of(args_.initial_balance - max_loss_);
  while (pass()) {
  }
  close();
}

void LiveRun::settle_amounts() {
  const py::object round = ns_.get("round");
  account_.balance = float_of(round(args_.initial_balance, 2));
  goal_ = round(args_.goal, 2);
  max_loss_ = round(args_.max_loss, 2);
  base_unit_ = float_of(args_.base_unit);
  // No increment, or one that is no usable amount (a host's own form resolver may hand
  // over inf or nan), stands for the base unit.
  const auto& raw = params_.increment_unit_raw;
  increment_unit_ = (!raw || !(*raw > 0) || !std::isfinite(*raw)) ? base_unit_ : *raw;
  print("[TW] Effective increment_unit=" + of(increment_unit_) + " (base_unit=" +
        of(base_unit_) + ")");
}

void LiveRun::wait_while_light() {
  bool mute_called = false;
  bool message_told = false;
  while (host_.is_light()) {
    if (!mute_called) {
      host_.mute();
      mute_called = true;
    }
    if (!message_told) {
      host_.speak_message();
      ns_.sleep(kPauseBetweenMessages);
      host_.speak_message();
      message_told = true;
    }
    ns_.sleep(kPollPause);
  }
}

void LiveRun::seed_history() {
  const bool need_seed = params_.wait_n > 0 || rules::names_ftw_mode(params_.target) ||
                         params_.target == "ultimate";
  if (!need_seed) return;
  if (host_.bet_time_closed()) {
    ns_.sleep(kPauseBeforeResult);
    if (host_.can_I_bet()) {
      for (int i = kSeedReads; i >= 1; --i) {
        const long long v = normalize_result(host_.result_check(i));
        if (v >= 0) recent_.push(v);
      }
    }
    // The spin that closes while the history is read joins it once.
    if (host_.bet_time_closed()) {
      ns_.sleep(kPauseBeforeResult);
      if (host_.can_I_bet()) {
        const long long r0 = normalize_result(host_.result_check(1));
        if (r0 >= 0 && (recent_.empty() || recent_.back() != r0)) recent_.push(r0);
      }
    }
  }
  print("[TW] Seed recent (up to 13): " + of(recent_.latest(kSeedReads)));
}

void LiveRun::choose_min_chip() {
  try {
    const py::object units = host_.get_base_units();
    std::optional<double> smallest;
    for (py::handle unit : units) {
      const double value = float_of(unit);
      if (value > 0 && (!smallest || value < *smallest)) smallest = value;
    }
    min_chip_ = smallest.value_or(base_unit_);
  } catch (py::error_already_set& e) {
    // Any trouble reading the chips falls back to the base unit, silently.
    if (!is_ordinary_error(e)) throw;
    min_chip_ = base_unit_;
  }
  print("[TW] min_chip=" + of(min_chip_));
}

void LiveRun::set_up_candidates() {
  ultimate_mode_ = params_.target == "ultimate";
  candidates_.clear();
  if (ultimate_mode_) {
    const auto& watch = params_.ultimate_watch_list;
    candidates_ = (watch && !watch->empty()) ? *watch : config::default_watch_list();
  }
  ultimate_selected_.reset();
  ultimate_counts_ = rules::CandidateCounts::zeroed(candidates_);
}

void LiveRun::set_up_waiting_state() {
  const long long wait_n = params_.wait_n;
  dummy_wait_counter_ = 0;
  wait_loss_count_ = 0;
  if (wait_n <= 0) {
    print("[TW] wait_n <= 0 \xe2\x86\x92 no waiting. Start betting immediately.");
    waiting_phase_ = false;
    // With no wait every candidate is ready at once: play the first one, rather than a
    // run that never bets and so never ends.
    if (ultimate_mode_ && !candidates_.empty()) ultimate_selected_ = candidates_.front();
    return;
  }
  if (ultimate_mode_) {
    ultimate_counts_ = rules::compute_initial_wait_counts_ultimate(candidates_, recent_.numbers(), wait_n);
    print("[TW] Ultimate initial counts (subset): " + of(ultimate_counts_));
    const auto ready = rules::ready_candidates(ultimate_counts_, wait_n);
    if (!ready.empty()) {
      ultimate_selected_ = ready.front();
      print("[TW] Ultimate seed meets wait_n -> select " + ready.front() +
            " and start betting.");
      waiting_phase_ = false;
    } else {
      print("[TW] Ultimate: starting in waiting_phase.");
      waiting_phase_ = true;
    }
    return;
  }
  wait_loss_count_ = rules::compute_initial_wait_count(recent_.numbers(), params_.target, wait_n);
  print("[TW] Initial wait_loss_count from seed = " + of(wait_loss_count_) + " (wait_n=" +
        of(wait_n) + ")");
  if (wait_loss_count_ >= wait_n) {
    wait_loss_count_ = 0;
    print("[TW] Seed history already meets wait_n -> start betting immediately (no waiting "
          "dummies).");
    waiting_phase_ = false;
  } else {
    print("[TW] Starting in waiting_phase with above initial wait_loss_count.");
    waiting_phase_ = true;
  }
}

bool LiveRun::reached_a_line(const char* goal_line, const char* loss_line) const {
  if (account_.balance >= goal_line_) {
    print(goal_line);
    return true;
  }
  if (account_.balance <= loss_line_) {
    print(loss_line);
    return true;
  }
  return false;
}

std::optional<std::string> LiveRun::area_of_spin() const {
  const std::optional<std::string> selected =
      ultimate_mode_ ? ultimate_selected_ : std::optional<std::string>(params_.target);
  if (!selected) return std::nullopt;
  if (rules::is_static_target(*selected)) return selected;
  if (!rules::is_ftw_mode(*selected)) return std::nullopt;
  // A follow-the-winner bet follows the latest number that is not zero.
  const auto area = rules::ftw_target_from_prev(recent_.latest_non_zero(), *selected);
  if (!area) return std::nullopt;
  return std::string(*area);
}

std::string LiveRun::spin_line(bool will_place_real) const {
  return "[TW] Spin " + of(spin_idx_) + " | waiting_phase=" + of(waiting_phase_) +
         ", will_place_real=" + of(will_place_real) + ", wait_loss_count=" +
         of(wait_loss_count_) + ", dummy_wait_counter=" + of(dummy_wait_counter_) +
         ", stake=" + of(stake_) + ", balance=" + of(account_.balance) +
         ", ultimate_selected=" + of(ultimate_selected_) +
         ", ultimate_counts=" + (ultimate_mode_ ? of(ultimate_counts_) : std::string("NA"));
}

bool LiveRun::pass() {
  placed_amount_ = 0.0;
  if (reached_a_line("[TW] Exit: goal reached.", "[TW] Exit: max loss reached.")) return false;

  const std::optional<std::string> actual_target = area_of_spin();
  const bool will_place_real = !waiting_phase_ && actual_target;  // only static areas come back

  if (host_.can_I_bet()) place_bets(will_place_real, actual_target);

  bool number_read = false;
  if (host_.bet_time_closed()) {
    ns_.sleep(kPauseBeforeResult);
    if (host_.can_I_bet()) {
      number_read = true;
      ++spin_idx_;
      const long long r = read_result();
      recent_.push(r);
      print("[TW] Result spin " + of(spin_idx_ - 1) + ": r=" + of(r));
      settle_wait_dummy(r);
      skip_ultimate_wait_update_ = false;
      if (will_place_real && placed_amount_ > 0 && actual_target)
        settle_real_bet(r, *actual_target);
      if (waiting_phase_ && params_.wait_n > 0) update_waiting(r);
    }
  }

  if (reached_a_line("[TW] Exit loop: goal reached.", "[TW] Exit loop: max loss reached."))
    return false;
  if (!number_read) ns_.sleep(kPollPause);
  return true;
}

void LiveRun::place_bets(bool will_place_real, const std::optional<std::string>& actual_target) {
  spins_.append(spin_idx_ - 1);
  balances_.append(account_.balance);
  if (live_stats_) {
    live_graph_->update_graph(py::str(kLabel), spins_, balances_, py::float_(stake_));
    live_graph_->keep_alive();
  }
  print(spin_line(will_place_real));

  if (will_place_real && actual_target) {
    const std::string& target = *actual_target;
    const double placed =
        placement_.place_amount_on_ec(target, stake_, account_.balance, args_.initial_balance);
    if (placed > 0) {
      placed_amount_ = placed;
      account_.balance = round2(account_.balance - placed);
      print("[TW] Placed REAL bet on " + target + " stake=" + of(placed) +
            ", new balance=" + of(account_.balance));
    } else {
      placed_amount_ = 0.0;
      print("[TW] WARNING: place_amount_on_ec returned 0 for " + target + ", stake=" +
            of(stake_));
    }
    dummy_wait_counter_ = 0;
  } else if (waiting_phase_) {
    place_wait_dummy();
  }
}

void LiveRun::place_wait_dummy() {
  if (params_.dummy_every <= 0) {
    placement_.keepalive_dummy_black(min_chip_);
    print("[TW] WAIT: keep-alive dummy on black (dummy_every=0)");
    return;
  }
  ++dummy_wait_counter_;
  const auto& kind = params_.dummy_type;
  const bool staying = kind && (*kind == "black" || *kind == "six_ds");
  if (staying && dummy_wait_counter_ >= params_.dummy_every) {
    const double cost = placement_.place_wait_dummy_and_cost(*kind, min_chip_, account_.balance,
                                                             args_.initial_balance);
    if (cost > 0) {
      account_.balance = round2(account_.balance - cost);
      pending_wait_dummy_ = PendingDummy{*kind, cost};
      print("[TW] WAIT: staying dummy placed on " + *kind + ", stake=" + of(cost) +
            ", new balance=" + of(account_.balance));
    }
    dummy_wait_counter_ = 0;
  } else {
    placement_.keepalive_dummy_black(min_chip_);
    print("[TW] WAIT: keep-alive dummy on black, dummy_wait_counter=" +
          of(dummy_wait_counter_));
  }
}

long long LiveRun::read_result() {
  // The switch is read at every spin, so the host can turn manual entry on mid-run.
  if (ns_.truth_of("test")) {
    if (!dialog_root_) {
      dialog_root_ = ns_.get("tk").attr("Tk")();
      dialog_root_.attr("withdraw")();
    }
    using namespace py::literals;
    const py::object typed = ns_.get("simpledialog")
                                 .attr("askstring")("Input", "Enter the result:",
                                                    "parent"_a = dialog_root_);
    return clamp_to_long(int_of(typed));
  }
  return normalize_result(host_.result_check(1));
}

void LiveRun::settle_wait_dummy(long long r) {
  if (!pending_wait_dummy_) return;
  const PendingDummy dummy = *pending_wait_dummy_;
  pending_wait_dummy_.reset();
  const double pay = placement::settle_wait_dummy(r, dummy.type, dummy.stake, french_table_);
  print("[TW] Settling staying dummy type=" + dummy.type + " stake=" + of(dummy.stake) +
        " -> payout=" + of(pay));
  if (pay > 0) {
    account_.balance = round2(account_.balance + pay);
    print("[TW] Balance after dummy payout: " + of(account_.balance));
  }
}

void LiveRun::settle_real_bet(long long r, const std::string& actual_target) {
  if (rules::would_win_fixed(actual_target, r)) {
    const double pay = 2.0 * placed_amount_;  // the stake back plus equal winnings
    account_.balance = round2(account_.balance + pay);
    print("[TW] REAL bet WIN on " + actual_target + ", stake=" + of(placed_amount_) +
          ", payout=" + of(pay) + ", new balance=" + of(account_.balance));
    stake_ = base_unit_;
    if (params_.wait_n > 0) {
      dummy_wait_counter_ = 0;
      if (ultimate_mode_) {
        rearm_ultimate();
      } else {
        wait_loss_count_ = 0;
        print("[TW] WIN: resetting to waiting mode (wait_n>0).");
        waiting_phase_ = true;
      }
    }
    return;
  }
  if (r == 0 && french_table_) {
    const double back = 0.5 * placed_amount_;
    account_.balance = round2(account_.balance + back);
    print("[TW] REAL bet LOSS on " + actual_target +
          " with 0 on French table, returned half stake=" + of(back) +
          ", balance=" + of(account_.balance));
  } else {
    print("[TW] REAL bet LOSS on " + actual_target + ", stake=" + of(placed_amount_) +
          ", balance=" + of(account_.balance));
  }
  stake_ = round2(stake_ * 2.0 + increment_unit_);
  print("[TW] New Tidewell stake=" + of(stake_) + " (increment_unit=" + of(increment_unit_) +
        ")");
}

void LiveRun::rearm_ultimate() {
  const long long wait_n = params_.wait_n;
  ultimate_selected_.reset();
  ultimate_counts_ = rules::compute_initial_wait_counts_ultimate(candidates_, recent_.numbers(), wait_n);
  const auto ready = rules::ready_candidates(ultimate_counts_, wait_n);
  dummy_wait_counter_ = 0;
  if (!ready.empty()) {
    ultimate_selected_ = ready.front();
    print("[TW] WIN: Ultimate re-armed immediately -> selected " + ready.front());
    waiting_phase_ = false;
  } else {
    print("[TW] WIN: Ultimate reset selection; no candidate ready -> waiting.");
    waiting_phase_ = true;
  }
  skip_ultimate_wait_update_ = true;
}

void LiveRun::update_waiting(long long r) {
  const long long wait_n = params_.wait_n;
  if (ultimate_mode_) {
    if (skip_ultimate_wait_update_) return;
    const rules::CandidateCounts prev_counts = ultimate_counts_;
    rules::ultimate_update_counts_with_result(candidates_, ultimate_counts_, r,
                                               recent_.numbers());
    print("[TW] ULT WAIT UPDATE: r=" + of(r) + ", prev=" + of(prev_counts) +
          ", new=" + of(ultimate_counts_));
    const auto ready = rules::ready_candidates(ultimate_counts_, wait_n);
    if (!ready.empty()) {
      ultimate_selected_ = ready.front();
      dummy_wait_counter_ = 0;
      print("[TW] ULT WAIT DONE: selected " + ready.front() + " -> start real betting.");
      waiting_phase_ = false;
    }
    return;
  }

  const long long prev_count = wait_loss_count_;
  const std::string& target = params_.target;
  if (rules::names_ftw_mode(target)) {
    // Judged against the area of the number just before r, a zero included.
    bool lost = true;
    if (recent_.size() >= 2) {
      const auto area = rules::ftw_target_from_prev(recent_.before_last(), target);
      lost = !area || !rules::would_win_fixed(*area, r);
    }
    wait_loss_count_ = lost ? wait_loss_count_ + 1 : 0;
  } else if (r != 0) {
    wait_loss_count_ = rules::would_win_fixed(target, r) ? 0 : wait_loss_count_ + 1;
  }
  print("[TW] WAIT UPDATE: target=" + target + ", prev_wait_loss=" + of(prev_count) +
        ", new_wait_loss=" + of(wait_loss_count_) + ", r=" + of(r));
  if (wait_loss_count_ >= wait_n) {
    wait_loss_count_ = 0;
    dummy_wait_counter_ = 0;
    print("[TW] WAIT DONE: reached wait_n consecutive losses -> start real betting.");
    waiting_phase_ = false;
  }
}

void LiveRun::close() {
  spins_.append(spin_idx_ - 1);
  balances_.append(account_.balance);
  if (live_stats_) {
    live_graph_->update_graph(py::str(kLabel), spins_, balances_, py::int_(0));
    live_graph_->keep_alive();
  }
  const py::str outcome(account_.balance >= goal_line_ ? "Won" : "Lost");
  const py::object now = ns_.get("time").attr("time")();
  const py::object total_time = host_.format_time(int_of(now - start_time_));
  const py::object formatted_date =
      ns_.get("datetime").attr("now")().attr("strftime")("%d/%m/%Y");
  const py::float_ base_unit(base_unit_);
  const py::float_ balance(account_.balance);

  host_.save_balance(spins_);
  host_.save_balance(balances_);
  py::list record;
  record.append(formatted_date);
  record.append(args_.casino);
  record.append(kLabel);
  record.append(base_unit);
  record.append(args_.initial_balance);
  record.append(goal_);
  record.append(balance);
  record.append(outcome);
  record.append(total_time);
  host_.save_data(record);
  host_.send_email(args_.to_addr, outcome, base_unit, args_.initial_balance, balance, goal_,
                   total_time, py::str(kLabel), py::str(kReportSender));
  if (live_stats_) live_graph_->run();
}

}  // namespace tidewell::engine
