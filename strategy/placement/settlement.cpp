/*
 * Prices a staying dummy bet and settles it from the spin's number, passing each computed amount
 * through money::round2.
 */
#include "placement/settlement.h"

#include "rules/money.h"

namespace tidewell::placement {

bool in_ds(long long n, int ds_idx) {
  if (n < 1 || n > 36) return false;
  // Integer division finds the line: 17 gives 16 / 6 = 2, then 2 * 2 + 1 = 5.
  return (n - 1) / 6 * 2 + 1 == ds_idx;
}

double six_line_dummy_cost(double min_chip) {
  double total = 0.0;
  for (std::size_t i = 0; i < kSixDs.size(); ++i) total += min_chip;
  return money::round2(total);
}

// For six_ds, stake is the total over the six lines, not one chip.
double dummy_payout(rules::NumberClass r, DummyKind kind, double stake, bool french_table) {
  if (kind == DummyKind::black) {
    if (r.is_zero()) return french_table ? money::round2(stake * 0.5) : 0.0;
    return r.wins(rules::Area::black) ? money::round2(stake * 2.0) : 0.0;
  }
  // The six lines cover every number of the wheel but zero.
  return r.on_wheel() ? money::round2(stake) : 0.0;
}

double six_lines_payout(long long n, const std::array<double, 6>& lines) {
  if (n < 1 || n > 36) return 0.0;
  // The range check keeps the index within 0 to 5; 13 gives index 2, where a stake of 0.5 returns
  // 3.0.
  return money::round2(6.0 * lines[static_cast<std::size_t>((n - 1) / 6)]);
}

double settle_wait_dummy(long long r, std::string_view kind, double stake, bool french_table) {
  return dummy_payout(rules::NumberClass::of(r),
                      kind == "black" ? DummyKind::black : DummyKind::six_ds, stake, french_table);
}

}  // namespace tidewell::placement
