#include "module/live_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "module/convert.h"
#include "module/text.h"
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
// A stake the host's chip plans place nothing of leaves the run where it was: the next
// pass asks again. A host that never answers a plan the run can place would keep it
// asking for ever; after this many passes in a row the run stops with an error.
constexpr int kMaxUnplacedStakes = 5;

std::string text_of(Area area) { return std::string(rules::name_of(area)); }
std::string text_of(DummyKind kind) { return std::string(placement::name_of(kind)); }

// The line as a double the balance is compared with, exactly as the interpreter compares
// a float with the line's own object: for a line that is no double (an integer beyond
// 2**53), the nearest double on the side that keeps `balance >= line` (goal) or
// `balance <= line` (loss) true for exactly the same balances.
Line line_of(py::handle line, bool goal) {
  // Take a goal line of 2**53 + 1: the conversion gives 2**53, which lies below the line, so the
  // threshold steps up to 2**53 + 2. A balance of 2**53 then fails both comparisons and 2**53 + 2
  // passes both. For a loss line the step goes down, and only if the conversion landed above the
  // line.
  Line out = Line::at(float_of(line));
  if (PyFloat_CheckExact(line.ptr())) return out;
  if (compare(py::float_(out.threshold), line, goal ? Py_LT : Py_GT))
    out.threshold = std::nextafter(out.threshold, goal ? HUGE_VAL : -HUGE_VAL);
  return out;
}

// An amount that is no finite number never lets a run reach a line (a NaN balance is
// neither at the goal nor at the loss line): refused before anything is asked of the
// host or taken from the saved form. Amounts that are no number at all are left to the
// run's own conversions, which say so.
void check_amounts(const RunArguments& args) {
  const std::pair<const char*, py::handle> amounts[] = {{"base_unit", args.base_unit},
                                                        {"initial_balance", args.initial_balance},
                                                        {"goal", args.goal},
                                                        {"max_loss", args.max_loss}};
  for (const auto& [name, value] : amounts) {
    if (PyLong_Check(value.ptr())) continue;  // an int is finite, whatever its size
    // A return of -1.0 is either the number -1 or the sign of an error, so the error indicator has
    // to be asked as well.
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
      // Only a TypeError means "no number at all" here. Another error, such as one raised by the
      // value's own __float__, goes to the caller.
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
      continue;
    }
    if (!std::isfinite(v))
      raise_error(PyExc_ValueError, "%s must be a finite number, got %R", name, value.ptr());
  }
}

// The threads that play a live run now, up to its report. A host callback that starts
// another one on the same thread would play a whole run inside the first, on the same
// table, and the outer run's account would then disagree with the table's: refused. Once
// the report is made the table is the host's again (the statistics window's own loop may
// start the next run). Touched only with the interpreter's lock held; a list of thread ids
// rather than a thread_local, which in a module loaded at run time is dynamic TLS (every
// access a call, and a sanitizer's leak check trips over it).
std::vector<unsigned long>& playing_threads() {
  static std::vector<unsigned long> threads;
  return threads;
}

class Playing {
 public:
  Playing() : thread_(PyThread_get_thread_ident()) {
    auto& threads = playing_threads();
    if (std::find(threads.begin(), threads.end(), thread_) != threads.end())
      throw std::runtime_error(
          "Tidewell_Strategy is already playing a live run on this thread (called again "
          "from inside a host callback): not started");
    threads.push_back(thread_);
  }
  ~Playing() { release(); }
  void release() {
    if (!held_) return;
    auto& threads = playing_threads();
    threads.erase(std::find(threads.begin(), threads.end(), thread_));
    held_ = false;
  }

 private:
  unsigned long thread_;
  bool held_ = true;
};

}  // namespace

LiveRun::LiveRun(const Namespace& ns, RunArguments args)
    : ns_(ns),
      args_(std::move(args)),
      host_(ns_, TableRef{args_.casino, args_.table, args_.currency, args_.version}),
      placement_(host_, account_) {
  account_.initial_balance = args_.initial_balance;
}

void LiveRun::play() {
  Playing guard;
  check_amounts(args_);
  log("Loading ...");
  log("Done!");
  params_ = config::obtain_run_parameters(ns_, args_.number);

  french_table_ = py::isinstance<py::str>(args_.table) &&
                  rules::is_french_table(utf8_of(args_.table));
  start_time_ = ns_.get(ns_.names().time).attr(ns_.names().time)();
  settle_amounts();

  live_stats_ = truth(args_.live_stats);
  if (live_stats_) {
    live_graph_ = StatsWindow::open(ns_, py::str(kLabel), args_.initial_balance);
    py::list first_spin, first_balance;
    first_spin.append(0);
    first_balance.append(args_.initial_balance);
    show_graph(first_spin, first_balance, py::int_(0));
  }

  wait_while_light();
  const std::vector<NumberClass> board = seed_history();
  choose_min_chip();
  start_core(board);
  spin_idx_ = 1;

  set_lines();
  while (pass()) {
  }
  close();
  guard.release();
  if (live_stats_) live_graph_->run();
}

void LiveRun::settle_amounts() {
  const py::object round = ns_.get(ns_.names().round);
  account_.balance = float_of(round(args_.initial_balance, 2));
  goal_ = round(args_.goal, 2);
  max_loss_ = round(args_.max_loss, 2);
  // The loss line is a hard limit, and never below 0: the run bets no money it does not
  // have.
  if (compare(max_loss_, args_.initial_balance, Py_GT)) {
    log([&] {
      return "[TW] max_loss capped at the balance: max_loss=" + of(max_loss_) +
             ", balance=" + of(args_.initial_balance) + " (the loss line at 0)";
    });
    max_loss_ = args_.initial_balance;
  }
  NamedSetting named;
  named.target = params_.target;
  if (params_.ultimate_watch_list) named.watch_list = *params_.ultimate_watch_list;
  named.wait_n = params_.wait_n;
  named.dummy_every = params_.dummy_every;
  named.dummy_type = params_.dummy_type;
  named.increment_raw = params_.increment_unit_raw;
  named.base_unit = float_of(args_.base_unit);
  named.french_table = french_table_;
  setting_ = setting_of(named, &candidates_);
  log([&] {
    return "[TW] Effective increment_unit=" + of(setting_.increment_unit) +
           " (base_unit=" + of(setting_.base_unit) + ")";
  });
}

// Holds start-up for as long as the host reports the light. Both flags live outside the loop, so
// however many polls follow, the host is muted once and the message spoken twice, seven seconds
// apart. If the light is off at the first look, neither happens.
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

std::vector<NumberClass> LiveRun::seed_history() {
  if (!reads_board(setting_)) return {};
  std::vector<long long> recent;
  py::list shown;  // the same numbers as the host gave them, for the log
  const auto read = [&](int k) { return normalized_result(host_.result_check(k)); };
  if (host_.bet_time_closed()) {
    ns_.sleep(kPauseBeforeResult);
    if (host_.can_I_bet()) {
      for (int i = kSeedReads; i >= 1; --i) {
        const NormalizedResult v = read(i);
        if (v.value < 0) continue;
        recent.push_back(v.value);
        shown.append(v.shown);
      }
    }
    // The spin that closes while the history is read joins it once.
    if (host_.bet_time_closed()) {
      ns_.sleep(kPauseBeforeResult);
      if (host_.can_I_bet()) {
        const NormalizedResult r0 = read(1);
        if (joins_history(r0.value, recent)) {
          recent.push_back(r0.value);
          shown.append(r0.shown);
        }
      }
    }
  }
  const auto size = static_cast<Py_ssize_t>(recent.size());
  const py::object latest = shown[py::slice(std::max<Py_ssize_t>(size - kSeedReads, 0), size, 1)];
  log([&] { return "[TW] Seed recent (up to 13): " + of(latest); });
  std::vector<NumberClass> board;
  for (const long long n : recent) board.push_back(NumberClass::of(n));
  return board;
}

void LiveRun::choose_min_chip() {
  double& min_chip = setting_.min_chip;
  // Any trouble reading the chips falls back to the base unit, silently.
  std::vector<double> chips =
      lenient([&] {
        std::vector<double> values;
        for (py::handle unit : host_.get_base_units()) {
          const double value = float_of(unit);
          if (value > 0 && std::find(values.begin(), values.end(), value) == values.end())
            values.push_back(value);
        }
        return values;
      }).value_or(std::vector<double>{});
  min_chip = chips.empty() ? setting_.base_unit : *std::min_element(chips.begin(), chips.end());
  account_.chips = std::move(chips);
  log([&] { return "[TW] min_chip=" + of(min_chip); });
  if (!base_unit_fits(setting_))
    throw std::invalid_argument("base_unit " + of(setting_.base_unit) +
                                " cannot be placed with the table's chips (the smallest is " +
                                of(min_chip) + "): no stake could be placed");
}

void LiveRun::start_core(const std::vector<NumberClass>& board) {
  StartReport start;
  core_.emplace(RunCore::start(setting_, account_.balance, board, &start));
  const RunState& s = core_->state();
  switch (start.start) {
    case StartCase::no_wait:
      log("[TW] wait_n <= 0 \xe2\x86\x92 no waiting. Start betting immediately.");
      break;
    case StartCase::ultimate_ready:
    case StartCase::ultimate_waiting:
      log([&] {
        return "[TW] Ultimate initial counts (subset): " + counts_text(s.ultimate_counts);
      });
      if (start.start == StartCase::ultimate_ready)
        log([&] {
          return "[TW] Ultimate seed meets wait_n -> select " + selected_name() +
                 " and start betting.";
        });
      else
        log("[TW] Ultimate: starting in waiting_phase.");
      break;
    case StartCase::classic_ready:
    case StartCase::classic_waiting:
      log([&] {
        return "[TW] Initial wait_loss_count from seed = " + of(start.seed_count) +
               " (wait_n=" + of(params_.wait_n_shown) + ")";
      });
      if (start.start == StartCase::classic_ready)
        log("[TW] Seed history already meets wait_n -> start betting immediately (no "
            "waiting dummies).");
      else
        log("[TW] Starting in waiting_phase with above initial wait_loss_count.");
      break;
  }
}

void LiveRun::set_lines() {
  // The goal and loss lines count from initial_balance as the host passed it.
  setting_.goal_line = line_of(args_.initial_balance + goal_, true);
  // With 100 passed, a goal of 50 and a max_loss of 30, the lines are 150 and 70. The cap in
  // settle_amounts() keeps this difference from falling below 0.
  setting_.loss_line = line_of(args_.initial_balance - max_loss_, false);
}

bool LiveRun::ended(End end, bool top_of_pass) const {
  switch (end) {
    case End::none:
      return false;
    case End::goal:
      log(top_of_pass ? "[TW] Exit: goal reached." : "[TW] Exit loop: goal reached.");
      return true;
    case End::loss:
      log(top_of_pass ? "[TW] Exit: max loss reached." : "[TW] Exit loop: max loss reached.");
      return true;
    case End::no_stake_fits:
      log("[TW] Exit loop: no stake fits above the loss line.");
      return true;
  }
  return true;
}

const std::string& LiveRun::selected_name() const {
  // The result is a reference, so the text for "nothing selected" must outlive the call; a
  // negative index stands for that case.
  static const std::string none = "None";
  const int selected = core_->state().ultimate_selected;
  return selected >= 0 ? candidates_[selected] : none;
}

// Writes the counts like a dict, in the order of the candidates. A count is found by the
// candidate's kind, not by its place in the list, since the array has one slot per kind.
std::string LiveRun::counts_text(const std::array<long long, rules::kWatchKinds>& counts) const {
  std::string out = "{";
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    if (i) out += ", ";
    out += text::repr(candidates_[i]) + ": " +
           of(counts[static_cast<int>(setting_.candidates[i])]);
  }
  return out + "}";
}

std::string LiveRun::spin_line() const {
  const RunState& s = core_->state();
  return "[TW] Spin " + of(spin_idx_) + " | waiting_phase=" + of(s.waiting_phase) +
         ", will_place_real=" + of(s.will_place_real) + ", wait_loss_count=" +
         of(s.wait_loss_count) + ", dummy_wait_counter=" + of(s.dummy_wait_counter) +
         ", stake=" + of(s.stake) + ", balance=" + of(s.balance) +
         ", ultimate_selected=" + selected_name() +
         ", ultimate_counts=" + (setting_.ultimate ? counts_text(s.ultimate_counts) : "NA");
}

void LiveRun::show_graph(py::handle spins, py::handle balances, py::handle stake) const {
  // live_graph_ holds a window only when live stats are on, so this test has to come before it is
  // dereferenced.
  if (!live_stats_) return;
  live_graph_->update_graph(py::str(kLabel), spins, balances, stake);
  live_graph_->keep_alive();
}

bool LiveRun::pass() {
  if (ended(core_->line_reached(), true)) return false;
  if (ended(core_->begin_pass(), true)) return false;

  if (host_.can_I_bet()) place_bet();

  bool number_read = false;
  if (host_.bet_time_closed()) {
    ns_.sleep(kPauseBeforeResult);
    if (host_.can_I_bet()) {
      number_read = true;
      ++spin_idx_;
      const NormalizedResult r = read_result();
      log([&] { return "[TW] Result spin " + of(spin_idx_ - 1) + ": r=" + of(r.shown); });
      // The table has taken the number: what was on the layout is settled.
      account_.on_layout = 0.0;
      std::optional<double> dummy_payout;
      if (uneven_lines_) dummy_payout = placement::six_lines_payout(r.value, *uneven_lines_);
      uneven_lines_.reset();
      log_settlement(core_->settle(NumberClass::of(r.value), dummy_payout), r.shown);
    }
  }

  if (ended(core_->line_reached(), false)) return false;
  if (!number_read) ns_.sleep(kPollPause);
  return true;
}

void LiveRun::place_bet() {
  spins_.append(spin_idx_ - 1);
  balances_.append(balance());
  if (live_stats_) show_graph(spins_, balances_, py::float_(core_->state().stake));
  log([&] { return spin_line(); });

  const Bet bet = core_->choose_bet();
  switch (bet.kind) {
    case Bet::Kind::nothing:
      return;
    case Bet::Kind::real: {
      const std::string area = text_of(bet.area);
      if (bet.capped)
        log([&] {
          return "[TW] Stake capped at the loss line: stake=" + of(bet.amount) +
                 ", room=" + of(bet.room);
        });
      const double placed =
          placement_.place_amount_on_ec(area, bet.amount, balance(), args_.initial_balance);
      core_->real_placed(placed);
      if (placed > 0) {
        unplaced_stakes_ = 0;
        log([&] {
          return "[TW] Placed REAL bet on " + area + " stake=" + of(placed) +
                 ", new balance=" + of(balance());
        });
        return;
      }
      log([&] {
        return "[TW] WARNING: place_amount_on_ec returned 0 for " + area +
               ", stake=" + of(bet.amount);
      });
      if (++unplaced_stakes_ >= kMaxUnplacedStakes)
        throw std::runtime_error(
            "Tidewell_Strategy: the host's chip plans placed nothing of the stake of " +
            of(bet.amount) + " in " + of(unplaced_stakes_) +
            " spins in a row; the run is stopped (balance=" + of(balance()) + ")");
      return;
    }
    case Bet::Kind::keep_alive:
    case Bet::Kind::staying:
      place_dummy(bet);
      return;
  }
}

void LiveRun::place_dummy(const Bet& bet) {
  const double min_chip = setting_.min_chip;
  if (bet.kind == Bet::Kind::staying) {
    const std::string kind = text_of(bet.dummy);
    account_.balance = balance();
    placement::SixLines lines{};
    const double cost = placement_.place_wait_dummy_and_cost(kind, min_chip, balance(),
                                                             args_.initial_balance, &lines);
    core_->dummy_placed(bet.dummy, cost);
    // What the dummy pays follows what the table took: with every six-line taken alike,
    // the dummy's own rule; else the winning six-line's stake.
    uneven_lines_.reset();
    if (bet.dummy == DummyKind::six_ds && cost > 0 &&
        std::any_of(lines.begin(), lines.end(), [&](double v) { return v != lines[0]; }))
      uneven_lines_ = lines;
    if (cost > 0)
      log([&] {
        return "[TW] WAIT: staying dummy placed on " + kind + ", stake=" + of(cost) +
               ", new balance=" + of(balance());
      });
    return;
  }
  switch (bet.keep_alive) {
    case Bet::KeepAlive::every_spin:
      placement_.keepalive_dummy_black(min_chip);
      log("[TW] WAIT: keep-alive dummy on black (dummy_every=0)");
      return;
    case Bet::KeepAlive::counting:
      placement_.keepalive_dummy_black(min_chip);
      log([&] {
        return "[TW] WAIT: keep-alive dummy on black, dummy_wait_counter=" +
               of(core_->state().dummy_wait_counter);
      });
      return;
    case Bet::KeepAlive::staying_does_not_fit:
      log([&] {
        return "[TW] WAIT: staying dummy on " + text_of(*setting_.dummy_type) +
               " (cost=" + of(bet.amount) +
               ") does not fit above the loss line (room=" + of(bet.room) +
               "); keep-alive dummy instead";
      });
      placement_.keepalive_dummy_black(min_chip);
      return;
  }
}

NormalizedResult LiveRun::read_result() {
  // The switch is read at every spin, so the host can turn manual entry on mid-run.
  if (ns_.test_switch()) {
    if (!dialog_root_) {
      dialog_root_ = ns_.get(ns_.names().tk).attr("Tk")();
      dialog_root_.attr("withdraw")();
    }
    using namespace py::literals;
    const py::object typed = ns_.get(ns_.names().simpledialog)
                                 .attr("askstring")("Input", "Enter the result:",
                                                    "parent"_a = dialog_root_);
    py::object number = int_of(typed);
    const long long value = clamp_to_long(number);
    return {std::move(number), value};
  }
  return normalized_result(host_.result_check(1));
}

void LiveRun::log_settlement(const SpinReport& report, py::handle r) {
  if (const auto& dummy = report.dummy) {
    log([&] {
      return "[TW] Settling staying dummy type=" + text_of(dummy->kind) +
             " stake=" + of(dummy->stake) + " -> payout=" + of(dummy->payout);
    });
    if (dummy->payout > 0)
      log([&] { return "[TW] Balance after dummy payout: " + of(dummy->balance); });
  }
  if (const auto& real = report.real) {
    const std::string area = text_of(real->area);
    if (real->won) {
      log([&] {
        return "[TW] REAL bet WIN on " + area + ", stake=" + of(real->stake) +
               ", payout=" + of(real->returned) + ", new balance=" + of(real->balance);
      });
      switch (report.after_win) {
        case SpinReport::AfterWin::keep_betting:
          break;
        case SpinReport::AfterWin::classic_waiting:
          log("[TW] WIN: resetting to waiting mode (wait_n>0).");
          break;
        case SpinReport::AfterWin::ultimate_rearmed:
          log([&] {
            return "[TW] WIN: Ultimate re-armed immediately -> selected " + selected_name();
          });
          break;
        case SpinReport::AfterWin::ultimate_waiting:
          log("[TW] WIN: Ultimate reset selection; no candidate ready -> waiting.");
          break;
      }
    } else {
      if (real->half_back)
        log([&] {
          return "[TW] REAL bet LOSS on " + area +
                 " with 0 on French table, returned half stake=" + of(real->returned) +
                 ", balance=" + of(real->balance);
        });
      else
        log([&] {
          return "[TW] REAL bet LOSS on " + area + ", stake=" + of(real->stake) +
                 ", balance=" + of(real->balance);
        });
      log([&] {
        return "[TW] New Tidewell stake=" + of(real->new_stake) +
               " (increment_unit=" + of(setting_.increment_unit) + ")";
      });
    }
  }
  if (const auto& wait = report.ultimate_wait) {
    log([&] {
      return "[TW] ULT WAIT UPDATE: r=" + of(r) + ", prev=" + counts_text(wait->before) +
             ", new=" + counts_text(wait->after);
    });
    if (wait->done)
      log([&] {
        return "[TW] ULT WAIT DONE: selected " + selected_name() + " -> start real betting.";
      });
  }
  if (const auto& wait = report.classic_wait) {
    log([&] {
      return "[TW] WAIT UPDATE: target=" + params_.target + ", prev_wait_loss=" + of(wait->before) +
             ", new_wait_loss=" + of(wait->after) + ", r=" + of(r);
    });
    if (wait->done) log("[TW] WAIT DONE: reached wait_n consecutive losses -> start real betting.");
  }
}

py::object LiveRun::run_date() const {
  const Names& names = ns_.names();
  const py::object date = call(ns_.get(names.datetime).attr(names.now), {});
  // The standard class's own strftime("%d/%m/%Y") of a year of four digits is its day,
  // month and year so written; made here, it skips the time module's strftime and the
  // time tuple made for it, at the end of every run. Any other object is asked.
  if (Py_IS_TYPE(date.ptr(), reinterpret_cast<PyTypeObject*>(names.datetime_class.ptr()))) {
    const long year = PyLong_AsLong(date.attr(names.year).ptr());
    const long month = PyLong_AsLong(date.attr(names.month).ptr());
    const long day = PyLong_AsLong(date.attr(names.day).ptr());
    if (PyErr_Occurred()) throw py::error_already_set();
    if (year >= 1000 && year <= 9999) {
      char text[11];
      std::snprintf(text, sizeof text, "%02ld/%02ld/%04ld", day, month, year);
      return text_of_utf8(text);
    }
  }
  return call(date.attr(names.strftime), {py::str("%d/%m/%Y")});
}

void LiveRun::close() {
  spins_.append(spin_idx_ - 1);
  balances_.append(balance());
  show_graph(spins_, balances_, py::int_(0));
  const py::str outcome(core_->line_reached() == End::goal ? "Won" : "Lost");
  const py::object now = ns_.get(ns_.names().time).attr(ns_.names().time)();
  const py::object total_time = host_.format_time(int_of(now - start_time_));
  const py::object formatted_date = run_date();
  const py::float_ base_unit(setting_.base_unit);
  const py::float_ final_balance(balance());

  host_.save_balance(spins_);
  host_.save_balance(balances_);
  py::list record;
  record.append(formatted_date);
  record.append(args_.casino);
  record.append(kLabel);
  record.append(base_unit);
  record.append(args_.initial_balance);
  record.append(goal_);
  record.append(final_balance);
  record.append(outcome);
  record.append(total_time);
  host_.save_data(record);
  host_.send_email(args_.to_addr, outcome, base_unit, args_.initial_balance, final_balance,
                   goal_, total_time, py::str(kLabel), py::str(kReportSender));
}

}  // namespace tidewell::engine
