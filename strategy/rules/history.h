// The winning numbers a live run has seen, oldest first, bounded so that a run of any
// length keeps a bounded history.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tidewell::rules {

class History {
 public:
  static constexpr std::size_t kLimit = 2000;

  // Appends n, dropping the oldest entries beyond the limit.
  void push(long long n) {
    numbers_.push_back(n);
    if (numbers_.size() > kLimit)
      numbers_.erase(numbers_.begin(),
                     numbers_.end() - static_cast<std::ptrdiff_t>(kLimit));
  }

  std::span<const long long> numbers() const { return numbers_; }
  std::span<const long long> latest(std::size_t count) const {
    const std::size_t n = count < numbers_.size() ? count : numbers_.size();
    return std::span<const long long>(numbers_).last(n);
  }
  bool empty() const { return numbers_.empty(); }
  std::size_t size() const { return numbers_.size(); }
  long long back() const { return numbers_.back(); }
  // The entry `back` places before the newest: 0 is the newest itself.
  long long before_last(std::size_t back = 1) const {
    return numbers_[numbers_.size() - 1 - back];
  }

  // The newest number that is not zero (an unread -1 counts); -1 when there is none.
  long long latest_non_zero() const {
    for (auto it = numbers_.rbegin(); it != numbers_.rend(); ++it)
      if (*it != 0) return *it;
    return -1;
  }

 private:
  std::vector<long long> numbers_;
};

}  // namespace tidewell::rules
