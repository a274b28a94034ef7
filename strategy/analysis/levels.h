// How a quantile is read off a computed distribution.
#pragma once

namespace tidewell::analysis {

// A chance within rounding of a level counts as reaching it: a quantile that falls
// exactly on a step of a distribution is that step, whatever the last bit of a sum.
inline constexpr double kLevelTolerance = 1e-12;

}  // namespace tidewell::analysis
