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
  return entries_.emplace_back(std::string(name), 0).second;
}

const long long* CandidateCounts::find(std::string_view name) const {
  for (const auto& [key, count] : entries_)
    if (key == name) return &count;
  return nullptr;
}

namespace {

// A follow-the-winner spin is lost when the previous number gives no area or its area
// does not win on the current one.
bool ftw_spin_lost(long long prev, long long cur, std::string_view mode) {
  const auto area = ftw_target_from_prev(prev, mode);
  return !area || !would_win_fixed(*area, cur);
}

}  // namespace

long long compute_initial_wait_count(std::span<const long long> history,
                                     std::string_view target_name, long long wait_n) {
  if (wait_n <= 0 || history.empty()) return 0;
  long long count = 0;
  if (names_ftw_mode(target_name)) {
    for (std::size_t i = history.size() - 1; i >= 1; --i) {
      const long long prev = history[i - 1];
      const long long cur = history[i];
      if (prev < 0 || cur < 0 || !ftw_spin_lost(prev, cur, target_name)) break;
      ++count;
    }
    return count;
  }
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    const long long cur = *it;
    if (cur < 0) break;
    if (cur == 0) continue;
    if (would_win_fixed(target_name, cur)) break;
    ++count;
  }
  return count;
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
  // A name listed twice is one candidate: it must not count one spin twice.
  std::vector<std::string_view> distinct;
  for (const auto& name : candidates)
    if (std::find(distinct.begin(), distinct.end(), name) == distinct.end())
      distinct.push_back(name);

  if (r != 0) {
    for (const auto name : distinct) {
      if (!is_static_target(name)) continue;
      if (would_win_fixed(name, r)) counts[name] = 0;
      else counts[name] += 1;
    }
  }
  const bool has_pair = recent.size() >= 2;
  for (const auto name : distinct) {
    if (!is_ftw_mode(name)) continue;
    if (!has_pair || ftw_spin_lost(recent[recent.size() - 2], recent.back(), name))
      counts[name] += 1;
    else
      counts[name] = 0;
  }
}

std::vector<std::string> ready_candidates(const CandidateCounts& counts, long long wait_n) {
  std::vector<std::string> ready;
  for (const auto& [name, count] : counts.entries())
    if (count >= wait_n) ready.push_back(name);
  return ready;
}

}  // namespace tidewell::rules
