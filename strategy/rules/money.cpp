#include "rules/money.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tidewell::money {

double round2_by_text(double x) {
  if (!std::isfinite(x)) return x;
  // 2 decimals of any double fit easily: at most 309 integer digits.
  char buf[400];
  const auto written = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
  double result = 0.0;
  std::from_chars(buf, written.ptr, result);
  return std::copysign(result, x);  // keeps -0.0 for small negatives, as round() does
}

double round2(double x) {
  // Beyond 1e13 the product x*100 leaves too few fraction bits for the test below.
  if (!(std::fabs(x) < 1e13)) return round2_by_text(x);
  // x*100 as the rounded product p plus its exact error e: p + e is the exact value.
  const double p = x * 100.0;
  const double f = std::floor(p);
  const double d = p - f;  // exact: p and f share their integer part
  double n;
  if (d > 0.5) {
    n = f + 1.0;
  } else if (d < 0.5) {
    // |e| is below one unit of p, so it cannot lift d over the half.
    n = f;
  } else {
    // p lies on a half: the error decides, and only here is it worth a fused multiply
    // (a library call where the processor has none).
    const double e = std::fma(x, 100.0, -p);
    if (e > 0.0) n = f + 1.0;
    else if (e < 0.0) n = f;
    else n = std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;  // an exact half: to the even digit
  }
  // n is a whole number below 2^53; the division is the correctly rounded n/100.
  return std::copysign(n / 100.0, x);
}

}  // namespace tidewell::money
