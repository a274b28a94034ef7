// The run core: every decision of one live run, as pure C++. Which area a spin is played
// on, whether a real stake or a dummy goes down and how much, what a winning number does
// to the balance, the stake and the waiting counters, and when the run has reached a line.
//
// The live run (module/live_run) drives it between its host calls and writes the log from
// what it reports; a replay on recorded numbers and the exact analysis drive the same
// steps, so every one of them follows the same rules. Money is the run's own float
// arithmetic, each amount rounded as round(x, 2) rounds it.
//
// One pass of the betting loop, in order:
//
//     if (core.line_reached() != End::none) ...            the top check
//     if (core.begin_pass() != End::none) ...              the spin's area; no stake fits
//     Bet bet = core.choose_bet();                         while bets are accepted
//     ... place it ..., core.real_placed(placed) / core.dummy_placed(cost)
//     SpinReport report = core.settle(NumberClass::of(r)); once a number is read
//     if (core.line_reached() != End::none) ...            the end check
//
// A pass on a table that takes every bet and shows every number (our simulated table) is
// `play_spin`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "placement/settlement.h"
#include "rules/counters.h"
#include "rules/outcome.h"

namespace tidewell::engine {

using placement::DummyKind;
using rules::Area;
using rules::NumberClass;
using rules::Watch;

// A line the balance can reach. `amount` is the line as the run's arithmetic uses it (the
// room above the loss line); `threshold` is the double a balance is compared with, so
// that the comparison is exact even for a line that is no double (an integer amount
// beyond 2**53 of a host): the smallest double at or above the goal line, the largest at
// or below the loss line.
struct Line {
  double amount = 0.0;
  double threshold = 0.0;
  static Line at(double value) { return {value, value}; }
};

// What a run plays with, fixed from start-up on.
struct RunSetting {
  // Classic mode plays `target` (an area or a follow-the-winner mode); ultimate mode plays
  // whichever candidate first reaches its run of losses.
  bool ultimate = false;
  Watch target = Watch::red;
  // The ultimate candidates, one per distinct name of the watch list, in list order.
  std::vector<Watch> candidates;
  long long wait_n = 0;
  long long dummy_every = 0;
  std::optional<DummyKind> dummy_type;  // none: every waiting dummy is a keep-alive one
  double base_unit = 0.0;
  double increment_unit = 0.0;  // added to the doubled stake after a loss
  double min_chip = 0.0;        // the table's smallest chip
  Line goal_line, loss_line;
  bool french_table = false;    // half of an even-chance stake back when zero wins
};

// A setting as the strategy's parameters name it. The target is one of the ten target
// names; a watch list may name anything (a name of no area or mode never wins).
struct NamedSetting {
  std::string target = "red";
  std::vector<std::string> watch_list;  // ultimate only; empty: the default one
  long long wait_n = 0;
  long long dummy_every = 0;
  std::optional<std::string> dummy_type;  // "black" and "six_ds" stay; others keep alive
  std::optional<double> increment_raw;    // none, 0 or less, or no finite amount: base unit
  double base_unit = 0.0;
  double min_chip = 0.0;
  bool french_table = false;
};

// The run's setting from its named values, as start-up settles it (the lines aside);
// `candidate_names` receives the distinct candidates' names, in list order.
RunSetting setting_of(const NamedSetting& named, std::vector<std::string>* candidate_names = nullptr);

// Whether the table's chips can make the base unit: a stake below the smallest chip would
// be placed as nothing, and a run whose progression never moves never ends.
bool base_unit_fits(const RunSetting& setting);

// Whether start-up reads the board: only a run that waits or follows numbers needs one.
bool reads_board(const RunSetting& setting);

// Start-up reads the board's numbers (unreadable ones skipped), then the number of the
// spin that closes meanwhile: that one joins the history unless it repeats the latest.
bool joins_history(long long r0, std::span<const long long> history);

// The run's moving state: a small value, copied, compared and hashed by the analysis.
struct RunState {
  double balance = 0.0;  // the run's own account, to 2 decimals
  double stake = 0.0;    // the progression's next real stake
  bool waiting_phase = false;
  long long wait_loss_count = 0;     // classic waiting
  long long dummy_wait_counter = 0;  // waiting spins since the last staying dummy
  // The selected ultimate candidate: an index into RunSetting::candidates, -1 for none.
  std::int16_t ultimate_selected = -1;
  // ultimate_counts, and the run of losses that counting back over the whole history
  // gives (what a re-arm after a win starts from); both kept per kind of name, since two
  // names of one kind always count alike.
  std::array<long long, rules::kWatchKinds> ultimate_counts{};
  std::array<long long, rules::kWatchKinds> trailing_runs{};
  // What the history tells the rules: its newest number, and its newest one that is not
  // zero (the previous number a follow-the-winner bet follows).
  NumberClass last = NumberClass::none();
  NumberClass last_non_zero = NumberClass::none();
  // A staying dummy on the layout until a number settles it.
  std::optional<DummyKind> pending_dummy;
  double pending_dummy_stake = 0.0;
  // The pass under way: its area, whether it plays a real stake, what was placed.
  std::optional<Area> area;
  bool will_place_real = false;
  double placed_amount = 0.0;

  bool operator==(const RunState&) const = default;
};

struct RunStateHash {
  std::size_t operator()(const RunState& state) const;
};

// Why a run ends.
enum class End : std::uint8_t { none, goal, loss, no_stake_fits };

// How start-up left the run.
enum class StartCase : std::uint8_t {
  no_wait,           // wait_n <= 0: betting at once
  ultimate_ready,    // a candidate's run on the board already meets wait_n
  ultimate_waiting,
  classic_ready,     // the target's run on the board already meets wait_n
  classic_waiting,
};
struct StartReport {
  StartCase start = StartCase::no_wait;
  long long seed_count = 0;  // classic: the target's run of losses on the board
};

// What goes on the table this spin.
struct Bet {
  enum class Kind : std::uint8_t { nothing, real, keep_alive, staying };
  // Why a keep-alive dummy goes down.
  enum class KeepAlive : std::uint8_t { every_spin, counting, staying_does_not_fit };

  Kind kind = Kind::nothing;
  Area area = Area::red;       // real
  double amount = 0.0;         // real: the stake to place; staying: its cost
  bool capped = false;         // real: the progression's stake did not fit above the line
  double room = 0.0;           // balance - loss line, rounded (when capped or not fitting)
  DummyKind dummy = DummyKind::black;  // staying
  KeepAlive keep_alive = KeepAlive::every_spin;
};

// What a number did, in the order it happened.
struct SpinReport {
  struct Dummy {
    DummyKind kind;
    double stake, payout, balance;
  };
  struct Real {
    Area area;
    double stake;         // what was placed
    bool won;
    bool half_back;       // zero at a French table
    double returned;      // the payout of a win, the half stake back on zero
    double balance;       // after settling
    double new_stake;     // after a loss
  };
  enum class AfterWin : std::uint8_t {
    keep_betting,         // no waiting (wait_n <= 0)
    classic_waiting,      // back to waiting
    ultimate_rearmed,     // a candidate ready at once
    ultimate_waiting,     // none ready: waiting
  };
  struct ClassicWait {
    long long before, after;
    bool done;            // the wait is over: real betting starts
  };
  struct UltimateWait {
    std::array<long long, rules::kWatchKinds> before, after;
    bool done;            // a candidate is selected
  };

  std::optional<Dummy> dummy;
  std::optional<Real> real;
  AfterWin after_win = AfterWin::keep_betting;
  std::optional<ClassicWait> classic_wait;
  std::optional<UltimateWait> ultimate_wait;
};

// How one pass of `play_spin` went: why the run ended (End::none while it goes on),
// whether the number was spun (not when the run ended at the top of the pass), what went
// on the table and what the number did.
struct Pass {
  End end = End::none;
  bool spun = false;
  Bet bet;
  SpinReport report;
};

class RunCore {
 public:
  // `setting` must outlive the core.
  RunCore(const RunSetting& setting, const RunState& state)
      : setting_(&setting), state_(state), watched_(watched_of(setting)) {}

  // Start-up: the run's state from the numbers read off the board (oldest first) and the
  // balance it starts with; `report` tells how the run begins.
  static RunCore start(const RunSetting& setting, double balance,
                       std::span<const NumberClass> board, StartReport* report = nullptr);

  // The same in steps, for a caller that goes through many boards at once: a core that
  // has seen nothing, then each number of the board, then the waiting state they give.
  static RunCore before_start(const RunSetting& setting, double balance);
  void see(NumberClass n) { observe(n); }
  StartReport begin();

  const RunSetting& setting() const { return *setting_; }
  const RunState& state() const { return state_; }

  // The top and the end of a pass: whether the balance is on or beyond a line.
  End line_reached() const;

  // Chooses the spin's area and whether a real stake goes down. Ends the run with
  // no_stake_fits when a real stake is due and not even the smallest chip fits above
  // the loss line.
  End begin_pass();

  // While bets are accepted: what to place. Moves the waiting dummies' counter.
  Bet choose_bet();
  // What the table took for the bet: a real stake (0 when nothing could be placed), or
  // a staying dummy's cost.
  void real_placed(double placed);
  void dummy_placed(DummyKind kind, double cost);

  // A number was read: settles the dummy and the real stake, moves the progression and
  // the waiting counters. `dummy_payout`, when given, is what the staying dummy brings
  // back instead of what its kind pays: a six-line dummy whose six-lines the table took
  // unevenly pays what the winning one holds.
  SpinReport settle(NumberClass r, std::optional<double> dummy_payout = std::nullopt);

  // One whole pass on a table that takes every bet and shows every number, `r` being
  // the pass's number. `placed_of(amount)` is what the table's chips make of an amount
  // (the chip plan's sum, rounded).
  template <class PlacedOf>
  Pass play_spin(NumberClass r, PlacedOf&& placed_of);

  // The state as far as the run's future depends on it: everything that only the log
  // shows (counters while they cannot matter, counts beyond wait_n, the areas of old
  // numbers no rule of this setting looks at) set to one value. Two states with the
  // same projection play every future spin alike, in money and in lines.
  RunState projection() const;

 private:
  // The history gains a number: the trailing runs and the remembered numbers move on.
  void observe(NumberClass r);
  // The first ready candidate in watch-list order, or -1.
  int first_ready(const std::array<long long, rules::kWatchKinds>& counts) const;
  bool uses(Watch watch) const;
  void rearm_ultimate(SpinReport& report);
  void update_waiting(NumberClass prev, NumberClass r, SpinReport& report);

  // The watch kinds the setting plays or waits on, one bit each: asked for every kind on
  // every spin, so worked out once.
  static std::uint16_t watched_of(const RunSetting& setting);

  const RunSetting* setting_;
  RunState state_;
  std::uint16_t watched_;
};

template <class PlacedOf>
Pass RunCore::play_spin(NumberClass r, PlacedOf&& placed_of) {
  Pass pass;
  if ((pass.end = line_reached()) != End::none) return pass;
  if ((pass.end = begin_pass()) != End::none) return pass;
  pass.bet = choose_bet();
  if (pass.bet.kind == Bet::Kind::real) {
    real_placed(placed_of(pass.bet.amount));
  } else if (pass.bet.kind == Bet::Kind::staying) {
    // The dummy on black is a chip plan like a stake; the six chips of the six-line
    // dummy cost what they cost.
    dummy_placed(pass.bet.dummy, pass.bet.dummy == DummyKind::black
                                     ? placed_of(pass.bet.amount)
                                     : pass.bet.amount);
  }
  pass.report = settle(r);
  pass.spun = true;
  pass.end = line_reached();
  return pass;
}

}  // namespace tidewell::engine
