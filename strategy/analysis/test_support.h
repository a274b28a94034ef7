// Fixtures of the analysis tests: our simulated table's chips and a plain setting.
#pragma once

#include <cmath>

#include "engine/run_core.h"
#include "rules/money.h"

namespace tidewell::analysis::fixtures {

// The simulated table's greedy plan over its default chips, summed as a placement sums it.
inline double default_chips(double amount) {
  static constexpr double kChips[] = {100, 25, 10, 5, 1, 0.5, 0.1};
  long long left = std::llround(amount * 1000);
  double placed = 0.0;
  for (const double chip : kChips) {
    const long long mills = std::llround(chip * 1000);
    for (long long n = left / mills; n > 0; --n) placed += chip;
    left %= mills;
  }
  return money::round2(placed);
}

// Base unit and increment 1 on the default chips, lines around `balance`.
inline engine::RunSetting setting(rules::Watch target, long long wait_n, double balance,
                                  double goal, double max_loss) {
  engine::RunSetting s;
  s.target = target;
  s.wait_n = wait_n;
  s.base_unit = 1.0;
  s.increment_unit = 1.0;
  s.min_chip = 0.1;
  s.goal_line = engine::Line::at(balance + goal);
  s.loss_line = engine::Line::at(balance - max_loss);
  return s;
}

}  // namespace tidewell::analysis::fixtures
