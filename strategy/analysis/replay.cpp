#include "analysis/replay.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>

#include "analysis/chain.h"

namespace tidewell::analysis {

namespace {

using engine::NumberClass;
using engine::RunCore;

constexpr std::size_t kLongestSample = std::size_t{1} << 30;
// The sampler looks at the clock (and lets Ctrl-C in) every this many numbers.
constexpr std::size_t kLookEvery = 1 << 16;

// The start-up reads at most this many numbers off the board.
constexpr std::size_t kBoardReads = 13;

long long wait_count(const RunSetting& setting, const engine::RunState& state) {
  if (!setting.ultimate) return state.wait_loss_count;
  long long highest = 0;
  for (const rules::Watch w : setting.candidates)
    highest = std::max(highest, state.ultimate_counts[static_cast<int>(w)]);
  return highest;
}

// One run on numbers as `draw` gives them (std::nullopt once there are no more), as our
// table feeds them to a live run: the board shown when the run sits down, the spins its
// start-up sees close, then one number a pass. `on_spin(number, pass, core)` hears every
// pass that spun. Stops after `spin_limit` spins with End::none.
struct Played {
  End end = End::none;  // none: the numbers ran out, or the spin limit came first
  double final_balance = 0.0;
  std::size_t spins = 0;
};

template <class Draw, class OnSpin>
Played play(const RunSetting& setting, double balance, int board_size, Draw&& draw,
            const std::function<double(double)>& placed_of, OnSpin&& on_spin,
            std::size_t spin_limit) {
  Played out;
  out.final_balance = balance;
  std::vector<long long> shown;
  for (int i = 0; i < std::max(board_size, 0); ++i) {
    const std::optional<long long> n = draw();
    if (!n) {
      if (engine::reads_board(setting)) return out;
      break;  // a run that reads no board starts all the same
    }
    shown.push_back(*n);
  }
  std::vector<long long> history;
  if (engine::reads_board(setting)) {
    // The spin that closes as the run sits down joins the board, which shows 13 numbers.
    const std::optional<long long> closing = draw();
    if (!closing) return out;
    shown.push_back(*closing);
    const std::size_t from = shown.size() > kBoardReads ? shown.size() - kBoardReads : 0;
    history.assign(shown.begin() + static_cast<std::ptrdiff_t>(from), shown.end());
    const std::optional<long long> r0 = draw();
    if (!r0) return out;
    if (engine::joins_history(*r0, history)) history.push_back(*r0);
  }
  std::vector<NumberClass> classes;
  for (const long long n : history) classes.push_back(NumberClass::of(n));
  RunCore core = RunCore::start(setting, balance, classes);
  for (;;) {
    const std::optional<long long> r = out.spins < spin_limit ? draw() : std::nullopt;
    if (!r) {
      // The top of one more pass needs no number: the run may end there still.
      if (out.spins < spin_limit) {
        RunCore top = core;
        out.end = top.line_reached();
        if (out.end == End::none) out.end = top.begin_pass();
      }
      break;
    }
    const engine::Pass pass = core.play_spin(NumberClass::of(*r), placed_of);
    if (pass.spun) {
      ++out.spins;
      on_spin(*r, pass, core);
    }
    if (pass.end != End::none) {
      out.end = pass.end;
      break;
    }
  }
  out.final_balance = core.state().balance;
  return out;
}

}  // namespace

Replay replay(const RunSetting& setting, double balance, int board_size,
              std::span<const long long> numbers, const std::function<double(double)>& placed_of) {
  Replay out;
  std::size_t next = 0;
  const auto draw = [&]() -> std::optional<long long> {
    if (next >= numbers.size()) return std::nullopt;
    return numbers[next++];
  };
  const auto record = [&](long long r, const engine::Pass& pass, const RunCore& core) {
    ReplaySpin spin;
    spin.number = r;
    spin.kind = pass.bet.kind;
    if (pass.bet.kind == Bet::Kind::real) {
      spin.area = pass.bet.area;
      spin.amount = pass.report.real ? pass.report.real->stake : 0.0;
      out.real_wagered += spin.amount;
    } else if (pass.bet.kind == Bet::Kind::staying && pass.report.dummy) {
      spin.amount = pass.report.dummy->stake;
      out.dummy_wagered += spin.amount;
    }
    spin.balance = core.state().balance;
    // The state has already started the count again when this number ended the wait.
    spin.wait_count = pass.report.classic_wait ? pass.report.classic_wait->after
                                               : wait_count(setting, core.state());
    out.spins.push_back(spin);
  };
  const Played played = play(setting, balance, board_size, draw, placed_of, record, SIZE_MAX);
  out.end = played.end;
  out.final_balance = played.final_balance;
  out.used = next;
  return out;
}

Sample sample_runs(const RunSetting& setting, double balance, int board_size,
                   const std::function<double(double)>& placed_of, const SampleOptions& options) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
  // The table's chip plan is asked once per amount: a run asks for the same few again
  // and again.
  std::unordered_map<std::uint64_t, double> plans;
  const std::function<double(double)> placed = [&](double amount) {
    auto [it, fresh] = plans.try_emplace(std::bit_cast<std::uint64_t>(amount), 0.0);
    if (fresh) it->second = placed_of(amount);
    return it->second;
  };
  std::mt19937_64 wheel(options.seed);
  std::size_t drawn = 0;
  bool out_of_time = false;
  const auto draw = [&]() -> std::optional<long long> {
    if (drawn >= options.spins) {
      out_of_time = true;
      return std::nullopt;
    }
    if (++drawn % kLookEvery == 0) {
      if (options.now_and_then) options.now_and_then();
      if (elapsed() > options.seconds) {
        out_of_time = true;
        return std::nullopt;
      }
    }
    return static_cast<long long>(wheel() % 37);
  };
  Sample out;
  double loss_squares = 0.0;
  while (out.runs < options.runs && !out_of_time) {
    double real = 0.0, dummy = 0.0;
    const auto tally = [&](long long, const engine::Pass& pass, const RunCore&) {
      if (pass.bet.kind == Bet::Kind::real && pass.report.real) real += pass.report.real->stake;
      else if (pass.bet.kind == Bet::Kind::staying && pass.report.dummy) dummy += pass.report.dummy->stake;
    };
    const Played run = play(setting, balance, board_size, draw, placed, tally, kLongestSample);
    if (run.end == End::none) {
      if (out_of_time) {
        out.unfinished_spins = run.spins;
        break;
      }
      throw RunNeverEnds("a sampled run went on past " + std::to_string(kLongestSample) +
                         " spins without ending");
    }
    const double loss = balance - run.final_balance;
    ++out.runs;
    out.won += run.end == End::goal;
    out.spins += static_cast<double>(run.spins);
    out.real_wagered += real;
    out.dummy_wagered += dummy;
    out.loss += loss;
    loss_squares += loss * loss;
  }
  out.out_of_time = out_of_time;
  out.seconds = elapsed();
  if (out.runs > 0) {
    const double n = static_cast<double>(out.runs);
    out.spins /= n;
    out.real_wagered /= n;
    out.dummy_wagered /= n;
    out.loss /= n;
    out.loss_error = std::sqrt(std::max(loss_squares / n - out.loss * out.loss, 0.0) / n);
  }
  return out;
}

Ladder losing_streak(const RunSetting& setting, double balance,
                     const std::function<double(double)>& placed_of, int limit) {
  // The stakes do not depend on the area or on waiting: play them on one area at once.
  RunSetting plain = setting;
  const auto area = rules::area_of(setting.target);
  plain.ultimate = false;
  plain.candidates.clear();
  plain.target = area ? setting.target : rules::Watch::red;
  plain.wait_n = 0;
  plain.dummy_every = 0;
  const rules::Area played = area.value_or(rules::Area::red);
  long long losing = 1;
  while (NumberClass::of(losing).wins(played)) ++losing;  // a number on the wheel, not zero

  Ladder out;
  RunCore core = RunCore::start(plain, balance, {});
  for (int i = 0; i < limit; ++i) {
    if (const End end = core.line_reached(); end != End::none) {
      out.end = end;
      break;
    }
    if (core.begin_pass() == End::no_stake_fits) {
      out.end = End::no_stake_fits;
      break;
    }
    LadderStep step;
    step.stake = core.state().stake;
    const Bet bet = core.choose_bet();
    step.asked = bet.amount;
    step.capped = bet.capped;
    step.placed = placed_of(bet.amount);
    core.real_placed(step.placed);
    core.settle(NumberClass::of(losing));
    step.balance = core.state().balance;
    out.steps.push_back(step);
    if (!(step.placed > 0)) break;
  }
  return out;
}

}  // namespace tidewell::analysis
