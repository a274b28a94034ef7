// The module `tidewell_analysis`: the exact analysis and the core's replay of a run, for
// the tidewell program. Apart from the strategy module, whose namespace stays exactly the
// host's: nothing here is imported by Tidewell or by the host.
//
// A setting comes as a dict of the program's values (target, watch, wait_n, dummy_every,
// dummy_type, increment, base_unit, balance, goal, max_loss, table, chips) and the table's
// chip plan as a function, amount -> {chip: count}. Each function converts, calls the pure
// core, and converts back.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <bit>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/crew.h"
#include "analysis/exact.h"
#include "analysis/flat_bet.h"
#include "analysis/levels.h"
#include "analysis/replay.h"
#include "analysis/run_length.h"
#include "analysis/size.h"
#include "analysis/session_series.h"
#include "planning/exact_scheme.h"
#include "rules/money.h"
#include "rules/outcome.h"

namespace py = pybind11;

namespace tidewell::analysis {
namespace {

using engine::NamedSetting;
using money::round2;

// A setting from the program's values, with the run's start balance, settled as a live
// run's start-up settles them.
struct Setting {
  // The goal and loss lines in it are worked out from the same start balance as the field below,
  // so changing one of the two alone would move the lines against the start.
  RunSetting run;
  double balance;
};

// The bound functions that take a setting dict all come through here first, so a bad value stops
// the call before a chain is built or a spin played. The steps depend on each other: the smallest
// chip must be known before the engine's setting is made, and the base unit is checked on that
// finished setting. It reads Python objects, so the caller must hold the interpreter.
Setting setting_of(const py::dict& values) {
  // A key that is absent raises KeyError with its name instead of falling back to a default.
  const auto get = [&](const char* key) -> py::object {
    if (!values.contains(key)) throw py::key_error(std::string("the setting has no ") + key);
    return values[key];
  };
  NamedSetting named;
  named.target = get("target").cast<std::string>();
  // The watch list is read for the target "ultimate" alone, so a dict with another target may
  // leave the key out.
  if (named.target == "ultimate") named.watch_list = get("watch").cast<std::vector<std::string>>();
  named.wait_n = get("wait_n").cast<long long>();
  named.dummy_every = get("dummy_every").cast<long long>();
  const py::object dummy = get("dummy_type");
  // Both None and the string "none" mean no dummy; the optional then stays empty.
  if (!dummy.is_none() && dummy.cast<std::string>() != "none") named.dummy_type = dummy.cast<std::string>();
  named.increment_raw = get("increment").cast<double>();
  named.base_unit = get("base_unit").cast<double>();
  named.french_table = rules::is_french_table(get("table").cast<std::string>());
  std::optional<double> smallest;
  // Finds the smallest positive chip: 0, 5, 1 gives 1. Zero and negative entries are passed over,
  // as they would otherwise win the comparison.
  for (const py::handle chip : get("chips")) {
    const double value = chip.cast<double>();
    if (value > 0 && (!smallest || value < *smallest)) smallest = value;
  }
  // With no positive chip in the list the base unit itself stands as the smallest chip.
  named.min_chip = smallest.value_or(named.base_unit);
  Setting out{engine::setting_of(named), 0.0};
  if (!engine::base_unit_fits(out.run))
    throw py::value_error("base_unit cannot be placed with the table's chips");
  const double initial = get("balance").cast<double>();
  out.balance = round2(initial);
  // The lines are measured from the balance as given, with the goal and the max loss each rounded
  // beforehand: a balance of 100, a goal of 10 and a max loss of 50 put them at 110 and 50.
  out.run.goal_line = engine::Line::at(initial + round2(get("goal").cast<double>()));
  out.run.loss_line = engine::Line::at(initial - round2(get("max_loss").cast<double>()));
  return out;
}

// What the table's chips make of an amount: its plan summed chip by chip in the plan's
// order, and rounded, as the placement sums it. The chain is built on several threads
// without the interpreter: whichever asks takes the interpreter for the call. Each amount
// is asked once for all the chains one table model builds (a sizing builds several
// probes, which meet the same stakes).
std::function<double(double)> placed_of(py::object plan) {
  // Our simulated table's plan says so: the greedy plan over its chips, worked out here
  // as it works it out (a capped stake near the loss line is a new amount at nearly every
  // balance, tens of thousands of them, each a call into the interpreter otherwise).
  if (py::hasattr(plan, "greedy_chips")) {
    std::vector<std::pair<double, long long>> order;  // chip, thousandths: largest first
    for (const py::handle chip : plan.attr("greedy_chips")) {
      const double value = chip.cast<double>();
      order.emplace_back(value, static_cast<long long>(std::nearbyint(value * 1000)));
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return [order = std::move(order)](double amount) {
      long long mills = static_cast<long long>(std::nearbyint(amount * 1000));
      double placed = 0.0;
      for (const auto& [chip, m] : order) {
        if (mills < m) continue;
        for (long long n = mills / m; n > 0; --n) placed += chip;
        mills %= m;
      }
      return round2(placed);
    };
  }
  struct Heard {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, double> placed;
  };
  auto heard = std::make_shared<Heard>();
  // The plan is released with the interpreter held, whichever thread drops the last copy.
  std::shared_ptr<py::object> asked(new py::object(std::move(plan)), [](py::object* p) {
    py::gil_scoped_acquire release;
    delete p;
  });
  return [heard, asked](double amount) {
    const std::uint64_t key = std::bit_cast<std::uint64_t>(amount);
    {
      const std::lock_guard<std::mutex> lock(heard->mutex);
      if (const auto it = heard->placed.find(key); it != heard->placed.end()) return it->second;
    }
    double placed = 0.0;
    {
      py::gil_scoped_acquire ask;
      const py::object counts = (*asked)(amount);
      for (const py::handle entry : counts.attr("items")()) {
        const auto item = entry.cast<py::tuple>();
        const double chip = item[0].cast<double>();
        for (long long n = item[1].cast<long long>(); n > 0; --n) placed += chip;
      }
    }
    placed = round2(placed);
    const std::lock_guard<std::mutex> lock(heard->mutex);
    heard->placed.emplace(key, placed);
    return placed;
  };
}

// A long chain stops for Ctrl-C while it is built.
void interruptible() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}
// The chain is built without the interpreter: it is taken back to look.
void interruptible_while_built(std::size_t) {
  py::gil_scoped_acquire look;
  interruptible();
}

// These strings are what the Python side compares against, so a changed spelling changes the
// module's interface. The return after the switch serves a value that matches no case.
const char* end_name(End end) {
  switch (end) {
    case End::none: return "none";
    case End::goal: return "goal";
    case End::loss: return "loss";
    case End::no_stake_fits: return "no stake fits";
  }
  return "none";
}

// The strings go out in the spins of replay_numbers; a spin without a bet is told as "none".
const char* kind_name(Bet::Kind kind) {
  switch (kind) {
    case Bet::Kind::nothing: return "none";
    case Bet::Kind::real: return "real";
    case Bet::Kind::keep_alive: return "keep-alive";
    case Bet::Kind::staying: return "staying dummy";
  }
  return "none";
}

// Builds Python objects, so it must be called with the interpreter held. The dict is new on each
// call, which lets outcome_of add its own entries to it.
py::dict figures_dict(const ExactFigures& f) {
  py::list finals;
  for (const auto& fb : f.finals) finals.append(py::make_tuple(end_name(fb.end), fb.balance, fb.probability));
  py::dict d;
  d["states"] = f.states;
  d["solved_states"] = f.solved_states;
  d["solver"] = f.solver;
  d["p_goal"] = f.p_goal;
  d["spins"] = f.spins;
  d["real_wagered"] = f.real_wagered;
  d["dummy_wagered"] = f.dummy_wagered;
  d["loss"] = f.loss;
  d["error_bound"] = f.error_bound;
  d["finals"] = finals;
  return d;
}

// How far a long computation has got, told to the program's `progress(stage, done, of)`
// (stage "building", "factorising" or "solving"); it decides what to show. Called at most
// every few tenths of a second, so the interpreter is taken back only that often.
class Progress {
 public:
  // The callable may be None: nothing is then told, but the signal checks in the methods below
  // still run.
  explicit Progress(py::object progress) : progress_(std::move(progress)) {}

  // From the build, which runs without the interpreter.
  void built(std::size_t states) {
    py::gil_scoped_acquire look;
    interruptible();
    if (states > 0 && due()) tell("building", states, 0);
  }
  // From the solve, which runs without the interpreter.
  void solving(const SolveProgress& p) {
    py::gil_scoped_acquire look;
    interruptible();
    if (due()) tell(p.stage == SolveProgress::Stage::factorising ? "factorising" : "solving", p.done, p.of);
  }
  // From a series of sessions, which runs without the interpreter.
  void stepped(std::size_t sessions, std::size_t of) {
    py::gil_scoped_acquire look;
    interruptible();
    if (!due()) return;
    if (sessions < of)
      tell("sessions", sessions, of);
    else
      tell("playing on past the last session", sessions, 0);
  }
  TableModel table(int board_size, py::object plan) {
    return {board_size, placed_of(std::move(plan)), [this](std::size_t n) { built(n); }};
  }

 private:
  // Answering true also books the next report 200 ms ahead, so ask only when a report will follow.
  // With one told at 0 ms, a call at 150 is skipped and a call at 210 is told, which moves the
  // next to 410. The steady clock keeps a change of the system time from upsetting this.
  bool due() {
    const auto now = std::chrono::steady_clock::now();
    if (progress_.is_none() || now < next_) return false;
    next_ = now + std::chrono::milliseconds(200);
    return true;
  }
  // An exception raised by the program's function leaves here as error_already_set, the same way
  // as Ctrl-C.
  void tell(const char* stage, std::size_t done, std::size_t of) { progress_(stage, done, of); }

  py::object progress_;
  std::chrono::steady_clock::time_point next_{};
};

// An empty result leaves chain_within_limit to apply the setting's own limit.
std::optional<std::size_t> cap_of(const py::object& state_cap) {
  if (state_cap.is_none()) return std::nullopt;
  return state_cap.cast<std::size_t>();
}

// A setting's size and price, worked out before its chain is built (price()), and handed
// back to exact(), outcome() or flat(), which then build without sizing again.
struct Priced {
  ChainSize size;
  bool refused = false;
  double scale = 0.0;  // of the goal and max loss a refusal names
  bool used = false;
};

// The setting's chain within its limit (or the cap a caller sets), or as priced, then
// its figures.
ExactFigures figures_of(const RunSetting& run, double balance, const TableModel& table,
                        Progress& progress, const py::object& state_cap, Chain* keep = nullptr,
                        Priced* priced = nullptr) {
  const std::optional<std::size_t> cap = cap_of(state_cap);
  if (priced) {
    if (priced->used) throw py::value_error("a price serves one exact answer");
    priced->used = true;
    if (priced->refused) throw SettingTooLarge(priced->size, priced->scale);
    // A caller's cap (the time it has left) bounds the build too: an estimate can fall
    // short of the count.
    if (cap) priced->size.limit = std::min(priced->size.limit, *cap);
  }
  ExactFigures f;
  Chain chain;
  {
    // The build and the solve touch no interpreter object but through the table's plan
    // and the progress, which take it back: other threads may run meanwhile.
    py::gil_scoped_release others_run;
    chain = priced ? chain_of_size(run, balance, table, priced->size) : chain_within_limit(run, balance, table, cap);
    SolveOptions options;
    options.now_and_then = [&](const SolveProgress& p) { progress.solving(p); };
    f = solve_chain(chain, balance, options);
  }
  if (keep) *keep = std::move(chain);
  return f;
}

Priced* priced_of(const py::object& priced) { return priced.is_none() ? nullptr : &priced.cast<Priced&>(); }

py::dict exact(const py::dict& values, py::object plan, int board_size, py::object state_cap,
               py::object progress, py::object priced) {
  const Setting s = setting_of(values);
  Progress told(std::move(progress));
  return figures_dict(figures_of(s.run, s.balance, told.table(board_size, std::move(plan)), told, state_cap,
                                 nullptr, priced_of(priced)));
}

// Leaves the setting unchanged, so that outcome and flat can share outcome_as and differ in one
// function pointer.
RunSetting as_given(const RunSetting& s) { return s; }

// The size of the setting's chain (or its flat bet's), its limit, what it would take, and
// a refusal's smaller setting, before anything but the probes is built.
Priced price(const py::dict& values, py::object plan, int board_size, bool flat) {
  const Setting s = setting_of(values);
  const RunSetting run = flat ? flat_bet(s.run) : s.run;
  const TableModel table{board_size, placed_of(std::move(plan)), interruptible_while_built};
  Priced out;
  {
    py::gil_scoped_release others_run;
    out.size = chain_size(run, s.balance, table);
    out.refused = refused_on_size(out.size);
    if (out.refused) out.scale = smaller_answered(run, s.balance, table, out.size);
  }
  return out;
}

py::dict size_of(const py::dict& values, py::object plan, int board_size) {
  const Setting s = setting_of(values);
  const TableModel table{board_size, placed_of(std::move(plan)), interruptible_while_built};
  ChainSize size;
  {
    py::gil_scoped_release others_run;
    size = chain_size(s.run, s.balance, table);
  }
  const std::size_t limit = size.limit;
  py::dict d;
  d["states"] = size.states;
  d["counted"] = size.counted;
  d["at_least"] = size.at_least;
  d["growth"] = size.growth;
  d["limit"] = limit;
  d["scale"] = size.scale_within(static_cast<double>(limit));
  d["probed"] = size.probed;
  return d;
}

py::dict replay_numbers(const py::dict& values, py::object plan, const std::vector<long long>& numbers,
                        int board_size) {
  const Setting s = setting_of(values);
  // The core calls the plan for its placements, so the interpreter stays held for the whole
  // replay.
  const Replay r = replay(s.run, s.balance, board_size, numbers, placed_of(std::move(plan)));
  py::list spins;
  for (const ReplaySpin& spin : r.spins) {
    // A spin without an area gives None. Both branches are wrapped as py::object because the
    // conditional operator needs one common type.
    const py::object area = spin.area ? py::object(py::str(std::string(rules::name_of(*spin.area)))) : py::object(py::none());
    spins.append(py::make_tuple(spin.number, area, spin.amount, kind_name(spin.kind), spin.balance,
                                spin.wait_count));
  }
  py::dict d;
  d["end"] = end_name(r.end);
  d["used"] = r.used;
  d["final_balance"] = r.final_balance;
  d["real_wagered"] = r.real_wagered;
  d["dummy_wagered"] = r.dummy_wagered;
  d["spins"] = spins;
  return d;
}

py::dict sample_of(const py::dict& values, py::object plan, std::size_t runs, std::uint64_t seed,
                   int board_size, double seconds, std::optional<std::size_t> spins) {
  const Setting s = setting_of(values);
  SampleOptions options;
  options.runs = runs;
  options.seconds = seconds;
  if (spins) options.spins = *spins;
  options.seed = seed;
  options.now_and_then = interruptible;
  const Sample r = sample_runs(s.run, s.balance, board_size, placed_of(std::move(plan)), options);
  py::dict d;
  d["runs"] = r.runs;
  d["won"] = r.won;
  d["spins"] = r.spins;
  d["real_wagered"] = r.real_wagered;
  d["dummy_wagered"] = r.dummy_wagered;
  d["loss"] = r.loss;
  d["loss_error"] = r.loss_error;
  d["seconds"] = r.seconds;
  d["out_of_time"] = r.out_of_time;
  d["unfinished_spins"] = r.unfinished_spins;
  return d;
}

py::dict ladder_of(const py::dict& values, py::object plan, int limit) {
  const Setting s = setting_of(values);
  // The lines in the setting still hold during the streak, so it can end before `limit` steps; the
  // end is reported with them.
  const Ladder ladder = losing_streak(s.run, s.balance, placed_of(std::move(plan)), limit);
  py::list steps;
  for (const LadderStep& step : ladder.steps)
    steps.append(py::make_tuple(step.stake, step.asked, step.capped, step.placed, step.balance));
  py::dict d;
  d["end"] = end_name(ladder.end);
  d["steps"] = steps;
  d["balance"] = s.balance;
  return d;
}

// The chain itself, for checks in exact fractions: per state its transitions as
// (target, count of 37), a target >= 0 a state and < 0 an ending; the start as (target,
// probability); the endings as (end, balance).
py::dict chain_of(const py::dict& values, py::object plan, int board_size, std::size_t state_cap) {
  const Setting s = setting_of(values);
  const TableModel table{board_size, placed_of(std::move(plan)), {}};
  Chain chain;
  {
    py::gil_scoped_release others_run;
    chain = build_chain(s.run, s.balance, table, state_cap);
  }
  py::list rows, start, endings;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    py::list row;
    for (std::uint32_t k = chain.row_start[i]; k < chain.row_start[i + 1]; ++k)
      row.append(py::make_tuple(chain.target[k], chain.weight[k]));
    rows.append(py::make_tuple(row, chain.spins[i], chain.real_wagered[i], chain.dummy_wagered[i]));
  }
  for (const auto& [to, p] : chain.start) start.append(py::make_tuple(to, p));
  for (const Ending& e : chain.endings) endings.append(py::make_tuple(end_name(e.end), e.balance));
  py::dict d;
  d["rows"] = rows;
  d["start"] = start;
  d["endings"] = endings;
  d["balance"] = s.balance;
  return d;
}

// Ctrl-C reaches a pure computation that runs without the interpreter: it takes the
// interpreter back now and then to look.
void interruptible_without_gil() {
  // The plain check would touch the interpreter without holding it. Taking it is also allowed when
  // this thread has it already.
  py::gil_scoped_acquire look;
  interruptible();
}

// Turns a quantile that lies past the computed table into None instead of a made-up number.
py::object optional_number(const std::optional<long long>& v) {
  return v ? py::object(py::int_(*v)) : py::object(py::none());
}

// The figures of a setting's run and the distribution of its length, which reaches at
// least `longer_than` spins.
py::dict outcome_of(const RunSetting& run, double balance, const TableModel& table, Progress& progress,
                    const py::object& state_cap, long long longer_than, Priced* priced) {
  Chain chain;
  const ExactFigures f = figures_of(run, balance, table, progress, state_cap, &chain, priced);
  RunLength length;
  {
    py::gil_scoped_release others_run;
    length = run_length(chain, {.at_least = longer_than, .now_and_then = interruptible_without_gil});
  }
  py::dict d = figures_dict(f);
  py::dict l;
  l["longer"] = length.longer;
  l["beyond"] = length.beyond();
  l["median"] = optional_number(length.quantile(0.5));
  l["p90"] = optional_number(length.quantile(0.9));
  l["p99"] = optional_number(length.quantile(0.99));
  const std::optional<double> over = length.longer_than(longer_than);
  l["longer_than"] = py::make_tuple(longer_than, over ? py::object(py::float_(*over)) : py::object(py::none()));
  d["length"] = l;
  std::vector<std::pair<double, double>> losses;
  for (const FinalBalance& fb : f.finals) losses.emplace_back(round2(balance - fb.balance), fb.probability);
  py::list quantiles;
  for (const double q : {0.5, 0.9, 0.95, 0.99}) quantiles.append(py::make_tuple(q, quantile_of(losses, q)));
  d["loss_quantiles"] = quantiles;
  return d;
}

// outcome_of the setting's run as `played` makes it: the setting itself, or its baseline.
py::dict outcome_as(RunSetting (*played)(const RunSetting&), const py::dict& values, py::object plan,
                    int board_size, py::object state_cap, long long longer_than, py::object progress,
                    const py::object& priced) {
  const Setting s = setting_of(values);
  Progress told(std::move(progress));
  return outcome_of(played(s.run), s.balance, told.table(board_size, std::move(plan)), told, state_cap,
                    longer_than, priced_of(priced));
}

py::dict outcome(const py::dict& values, py::object plan, int board_size, py::object state_cap,
                 long long longer_than, py::object progress, py::object priced) {
  return outcome_as(as_given, values, std::move(plan), board_size, std::move(state_cap), longer_than,
                    std::move(progress), priced);
}

py::dict flat(const py::dict& values, py::object plan, int board_size, py::object state_cap,
              long long longer_than, py::object progress, py::object priced) {
  return outcome_as(flat_bet, values, std::move(plan), board_size, std::move(state_cap), longer_than,
                    std::move(progress), priced);
}

// Rounds to the nearest cent, since a plain cast would cut: 0.29 * 100 is 28.999999999999996,
// which must become 29 and not 28.
long long cents_of(double amount) { return std::llround(amount * 100); }
double amount_of(long long cents) { return static_cast<double>(cents) / 100; }

using SeriesResults = std::vector<std::tuple<double, double, bool>>;

std::vector<ResultAtom> atoms_of(const SeriesResults& results) {
  std::vector<ResultAtom> atoms;
  for (const auto& [amount, p, at_goal] : results) {
    if (!std::isfinite(amount) || round2(amount) != amount)
      throw py::value_error("a result must be a whole number of cents");
    atoms.push_back({cents_of(amount), p, at_goal});
  }
  return atoms;
}

// What sessions() prices a series at before it steps it, with nothing stepped: for a
// caller that prices many series together before it steps any of them.
py::dict series_price(const SeriesResults& results, double bankroll, int count, double cover,
                      std::optional<double> goal, std::size_t extra_work, double seconds_limit) {
  const std::vector<ResultAtom> atoms = atoms_of(results);
  SeriesSetting setting{.bankroll = cents_of(bankroll), .cover = cents_of(cover), .sessions = count, .extra_work = extra_work,
                        .seconds_limit = seconds_limit};
  if (goal) setting.goal = cents_of(*goal);
  const SeriesWork work = series_work(atoms, setting);
  py::dict d;
  d["seconds"] = work.seconds;
  d["sessions_within"] = work.sessions_within;
  d["limit"] = seconds_limit;
  d["work"] = work.work;
  return d;
}

py::dict sessions(const SeriesResults& results, double bankroll,
                  int count, double cover, std::optional<double> goal, std::size_t extra_work,
                  double seconds_limit, py::object progress) {
  const std::vector<ResultAtom> atoms = atoms_of(results);
  SeriesSetting setting{.bankroll = cents_of(bankroll), .cover = cents_of(cover), .sessions = count, .extra_work = extra_work,
                        .seconds_limit = seconds_limit};
  Progress told(std::move(progress));
  setting.now_and_then = [&told, count](std::size_t stepped) { told.stepped(stepped, static_cast<std::size_t>(count)); };
  if (goal) setting.goal = cents_of(*goal);
  Series series;
  {
    py::gil_scoped_release others_run;
    series = session_series(atoms, setting);
  }
  py::list playing, goal_reached, ruined, mean, p5, p50, p95, at_p5, at_p50, at_p95, all_goals;
  for (const SeriesStep& step : series.steps) {
    playing.append(step.playing);
    goal_reached.append(step.goal_reached);
    ruined.append(step.ruined);
    mean.append(step.mean / 100);
    p5.append(amount_of(step.p5));
    p50.append(amount_of(step.p50));
    p95.append(amount_of(step.p95));
    at_p5.append(step.at_p5);
    at_p50.append(step.at_p50);
    at_p95.append(step.at_p95);
    all_goals.append(step.all_goals);
  }
  py::dict d;
  d["playing"] = playing;
  d["goal_reached"] = goal_reached;
  d["ruined"] = ruined;
  d["mean"] = mean;
  d["p5"] = p5;
  d["p50"] = p50;
  d["p95"] = p95;
  d["at_p5"] = at_p5;
  d["at_p50"] = at_p50;
  d["at_p95"] = at_p95;
  d["all_goals"] = all_goals;
  d["unit"] = amount_of(series.unit);
  d["expected_played"] = series.expected_played;
  d["until_end"] = py::make_tuple(series.until_end_low, series.until_end_high);
  d["stepped"] = series.stepped;
  d["result_mean"] = series.result_mean / 100;
  d["cut_off"] = series.cut_off;
  d["work"] = series.work;
  return d;
}

// The exact success rate of the host's planning scheme (Tidewell_Simulator's), in percent,
// with its error bound in percent and the chain's states.
py::tuple scheme_rate(double base_unit, double initial_balance, double goal, double max_loss,
                      std::size_t state_cap) {
  planning::ExactRate r;
  {
    py::gil_scoped_release others_run;
    r = planning::exact_success_rate({base_unit, initial_balance, goal, max_loss}, {.max_states = state_cap});
  }
  return py::make_tuple(100 * r.rate, 100 * r.error_bound, r.states);
}

}  // namespace
}  // namespace tidewell::analysis

PYBIND11_MODULE(tidewell_analysis, m) {
  using namespace tidewell::analysis;
  using namespace pybind11::literals;
  m.doc() = "Exact figures of a Tidewell setting, and the run core's replay of a run.";
#if defined(__GLIBC__)
  // A chain's arrays are built, freed and made again at other sizes; glibc's allocator
  // otherwise raises its threshold for handing large blocks back to the system as they
  // are freed, and a solve then holds a third more memory than it uses.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif

  static py::exception<TooManyStates> too_large(m, "TooManyStates", PyExc_ValueError);
  static py::exception<RunNeverEnds> never_ends(m, "RunNeverEnds", PyExc_ValueError);
  static py::exception<SeriesTooLong> too_long(m, "SeriesTooLong", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const SettingTooLarge& e) {
      // How large, the limit, and how much of the goal and max loss would do travel as
      // the exception's second argument.
      py::dict size;
      size["states"] = e.states();
      size["at_least"] = e.at_least();
      size["limit"] = e.limit();
      size["scale"] = e.scale();
      size["probed"] = e.probed();
      PyErr_SetObject(too_large.ptr(), py::make_tuple(e.what(), size).ptr());
    } catch (const TooManyStates& e) {
      py::dict size;
      size["states"] = e.cap();
      size["at_least"] = true;
      size["limit"] = e.cap();
      size["scale"] = py::none();
      PyErr_SetObject(too_large.ptr(), py::make_tuple(e.what(), size).ptr());
    } catch (const RunNeverEnds& e) {
      PyErr_SetString(never_ends.ptr(), e.what());
    } catch (const SeriesTooLong& e) {
      py::dict size;
      size["seconds"] = e.work.seconds;
      size["sessions_within"] = e.work.sessions_within;
      size["limit"] = e.seconds_limit;
      PyErr_SetObject(too_long.ptr(), py::make_tuple(e.what(), size).ptr());
    } catch (const std::length_error& e) {
      // The planning scheme's own cap says no count.
      PyErr_SetObject(too_large.ptr(), py::make_tuple(e.what(), py::none()).ptr());
    }
  });

  py::class_<Priced>(m, "Priced",
                     "A setting's chain sized before it is built (price()): its states (counted or\n"
                     "estimated), limit, seconds and bytes it would take, and whether it is refused\n"
                     "(scale: of the goal and max loss that would be answered, 0 for none).")
      .def_property_readonly("states", [](const Priced& p) { return p.size.states; })
      .def_property_readonly("counted", [](const Priced& p) { return p.size.counted; })
      .def_property_readonly("at_least", [](const Priced& p) { return p.size.at_least; })
      .def_property_readonly("limit", [](const Priced& p) { return p.size.limit; })
      .def_property_readonly("probed", [](const Priced& p) { return p.size.probed; })
      .def_property_readonly("seconds", [](const Priced& p) { return p.size.states * p.size.seconds_per_state; })
      .def_property_readonly("bytes", [](const Priced& p) { return p.size.states * p.size.bytes_per_state; })
      .def_property_readonly("refused", [](const Priced& p) { return p.refused; })
      .def_property_readonly("scale", [](const Priced& p) { return p.scale; });
  m.def("price", &price, "setting"_a, "plan"_a, "board_size"_a = 13, "flat"_a = false,
        "The setting's chain (or with flat=True its flat bet's) sized before it is built: a\n"
        "Priced, which exact(), outcome() or flat() then take as `priced` (once) and build\n"
        "from without sizing again.");
  m.def("threads", [](int n) { set_threads(n); }, "threads"_a,
        "The threads a chain is built and solved on: n, or 0 for every processor.");
  m.def("exact", &exact, "setting"_a, "plan"_a, "board_size"_a = 13, "state_cap"_a = py::none(),
        "progress"_a = py::none(), "priced"_a = py::none(),
        "The exact figures of a setting: a dict of p_goal, spins, real_wagered, dummy_wagered,\n"
        "loss, error_bound, finals [(end, balance, probability)], states and solver.\n"
        "TooManyStates, with a dict of states, at_least, limit and scale (of the goal and max\n"
        "loss that would be answered), when the chain is beyond the setting's limit (or\n"
        "state_cap), decided before it is built. progress(stage, done, of) hears how far it is.");
  m.def("size", &size_of, "setting"_a, "plan"_a, "board_size"_a = 13,
        "The states of a setting's chain, counted or estimated without building it: a dict of\n"
        "states, counted, at_least, growth, limit (the setting's) and scale.");
  m.def("replay", &replay_numbers, "setting"_a, "plan"_a, "numbers"_a, "board_size"_a = 13,
        "A run on the wheel's numbers from its first draw, as the run core plays it: a dict of\n"
        "end, used, final_balance, real_wagered, dummy_wagered and spins\n"
        "[(number, area, amount, kind, balance, wait_count)].");
  m.def("sample", &sample_of, "setting"_a, "plan"_a, "runs"_a, "seed"_a, "board_size"_a = 13,
        "seconds"_a = 10.0, "spins"_a = py::none(),
        "Runs on a seeded wheel played by the run core, `runs` of them or as many as\n"
        "`seconds` (and `spins` numbers drawn, when given) allow: a dict of runs (finished), won, per run spins, real_wagered,\n"
        "dummy_wagered, loss and loss_error, and seconds, out_of_time and\n"
        "unfinished_spins (of a run still going when the time was up).");
  m.def("ladder", &ladder_of, "setting"_a, "plan"_a, "limit"_a = 60,
        "The progression's stakes from the start when every bet loses: a dict of end and\n"
        "steps [(stake, asked, capped, placed, balance after)].");
  m.def("scheme_rate", &scheme_rate, "base_unit"_a, "initial_balance"_a, "goal"_a,
        "max_loss"_a, "state_cap"_a = 5'000'000,
        "The exact success rate of the host's planning scheme in percent, its error bound\n"
        "in percent and the chain's states; ValueError for amounts the scheme refuses,\n"
        "TooManyStates beyond the cap.");
  m.def("outcome", &outcome, "setting"_a, "plan"_a, "board_size"_a = 13, "state_cap"_a = py::none(),
        "longer_than"_a = 0, "progress"_a = py::none(), "priced"_a = py::none(),
        "The exact figures of a setting as exact() gives them, loss_quantiles [(level,\n"
        "loss at most)] and under length the\n"
        "distribution of a run's spins: longer [P(more than t spins) for t = 0, 1, ...],\n"
        "beyond (the chance left past that table), median, p90, p99 (None past it) and\n"
        "longer_than (t, P(more than t spins)).");
  m.def("flat", &flat, "setting"_a, "plan"_a, "board_size"_a = 13, "state_cap"_a = py::none(),
        "longer_than"_a = 0, "progress"_a = py::none(), "priced"_a = py::none(),
        "outcome() of the flat-bet baseline: the base unit on one even-chance area every\n"
        "spin, with the setting's lines and nothing else.");
  m.def("sessions", &sessions, "results"_a, "bankroll"_a, "sessions"_a, "cover"_a, "goal"_a = py::none(),
        "extra_work"_a = SeriesSetting{}.extra_work, "seconds_limit"_a = kSeriesSecondsLimit,
        "progress"_a = py::none(),
        "A series of sessions from a bankroll, each adding one run's result [(amount,\n"
        "probability, at goal)]; it stops below `cover` (ruined), at `goal`, or after the\n"
        "sessions, then stepped on for the sessions until it ends with at most `extra_work`\n"
        "amounts times results more. A dict of lists per session (playing, goal_reached, ruined, mean, p5,\n"
        "p50, p95, the chance at or below each of those at_p5, at_p50, at_p95, and\n"
        "all_goals) and unit, expected_played, until_end (low, high), stepped,\n"
        "result_mean, cut_off and work (amounts times results stepped). SeriesTooLong,\n"
        "with a dict of seconds, sessions_within and limit, when the series is priced\n"
        "past `seconds_limit` before it is stepped. progress(stage, done, of) hears how far\n"
        "it is.");
  m.def("series_price", &series_price, "results"_a, "bankroll"_a, "sessions"_a, "cover"_a,
        "goal"_a = py::none(), "extra_work"_a = SeriesSetting{}.extra_work,
        "seconds_limit"_a = kSeriesSecondsLimit,
        "What sessions() of the same arguments prices its series at, nothing stepped: a\n"
        "dict of seconds, sessions_within (of seconds_limit), limit and work.");
  m.def("chain", &chain_of, "setting"_a, "plan"_a, "board_size"_a = 13, "state_cap"_a = 100'000,
        "The run's absorbing chain: rows [(transitions, spins, real, dummy)], start, endings.");
}
