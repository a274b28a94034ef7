#include "planning/simulator.h"

namespace tidewell::planning {

bool Simulation::run(WinStream& wins) {
  const double goal_level = scheme_.goal_level();
  double balance = scheme_.initial_balance();
  std::uint64_t k = 0;  // losses since the last win: the multiplier index
  std::uint64_t spins = 0;
  // The stream's position lives in locals for the loop, so that it stays in registers.
  const std::uint64_t* bits = wins.bits;
  std::uint32_t next = wins.next, end = wins.end;
  auto draw = [&] {
    if (next == end) [[unlikely]] {
      wins.next = next;
      wins.refill();
      bits = wins.bits;
      next = wins.next;
      end = wins.end;
    }
    const std::uint64_t won = (bits[next >> 6] >> (next & 63)) & 1;
    ++next;
    return won;
  };
  try {
    for (;;) {
      const Scheme::Rows rows = scheme_.rows(k);
      if (k < rows.end) {
        // The sentinel limit at rows.end stops this loop when a losing streak gets there.
        const double* limit = rows.limit;
        const double* stake = rows.stake;
        const double* gain = rows.gain;
        while (goes_on(balance, limit[k], goal_level)) {
          const std::uint64_t won = draw();
          balance = settled(balance, stake[k], gain[2 * k + won]);
          k = (k + 1) & (won - 1);  // 0 after a win
          ++spins;
        }
        if (k < rows.end) break;
      } else {
        // Past the float range of the payout: one spin at a time, with its overflow checks.
        if (!scheme_.goes_on_at(balance, k)) break;
        const bool won = draw() != 0;
        ++spins;
        balance = scheme_.settled_at(balance, k, won);
        k = won ? 0 : k + 1;
      }
    }
  } catch (...) {
    wins.next = next;
    spins_ += spins;
    throw;
  }
  wins.next = next;
  spins_ += spins;
  return balance >= goal_level;
}

}  // namespace tidewell::planning
