// What a staying dummy bet pays back once its spin's number is known. Pure C++.
#pragma once

#include <array>
#include <string_view>

namespace tidewell::placement {

// The six six-lines that do not overlap (1-6, 7-12, ..., 31-36); six-line k covers
// 3k-2 .. 3k+3.
inline constexpr std::array<int, 6> kSixDs = {1, 3, 5, 7, 9, 11};

// True when n lies in the non-overlapping six-line that starts at index ds_idx.
bool in_ds(long long n, int ds_idx);

// The gross amount a staying dummy brings back, its own stake included: the dummy on
// black pays 2x (half back on zero at a French table); the six-line dummy gives back its
// whole stake on 1..36. An unread result (negative) pays nothing.
double settle_wait_dummy(long long r, std::string_view kind, double stake, bool french_table);

}  // namespace tidewell::placement
