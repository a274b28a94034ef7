// What a staying dummy bet costs and pays back once its spin's number is known. Pure C++.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "rules/outcome.h"

namespace tidewell::placement {

// The six six-lines that do not overlap (1-6, 7-12, ..., 31-36); six-line k covers
// 3k-2 .. 3k+3.
inline constexpr std::array<int, 6> kSixDs = {1, 3, 5, 7, 9, 11};

// True when n lies in the non-overlapping six-line that starts at index ds_idx.
bool in_ds(long long n, int ds_idx);

// The two staying dummies: the smallest chip on black, or one on each six-line above.
enum class DummyKind : std::uint8_t { black, six_ds };
inline std::string_view name_of(DummyKind kind) { return kind == DummyKind::black ? "black" : "six_ds"; }

// What the six-line dummy takes from the balance: the chip once per six-line, summed one
// after another and rounded, as the placement adds them up.
double six_line_dummy_cost(double min_chip);

// The gross amount a staying dummy brings back, its own stake included: the dummy on
// black pays 2x (half back on zero at a French table); the six-line dummy gives back its
// whole stake on 1..36 (the one six-line that wins pays 5 to 1 on its chip). An unread
// result pays nothing.
double dummy_payout(rules::NumberClass r, DummyKind kind, double stake, bool french_table);

// What a six-line dummy brings back when its six-lines hold different stakes (the table
// took some of them and not others), `lines` in the order of kSixDs: the six-line n lies
// in pays 5 to 1, that is 6x its stake; nothing on zero, an unread or an off-wheel number.
double six_lines_payout(long long n, const std::array<double, 6>& lines);

// The same, by the dummy's name: "black", any other name being the six-line dummy.
double settle_wait_dummy(long long r, std::string_view kind, double stake, bool french_table);

}  // namespace tidewell::placement
