/*
 * Counts losses in two ways, both starting from a name turned into a Watch. At start-up
 * trailing_run_step is folded over the history, oldest number first; afterwards waiting_count_step
 * moves each distinct candidate by one result, judged with the number before it. The two steps
 * treat unread results and unknown names differently, so one cannot replace the other.
 */
#include "rules/counters.h"

#include <algorithm>

#include "rules/outcome.h"

namespace tidewell::rules {

CandidateCounts CandidateCounts::zeroed(std::span<const std::string> names) {
  CandidateCounts counts;
  for (const auto& name : names) counts[name];
  return counts;
}

long long& CandidateCounts::operator[](std::string_view name) {
  for (auto& [key, count] : entries_)
    if (key == name) return count;
  // The reference lasts only until another name is added, since the vector may move its entries.
  return entries_.emplace_back(std::string(name), 0).second;
}

const long long* CandidateCounts::find(std::string_view name) const {
  for (const auto& [key, count] : entries_)
    if (key == name) return &count;
  return nullptr;
}

Watch watch_of(std::string_view name) {
  if (const auto area = area_named(name)) return static_cast<Watch>(*area);
  if (const auto kind = ftw_kind_named(name))
    return static_cast<Watch>(static_cast<int>(Watch::ftw_color) + static_cast<int>(*kind));
  return names_ftw_mode(name) ? Watch::other_ftw : Watch::other;
}

std::optional<Area> area_of(Watch watch) {
  // Values up to high match Area's order, so the cast below is valid only after this bound.
  if (watch > Watch::high) return std::nullopt;
  return static_cast<Area>(watch);
}

std::optional<FtwKind> ftw_kind_of(Watch watch) {
  if (watch < Watch::ftw_color || watch > Watch::ftw_range) return std::nullopt;
  return static_cast<FtwKind>(static_cast<int>(watch) - static_cast<int>(Watch::ftw_color));
}

bool ftw_spin_lost(Watch mode, NumberClass prev, NumberClass r) {
  const auto kind = ftw_kind_of(mode);
  // A static area has no kind either and would come out as lost, so callers sort areas out first.
  if (!kind) return true;
  const auto area = ftw_area(prev, *kind);
  return !area || !r.wins(*area);
}

long long waiting_count_step(Watch watch, long long count, NumberClass prev, NumberClass r) {
  if (const auto area = area_of(watch)) {
    // Zero must leave before the win test, which would count it as a loss.
    if (r.is_zero()) return count;
    return r.wins(*area) ? 0 : count + 1;
  }
  if (ftw_kind_of(watch)) return (prev.is_none() || ftw_spin_lost(watch, prev, r)) ? count + 1 : 0;
  return count;
}

long long trailing_run_step(Watch watch, long long run, NumberClass prev, NumberClass r) {
  // An unknown mode name counts pairs, any other unknown name counts numbers: 5, 7, 9 give runs of
  // 2 and 3.
  if (watch == Watch::other_ftw || ftw_kind_of(watch)) {
    if (prev.is_none() || prev.is_unread() || r.is_unread()) return 0;
    return ftw_spin_lost(watch, prev, r) ? run + 1 : 0;
  }
  if (r.is_unread()) return 0;
  if (r.is_zero()) return run;
  const auto area = area_of(watch);
  return (area && r.wins(*area)) ? 0 : run + 1;
}

long long compute_initial_wait_count(std::span<const long long> history,
                                     std::string_view target_name, long long wait_n) {
  if (wait_n <= 0) return 0;
  const Watch watch = watch_of(target_name);
  long long run = 0;
  NumberClass prev = NumberClass::none();
  // Going forward still yields the run at the end, because a win or an unread result resets it:
  // win, loss, zero, loss on an area gives 0, 1, 1, 2.
  for (const long long n : history) {
    const NumberClass r = NumberClass::of(n);
    run = trailing_run_step(watch, run, prev, r);
    prev = r;
  }
  return run;
}

CandidateCounts compute_initial_wait_counts_ultimate(std::span<const std::string> candidates,
                                                     std::span<const long long> history,
                                                     long long wait_n) {
  CandidateCounts counts = CandidateCounts::zeroed(candidates);
  if (wait_n <= 0 || history.empty()) return counts;
  for (const auto& name : candidates)
    counts[name] = compute_initial_wait_count(history, name, wait_n);
  return counts;
}

void ultimate_update_counts_with_result(std::span<const std::string> candidates,
                                        CandidateCounts& counts, long long r,
                                        std::span<const long long> recent) {
  const NumberClass now = NumberClass::of(r);
  // With fewer than two numbers there is no pair, and a mode counts r as a loss.
  const NumberClass prev =
      recent.size() >= 2 ? NumberClass::of(recent[recent.size() - 2]) : NumberClass::none();
  // A name listed twice is one candidate: it must not count one spin twice.
  std::vector<std::string_view> distinct;
  for (const auto& name : candidates)
    if (std::find(distinct.begin(), distinct.end(), name) == distinct.end())
      distinct.push_back(name);
  // A candidate missing from counts is added at 0 and then moved.
  for (const auto name : distinct)
    counts[name] = waiting_count_step(watch_of(name), counts[name], prev, now);
}

std::vector<std::string> ready_candidates(const CandidateCounts& counts, long long wait_n) {
  std::vector<std::string> ready;
  // With wait_n at 0 or below, names still at count 0 are ready too.
  for (const auto& [name, count] : counts.entries())
    if (count >= wait_n) ready.push_back(name);
  return ready;
}

}  // namespace tidewell::rules
