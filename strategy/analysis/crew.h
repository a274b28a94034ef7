// Helper threads for the exact engine: a crew kept for a whole computation and woken for
// each share-out, and the number of threads the engine may use.
//
// Work is always cut into parts by its own size, never by the number of threads, and
// every sum over the parts is taken in their order: the figures are then the same to the
// last bit whatever the number of threads.
//
// Pure C++ (std::thread).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tidewell::analysis {

// The threads a computation of the engine may use: set_threads(n) for n, 0 for every
// processor (the default). A program that runs several computations side by side in
// processes of its own gives each its share.
void set_threads(int threads);
int threads();

// A mutex and two condition variables rather than std::barrier, whose waits lost
// wake-ups on one of our platforms' standard libraries (a series hung under mingw-w64's
// GCC 12).
class Crew {
 public:
  explicit Crew(int members);
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  int members() const { return static_cast<int>(helpers_.size()) + 1; }

  // job(t) for every member t, the caller being member 0; returns when all are done, and
  // then throws what the lowest member that threw threw.
  void run(const std::function<void(int)>& job);

  // job(part) for every part of [0, parts), each on some member, parts handed out in
  // order as members come free; returns when all are done, throwing as run() does.
  void for_parts(std::size_t parts, const std::function<void(std::size_t part)>& job);

 private:
  void serve(int t);
  void work(int t);

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int)>* job_ = nullptr;
  std::uint64_t round_ = 0;  // one more for every run
  int busy_ = 0;             // helpers not yet done with this run
  bool stopping_ = false;
  std::vector<std::exception_ptr> failed_;  // by member
  std::vector<std::thread> helpers_;  // last: they start once the rest is made
};

// Sorts `items` by `less`, which must be a strict total order (no two items equivalent):
// the result is then the one order, whatever the threads. Parts of a fixed size are sorted
// on the crew's threads and merged pairwise; without a crew, on the caller's.
template <class T, class Less>
void sort_in_parts(Crew* crew, std::vector<T>& items, Less less) {
  constexpr std::size_t kPart = std::size_t{1} << 16;
  const std::size_t n = items.size();
  if (!crew || n < 4 * kPart) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  const auto at = [&](std::vector<T>& v, std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(std::min(i, n)); };
  crew->for_parts((n + kPart - 1) / kPart, [&](std::size_t p) {
    std::sort(at(items, p * kPart), at(items, (p + 1) * kPart), less);
  });
  std::vector<T> merged(n);
  for (std::size_t width = kPart; width < n; width *= 2) {
    crew->for_parts((n + 2 * width - 1) / (2 * width), [&](std::size_t q) {
      const std::size_t lo = q * 2 * width;
      std::merge(at(items, lo), at(items, lo + width), at(items, lo + width), at(items, lo + 2 * width),
                 at(merged, lo), less);
    });
    items.swap(merged);
  }
}

}  // namespace tidewell::analysis
