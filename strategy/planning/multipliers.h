// The progression's multipliers as the interpreter turns them into floats.
//
// The multiplier after k consecutive losses is the exact integer F(k): 1, 1, 2, 3, 5, ...
// Where an amount is a float, the interpreter's `int * float` first converts that integer to
// the nearest double (ties to even), and raises OverflowError when it lies beyond the float
// range. F(k) leaves the 64-bit range at k = 92 and the float range at k = 1476, so the
// tables are built once from exact big integers instead of being summed in doubles, which
// would drift from k = 78 on.
#pragma once

#include <vector>

namespace tidewell::planning {

// float(F(k)) for k = 0, 1, ... while it exists; size() is the first k that overflows.
const std::vector<double>& multiplier_floats();

// float(36 * F(k)), the payout's multiplier, likewise (it overflows from k = 1469).
const std::vector<double>& payout_multiplier_floats();

}  // namespace tidewell::planning
