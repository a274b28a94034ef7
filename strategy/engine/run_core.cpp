#include "engine/run_core.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "config/resolution.h"
#include "rules/money.h"

namespace tidewell::engine {

namespace {

using money::round2;

// The room rounded down to a whole number of smallest chips; 0 when not one fits.
double whole_chips(double room, double chip) {
  if (!(chip > 0) || !(room >= chip)) return 0.0;
  double n = std::floor(room / chip);
  // The quotient may land a hair beside a whole count: settle on the count whose amount,
  // as the run rounds it, still fits.
  if (round2(n * chip) > room) n -= 1;
  else if (round2((n + 1) * chip) <= room) n += 1;
  return round2(n * chip);
}

int index_of(Watch watch) { return static_cast<int>(watch); }

}  // namespace

RunSetting setting_of(const NamedSetting& named, std::vector<std::string>* candidate_names) {
  RunSetting s;
  s.ultimate = named.target == "ultimate";
  if (!s.ultimate) s.target = rules::watch_of(named.target);
  std::vector<std::string> names;
  if (s.ultimate) {
    // A name listed twice is one candidate.
    const auto& watch = named.watch_list.empty() ? config::default_watch_list() : named.watch_list;
    for (const auto& name : watch) {
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.push_back(name);
      s.candidates.push_back(rules::watch_of(name));
    }
  }
  if (candidate_names) *candidate_names = std::move(names);
  s.wait_n = named.wait_n;
  s.dummy_every = named.dummy_every;
  if (named.dummy_type == "black") s.dummy_type = DummyKind::black;
  else if (named.dummy_type == "six_ds") s.dummy_type = DummyKind::six_ds;
  s.base_unit = named.base_unit;
  // No increment, or one that is no usable amount (a host's own form resolver may hand
  // over inf or nan), stands for the base unit.
  const auto& raw = named.increment_raw;
  s.increment_unit = (!raw || !(*raw > 0) || !std::isfinite(*raw)) ? named.base_unit : *raw;
  s.min_chip = named.min_chip;
  s.french_table = named.french_table;
  return s;
}

bool base_unit_fits(const RunSetting& setting) {
  return setting.base_unit >= setting.min_chip && setting.base_unit > 0;
}

bool reads_board(const RunSetting& setting) {
  return setting.wait_n > 0 || setting.ultimate || rules::ftw_kind_of(setting.target) ||
         setting.target == Watch::other_ftw;
}

bool joins_history(long long r0, std::span<const long long> history) {
  return r0 >= 0 && (history.empty() || history.back() != r0);
}

RunCore RunCore::start(const RunSetting& setting, double balance,
                       std::span<const NumberClass> board, StartReport* report) {
  RunCore core = before_start(setting, balance);
  for (const NumberClass n : board) core.observe(n);
  const StartReport start = core.begin();
  if (report) *report = start;
  return core;
}

RunCore RunCore::before_start(const RunSetting& setting, double balance) {
  RunState state;
  state.balance = balance;
  state.stake = setting.base_unit;
  return RunCore(setting, state);
}

StartReport RunCore::begin() {
  const RunSetting& setting = *setting_;
  RunState& s = state_;
  StartReport start;
  if (setting.wait_n <= 0) {
    start.start = StartCase::no_wait;
    // With no wait every candidate is ready at once: play the first one, rather than a
    // run that never bets and so never ends.
    if (setting.ultimate && !setting.candidates.empty()) s.ultimate_selected = 0;
  } else if (setting.ultimate) {
    for (const Watch w : setting.candidates)
      s.ultimate_counts[index_of(w)] = s.trailing_runs[index_of(w)];
    const int ready = first_ready(s.ultimate_counts);
    s.ultimate_selected = static_cast<std::int16_t>(ready);
    s.waiting_phase = ready < 0;
    start.start = ready < 0 ? StartCase::ultimate_waiting : StartCase::ultimate_ready;
  } else {
    start.seed_count = s.trailing_runs[index_of(setting.target)];
    if (start.seed_count >= setting.wait_n) {
      start.start = StartCase::classic_ready;
    } else {
      start.start = StartCase::classic_waiting;
      s.wait_loss_count = start.seed_count;
      s.waiting_phase = true;
    }
  }
  return start;
}

void RunCore::observe(NumberClass r) {
  RunState& s = state_;
  // Only the runs a decision may look at move: the target's (read at start-up), or each
  // candidate's kind once (two unknown names are one kind).
  for (int w = 0; w < rules::kWatchKinds; ++w)
    if (watched_ >> w & 1u)
      s.trailing_runs[w] = rules::trailing_run_step(static_cast<Watch>(w), s.trailing_runs[w], s.last, r);
  s.last = r;
  if (!r.is_zero()) s.last_non_zero = r;
}

int RunCore::first_ready(const std::array<long long, rules::kWatchKinds>& counts) const {
  const auto& candidates = setting_->candidates;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (counts[index_of(candidates[i])] >= setting_->wait_n) return static_cast<int>(i);
  return -1;
}

std::uint16_t RunCore::watched_of(const RunSetting& setting) {
  if (!setting.ultimate) return static_cast<std::uint16_t>(1u << index_of(setting.target));
  std::uint16_t watched = 0;
  for (const Watch w : setting.candidates) watched |= static_cast<std::uint16_t>(1u << index_of(w));
  return watched;
}

bool RunCore::uses(Watch watch) const { return watched_ >> index_of(watch) & 1u; }

End RunCore::line_reached() const {
  if (state_.balance >= setting_->goal_line.threshold) return End::goal;
  if (state_.balance <= setting_->loss_line.threshold) return End::loss;
  return End::none;
}

End RunCore::begin_pass() {
  RunState& s = state_;
  s.placed_amount = 0.0;
  std::optional<Watch> mode;
  if (!setting_->ultimate) mode = setting_->target;
  else if (s.ultimate_selected >= 0) mode = setting_->candidates[s.ultimate_selected];

  s.area.reset();
  if (mode) {
    if (const auto area = rules::area_of(*mode)) s.area = area;
    // A follow-the-winner bet follows the latest number that is not zero.
    else if (const auto kind = rules::ftw_kind_of(*mode)) s.area = rules::ftw_area(s.last_non_zero, *kind);
  }
  s.will_place_real = !s.waiting_phase && s.area.has_value();
  if (s.will_place_real) {
    const double room = round2(s.balance - setting_->loss_line.amount);
    if (s.stake > room && whole_chips(room, setting_->min_chip) <= 0) return End::no_stake_fits;
  }
  return End::none;
}

Bet RunCore::choose_bet() {
  RunState& s = state_;
  const RunSetting& set = *setting_;
  Bet bet;
  if (s.will_place_real) {
    s.dummy_wait_counter = 0;
    bet.kind = Bet::Kind::real;
    bet.area = *s.area;
    bet.amount = s.stake;
    bet.room = round2(s.balance - set.loss_line.amount);
    // The loss line is a hard limit: a stake that would cross it is cut to what fits.
    if (s.stake > bet.room) {
      bet.capped = true;
      bet.amount = whole_chips(bet.room, set.min_chip);
    }
    return bet;
  }
  if (!s.waiting_phase) return bet;

  bet.kind = Bet::Kind::keep_alive;
  if (set.dummy_every <= 0) {
    bet.keep_alive = Bet::KeepAlive::every_spin;
    return bet;
  }
  ++s.dummy_wait_counter;
  bet.keep_alive = Bet::KeepAlive::counting;
  if (!set.dummy_type || s.dummy_wait_counter < set.dummy_every) return bet;

  s.dummy_wait_counter = 0;
  const DummyKind kind = *set.dummy_type;
  const double cost =
      kind == DummyKind::black ? set.min_chip : placement::six_line_dummy_cost(set.min_chip);
  bet.room = round2(s.balance - set.loss_line.amount);
  if (cost > bet.room) {
    // Taken back at once, so no money is at risk below the line.
    bet.keep_alive = Bet::KeepAlive::staying_does_not_fit;
    bet.amount = cost;
    return bet;
  }
  bet.kind = Bet::Kind::staying;
  bet.dummy = kind;
  bet.amount = cost;
  return bet;
}

void RunCore::real_placed(double placed) {
  RunState& s = state_;
  if (placed > 0) {
    s.placed_amount = placed;
    s.balance = round2(s.balance - placed);
  } else {
    s.placed_amount = 0.0;
  }
}

void RunCore::dummy_placed(DummyKind kind, double cost) {
  RunState& s = state_;
  if (!(cost > 0)) return;
  s.balance = round2(s.balance - cost);
  s.pending_dummy = kind;
  s.pending_dummy_stake = cost;
}

SpinReport RunCore::settle(NumberClass r, std::optional<double> dummy_payout) {
  RunState& s = state_;
  const RunSetting& set = *setting_;
  SpinReport report;
  const NumberClass prev = s.last;
  observe(r);

  if (s.pending_dummy) {
    const double pay = dummy_payout ? *dummy_payout
                                    : placement::dummy_payout(r, *s.pending_dummy,
                                                              s.pending_dummy_stake,
                                                              set.french_table);
    if (pay > 0) s.balance = round2(s.balance + pay);
    report.dummy = SpinReport::Dummy{*s.pending_dummy, s.pending_dummy_stake, pay, s.balance};
    s.pending_dummy.reset();
    s.pending_dummy_stake = 0.0;
  }

  bool rearmed = false;
  if (s.will_place_real && s.placed_amount > 0 && s.area) {
    SpinReport::Real real{};
    real.area = *s.area;
    real.stake = s.placed_amount;
    real.won = r.wins(*s.area);
    if (real.won) {
      real.returned = 2.0 * s.placed_amount;  // the stake back plus equal winnings
      s.balance = round2(s.balance + real.returned);
      s.stake = set.base_unit;
      if (set.wait_n > 0) {
        s.dummy_wait_counter = 0;
        if (set.ultimate) {
          rearm_ultimate(report);
          rearmed = true;
        } else {
          s.wait_loss_count = 0;
          s.waiting_phase = true;
          report.after_win = SpinReport::AfterWin::classic_waiting;
        }
      }
    } else {
      if (r.is_zero() && set.french_table) {
        real.half_back = true;
        real.returned = 0.5 * s.placed_amount;
        s.balance = round2(s.balance + real.returned);
      }
      s.stake = round2(s.stake * 2.0 + set.increment_unit);
    }
    real.balance = s.balance;
    real.new_stake = s.stake;
    report.real = real;
  }

  // A re-armed ultimate run has just counted the history afresh, r included.
  if (s.waiting_phase && set.wait_n > 0 && !rearmed) update_waiting(prev, r, report);

  s.area.reset();
  s.will_place_real = false;
  s.placed_amount = 0.0;
  return report;
}

void RunCore::rearm_ultimate(SpinReport& report) {
  RunState& s = state_;
  s.ultimate_counts = {};
  for (const Watch w : setting_->candidates)
    s.ultimate_counts[index_of(w)] = s.trailing_runs[index_of(w)];
  const int ready = first_ready(s.ultimate_counts);
  s.ultimate_selected = static_cast<std::int16_t>(ready);
  s.waiting_phase = ready < 0;
  report.after_win = ready < 0 ? SpinReport::AfterWin::ultimate_waiting
                               : SpinReport::AfterWin::ultimate_rearmed;
}

void RunCore::update_waiting(NumberClass prev, NumberClass r, SpinReport& report) {
  RunState& s = state_;
  const RunSetting& set = *setting_;
  if (set.ultimate) {
    SpinReport::UltimateWait wait{};
    wait.before = s.ultimate_counts;
    // Each kind once: a name listed twice is one candidate and counts one spin once.
    for (int w = 0; w < rules::kWatchKinds; ++w)
      if (uses(static_cast<Watch>(w)))
        s.ultimate_counts[w] =
            rules::waiting_count_step(static_cast<Watch>(w), s.ultimate_counts[w], prev, r);
    wait.after = s.ultimate_counts;
    const int ready = first_ready(s.ultimate_counts);
    if (ready >= 0) {
      s.ultimate_selected = static_cast<std::int16_t>(ready);
      s.dummy_wait_counter = 0;
      s.waiting_phase = false;
      wait.done = true;
    }
    report.ultimate_wait = wait;
    return;
  }
  SpinReport::ClassicWait wait{};
  wait.before = s.wait_loss_count;
  s.wait_loss_count = rules::waiting_count_step(set.target, s.wait_loss_count, prev, r);
  wait.after = s.wait_loss_count;
  if (s.wait_loss_count >= set.wait_n) {
    s.wait_loss_count = 0;
    s.dummy_wait_counter = 0;
    s.waiting_phase = false;
    wait.done = true;
  }
  report.classic_wait = wait;
}

RunState RunCore::projection() const {
  const RunSetting& set = *setting_;
  RunState p = state_;
  p.area.reset();
  p.will_place_real = false;
  p.placed_amount = 0.0;
  if (!p.waiting_phase || set.dummy_every <= 0 || !set.dummy_type) p.dummy_wait_counter = 0;
  if (!p.waiting_phase) p.wait_loss_count = 0;

  // Counts matter only up to wait_n: a ready count is all a decision asks of them, and
  // every step adds one, keeps, or starts again.
  const long long cap = std::max(set.wait_n, 0LL);
  const bool recounts = set.ultimate && set.wait_n > 0;
  for (int w = 0; w < rules::kWatchKinds; ++w) {
    const bool used = recounts && uses(static_cast<Watch>(w));
    p.trailing_runs[w] = used ? std::min(p.trailing_runs[w], cap) : 0;
    // Betting, the counts wait to be recounted.
    p.ultimate_counts[w] = used && p.waiting_phase ? std::min(p.ultimate_counts[w], cap) : 0;
  }
  p.wait_loss_count = std::min(p.wait_loss_count, cap);

  // Only a follow-the-winner rule looks at earlier numbers, and only at their areas of
  // its own kind.
  std::uint8_t mask = 0;
  bool any_ftw = false;
  for (int w = index_of(Watch::ftw_color); w <= index_of(Watch::other_ftw); ++w) {
    if (!uses(static_cast<Watch>(w))) continue;
    any_ftw = true;
    if (const auto kind = rules::ftw_kind_of(static_cast<Watch>(w)))
      mask |= static_cast<std::uint8_t>(3u << (2 * static_cast<int>(*kind)));
  }
  if (!any_ftw) {
    p.last = NumberClass::none();
    p.last_non_zero = NumberClass::none();
  } else {
    // A mode without an area only tells numbers on the wheel from the others.
    if (mask == 0) mask = 3u;
    p.last = p.last.projected(mask);
    p.last_non_zero = p.last_non_zero.projected(mask);
  }
  return p;
}

std::size_t RunStateHash::operator()(const RunState& s) const {
  std::size_t h = 0;
  const auto mix = [&h](std::uint64_t v) {
    h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  };
  // -0.0 == 0.0, so both must hash alike.
  const auto money = [&](double x) { mix(std::bit_cast<std::uint64_t>(x == 0.0 ? 0.0 : x)); };
  money(s.balance);
  money(s.stake);
  money(s.pending_dummy_stake);
  money(s.placed_amount);
  mix(static_cast<std::uint64_t>(s.wait_loss_count));
  mix(static_cast<std::uint64_t>(s.dummy_wait_counter));
  for (const long long c : s.ultimate_counts) mix(static_cast<std::uint64_t>(c));
  for (const long long c : s.trailing_runs) mix(static_cast<std::uint64_t>(c));
  mix(static_cast<std::uint64_t>(s.waiting_phase) | static_cast<std::uint64_t>(s.will_place_real) << 1 |
      static_cast<std::uint64_t>(static_cast<std::uint16_t>(s.ultimate_selected)) << 8 |
      static_cast<std::uint64_t>(s.last.code()) << 24 |
      static_cast<std::uint64_t>(s.last_non_zero.code()) << 32 |
      static_cast<std::uint64_t>(s.pending_dummy ? 1 + static_cast<int>(*s.pending_dummy) : 0) << 40 |
      static_cast<std::uint64_t>(s.area ? 1 + static_cast<int>(*s.area) : 0) << 48);
  return h;
}

}  // namespace tidewell::engine
