#include "planning/simulator.h"

namespace tidewell::planning {

bool Simulation::run(WinStream& wins) {
  const double goal_level = scheme_.goal_level();
  double balance = scheme_.initial_balance();
  std::uint64_t k = 0;  // losses since the last win: the multiplier index
  for (;;) {
    const Scheme::Rows rows = scheme_.rows(k);
    if (k >= rows.end) {
      // Past the float range of the payout: one spin at a time, with its overflow checks.
      if (!scheme_.goes_on_at(balance, k)) break;
      if (wins.next == wins.end) wins.refill();
      const bool won = (wins.bits[wins.next >> 6] >> (wins.next & 63)) & 1;
      ++wins.next;
      ++spins_;
      balance = scheme_.settled_at(balance, k, won);
      k = won ? 0 : k + 1;
      continue;
    }
    // The inner loop calls nothing, so the balance, the index and the stream's position
    // stay in registers; the sentinel limit at rows.end stops it when a losing streak gets
    // there.
    const double* limit = rows.limit;
    const double* stake = rows.stake;
    const double* gain = rows.gain;
    std::uint32_t next = wins.next;
    std::uint64_t spins = 0;
    for (;;) {
      const std::uint64_t* bits = wins.bits;
      const std::uint32_t end = wins.end;
      while (next != end && goes_on(balance, limit[k], goal_level)) {
        const std::uint64_t won = (bits[next >> 6] >> (next & 63)) & 1;
        ++next;
        balance = settled(balance, stake[k], gain[2 * k + won]);
        k = (k + 1) & (won - 1);  // 0 after a win
        ++spins;
      }
      if (next != end || !goes_on(balance, limit[k], goal_level)) break;
      // Only a run that goes on takes more draws.
      wins.next = next;
      wins.refill();
      next = wins.next;
    }
    wins.next = next;
    spins_ += spins;
    if (k < rows.end) break;
  }
  return balance >= goal_level;
}

}  // namespace tidewell::planning
