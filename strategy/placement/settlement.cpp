#include "placement/settlement.h"

#include "rules/money.h"
#include "rules/outcome.h"

namespace tidewell::placement {

bool in_ds(long long n, int ds_idx) {
  if (n < 1 || n > 36) return false;
  return (n - 1) / 6 * 2 + 1 == ds_idx;
}

double settle_wait_dummy(long long r, std::string_view kind, double stake, bool french_table) {
  if (r < 0) return 0.0;
  if (kind == "black") {
    if (r == 0) return french_table ? money::round2(stake * 0.5) : 0.0;
    return rules::is_black(r) ? money::round2(stake * 2.0) : 0.0;
  }
  if (r == 0) return 0.0;
  for (const int ds : kSixDs)
    if (in_ds(r, ds)) return money::round2(stake);  // the winning line pays 5 to 1 on its chip
  return 0.0;
}

}  // namespace tidewell::placement
