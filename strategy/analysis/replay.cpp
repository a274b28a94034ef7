#include "analysis/replay.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "analysis/chain.h"

namespace tidewell::analysis {

namespace {

using engine::NumberClass;
using engine::RunCore;

constexpr std::size_t kLongestSample = std::size_t{1} << 26;

// The start-up reads at most this many numbers off the board.
constexpr std::size_t kBoardReads = 13;

long long wait_count(const RunSetting& setting, const engine::RunState& state) {
  if (!setting.ultimate) return state.wait_loss_count;
  long long highest = 0;
  for (const rules::Watch w : setting.candidates)
    highest = std::max(highest, state.ultimate_counts[static_cast<int>(w)]);
  return highest;
}

}  // namespace

Replay replay(const RunSetting& setting, double balance, int board_size,
              std::span<const long long> numbers, const std::function<double(double)>& placed_of) {
  Replay out;
  const std::size_t board = std::min<std::size_t>(std::max(board_size, 0), numbers.size());
  std::size_t next = board;
  std::vector<long long> history;
  if (engine::reads_board(setting) && next + 2 <= numbers.size()) {
    // The spin that closes as the run sits down joins the board, which shows 13 numbers.
    std::vector<long long> shown(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(next + 1));
    const std::size_t from = shown.size() > kBoardReads ? shown.size() - kBoardReads : 0;
    history.assign(shown.begin() + static_cast<std::ptrdiff_t>(from), shown.end());
    const long long r0 = numbers[next + 1];
    if (engine::joins_history(r0, history)) history.push_back(r0);
    next += 2;
  } else if (engine::reads_board(setting)) {
    out.used = numbers.size();
    out.final_balance = balance;
    return out;
  }
  std::vector<NumberClass> classes;
  for (const long long n : history) classes.push_back(NumberClass::of(n));
  RunCore core = RunCore::start(setting, balance, classes);

  for (;;) {
    if (next >= numbers.size()) {
      // The top of one more pass needs no number: the run may end there still.
      RunCore top = core;
      out.end = top.line_reached();
      if (out.end == End::none) out.end = top.begin_pass();
      break;
    }
    const long long r = numbers[next];
    const engine::Pass pass = core.play_spin(NumberClass::of(r), placed_of);
    if (pass.spun) {
      ++next;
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
    }
    if (pass.end != End::none) {
      out.end = pass.end;
      break;
    }
  }
  out.used = next;
  out.final_balance = core.state().balance;
  return out;
}

Sample sample_runs(const RunSetting& setting, double balance, int board_size,
                   const std::function<double(double)>& placed_of, std::size_t runs,
                   std::uint64_t seed) {
  std::mt19937_64 wheel(seed);
  Sample out;
  out.runs = runs;
  double loss_squares = 0.0;
  std::vector<long long> numbers;
  for (std::size_t i = 0; i < runs; ++i) {
    numbers.clear();
    Replay r;
    // Numbers enough for most runs; a longer one is played again on more of them, up to
    // a length no run of a real setting comes near.
    for (std::size_t more = 256; r.end == End::none; more *= 4) {
      if (more > kLongestSample)
        throw RunNeverEnds("a sampled run went on past " + std::to_string(kLongestSample) +
                           " spins without ending");
      while (numbers.size() < more) numbers.push_back(static_cast<long long>(wheel() % 37));
      r = replay(setting, balance, board_size, numbers, placed_of);
    }
    const double loss = balance - r.final_balance;
    out.won += r.end == End::goal;
    out.spins += static_cast<double>(r.spins.size());
    out.real_wagered += r.real_wagered;
    out.dummy_wagered += r.dummy_wagered;
    out.loss += loss;
    loss_squares += loss * loss;
  }
  if (runs > 0) {
    const double n = static_cast<double>(runs);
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
