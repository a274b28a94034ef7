// A run of the strategy on a given sequence of wheel numbers, as our simulated table feeds
// them to a live run: the board drawn before the run sits down, the spins its start-up
// sees close, then one number per pass. Played by the run core alone, with no interpreter
// and no host: what a live run on those numbers does, spin by spin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/run_core.h"

namespace tidewell::analysis {

using engine::Bet;
using engine::End;
using engine::RunSetting;

struct ReplaySpin {
  long long number = 0;
  Bet::Kind kind = Bet::Kind::nothing;  // what went on the table before the number
  std::optional<rules::Area> area;      // a real stake's area
  double amount = 0.0;                  // the real stake or staying dummy placed
  double balance = 0.0;                 // the run's balance after the number
  // The count of losses in a row the number brought the wait to, on which the run
  // decided to wait on or to bet (classic: wait_loss_count before the reset that ends a
  // wait; ultimate: the highest count).
  long long wait_count = 0;
};

struct Replay {
  End end = End::none;       // none: the numbers ran out first
  std::size_t used = 0;      // numbers of the sequence the table drew
  double final_balance = 0.0;
  double real_wagered = 0.0;
  double dummy_wagered = 0.0;
  std::vector<ReplaySpin> spins;  // one per number the loop read
};

// Runs on fresh numbers of a seeded wheel, played by the run core: the sampled figures a
// setting too large for an exact answer still gets. Played until `runs` are done or
// `seconds` have passed (or `spins` numbers were drawn), whichever comes first.
struct SampleOptions {
  std::size_t runs = 20'000;
  double seconds = 10.0;
  // Numbers drawn at most, counted as running out of time: a budget that, unlike the
  // clock, ends a sample at the same place on any machine.
  std::size_t spins = SIZE_MAX;
  std::uint64_t seed = 0;
  // Called every few hundred thousand spins; may throw to stop.
  std::function<void()> now_and_then{};
};
struct Sample {
  std::size_t runs = 0;      // finished runs the figures hold
  std::size_t won = 0;
  double spins = 0.0, real_wagered = 0.0, dummy_wagered = 0.0, loss = 0.0;  // per run
  double loss_error = 0.0;   // the standard error of the mean loss
  double seconds = 0.0;      // taken
  bool out_of_time = false;  // stopped by the time limit (or `spins`) before `runs`
  // Spins of the run still going when time ran out (0 when none was): a setting whose
  // first run has not ended by then has runs too long to sample.
  std::size_t unfinished_spins = 0;
};
Sample sample_runs(const RunSetting& setting, double balance, int board_size,
                   const std::function<double(double)>& placed_of, const SampleOptions& options);

// The stakes of the doubling progression from the run's start when every bet loses: the
// progression's stake, what was asked of the table (cut at the loss line), what its chips
// made of it, and the balance after the loss. Played by the core on the setting's first
// area with no waiting; ends where the run would: at the loss line, when no stake fits
// above it, when the chips make nothing of a stake, or after `limit` stakes.
struct LadderStep {
  double stake = 0.0;
  double asked = 0.0;
  bool capped = false;
  double placed = 0.0;
  double balance = 0.0;
};
struct Ladder {
  std::vector<LadderStep> steps;
  End end = End::none;  // loss, no_stake_fits; none when it stopped otherwise
};
Ladder losing_streak(const RunSetting& setting, double balance,
                     const std::function<double(double)>& placed_of, int limit);

// `numbers` from the wheel's first draw: `board_size` numbers the board shows when the run
// sits down, then the start-up's spins (when it reads the board), then the loop's.
// `placed_of` as for the chain: what the table's chips make of an amount.
Replay replay(const RunSetting& setting, double balance, int board_size,
              std::span<const long long> numbers, const std::function<double(double)>& placed_of);

}  // namespace tidewell::analysis
