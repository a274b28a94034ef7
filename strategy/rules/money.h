// Money rounding: every amount the strategy computes is rounded to 2 decimal places the
// way the interpreter's round(x, 2) does it, on the float's exact stored value with an
// exact half going to the even digit (0.125 -> 0.12, 2.675 -> 2.67, 10.005 -> 10.01).
#pragma once

namespace tidewell::money {

// round(x, 2), bit for bit; fast enough for the simulator's inner loop.
double round2(double x);

// The same result by way of the correctly rounded decimal text; the reference round2 is
// tested against, and its path for magnitudes where the fast path has no exact answer.
double round2_by_text(double x);

}  // namespace tidewell::money
