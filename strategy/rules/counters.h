// Waiting-phase counters: the run of losses a target has had, counted from the history
// read at start-up and, in ultimate mode, moved on spin by spin for every watched candidate.
//
// A static target judges each number by itself and skips zero. A follow-the-winner mode
// judges each number against the area the number before it gives, so zero counts as a
// loss on either side. Counts are not capped at the threshold.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/outcome.h"

namespace tidewell::rules {

// What a watched name stands for to the counters: one of the six areas, one of the three
// follow-the-winner modes, or a name that is neither. Such a name never wins; one that
// begins with "ftw" is judged as a mode that has no area, so it loses every pair.
enum class Watch : std::uint8_t {
  red, black, even, odd, low, high,  // in Area's order
  ftw_color, ftw_parity, ftw_range,  // in FtwKind's order
  other_ftw, other,
};
inline constexpr int kWatchKinds = 11;
Watch watch_of(std::string_view name);
std::optional<Area> area_of(Watch watch);
std::optional<FtwKind> ftw_kind_of(Watch watch);

// Whether a follow-the-winner spin is lost: the area after `prev` does not win on `r`
// (no area after a zero, an unread or an off-wheel number, or for a name that is no mode).
bool ftw_spin_lost(Watch mode, NumberClass prev, NumberClass r);

// One number's move of a waiting count, `prev` being the number before r (none for the
// first): an area skips zero and counts an unread result as a loss; a mode counts the
// first number, and every lost pair, as a loss. Other names keep their count.
long long waiting_count_step(Watch watch, long long count, NumberClass prev, NumberClass r);

// One number's move of the run of losses at the end of the history, as counting back
// over it finds the run: the same rules, except that an unread result ends the run and
// a mode's first number (no pair yet) is none of it.
long long trailing_run_step(Watch watch, long long run, NumberClass prev, NumberClass r);

// Candidate name -> loss count, in the order the keys were first made (ultimate_counts).
class CandidateCounts {
 public:
  using Entry = std::pair<std::string, long long>;

  // One key per distinct name, in list order, every count 0.
  static CandidateCounts zeroed(std::span<const std::string> names);

  // The count of a name; a name not yet present is added at the end with 0.
  long long& operator[](std::string_view name);
  const long long* find(std::string_view name) const;

  const std::vector<Entry>& entries() const { return entries_; }
  bool operator==(const CandidateCounts&) const = default;

 private:
  std::vector<Entry> entries_;
};

// The loss count at the end of history (oldest first); 0 when wait_n <= 0. An unread
// result (-1) ends the count.
long long compute_initial_wait_count(std::span<const long long> history,
                                     std::string_view target_name, long long wait_n);

// A new mapping over the candidates, each with its initial count.
CandidateCounts compute_initial_wait_counts_ultimate(std::span<const std::string> candidates,
                                                     std::span<const long long> history,
                                                     long long wait_n);

// Moves every candidate's count on by the number r, which recent already ends with. Here
// an unread result counts as a loss; a zero leaves the static counts as they are.
void ultimate_update_counts_with_result(std::span<const std::string> candidates,
                                        CandidateCounts& counts, long long r,
                                        std::span<const long long> recent);

// The candidates whose count has reached wait_n, in the mapping's order.
std::vector<std::string> ready_candidates(const CandidateCounts& counts, long long wait_n);

}  // namespace tidewell::rules
