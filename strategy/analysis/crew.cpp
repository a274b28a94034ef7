/*
 * Helpers sleep between jobs and share each one with the calling thread. run() publishes the job
 * and a new round number under the mutex; serve() wakes on that number, works, then lowers busy_,
 * which run() waits on. for_parts() layers a shared part counter over run().
 */
#include "analysis/crew.h"

#include <algorithm>
#include <atomic>

namespace tidewell::analysis {

namespace {
std::atomic<int> threads_asked{0};
}  // namespace

void set_threads(int threads) { threads_asked = std::max(threads, 0); }

int threads() {
  const int asked = threads_asked;
  if (asked > 0) return asked;
  // hardware_concurrency() may return 0 when the count is unknown.
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

Crew::Crew(int members) : failed_(static_cast<std::size_t>(std::max(members, 1))) {
  for (int t = 1; t < members; ++t) helpers_.emplace_back([this, t] { serve(t); });
}

Crew::~Crew() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& h : helpers_) h.join();
}

void Crew::work(int t) {
  try {
    (*job_)(t);
  } catch (...) {  // handed to the caller of run(), on its own thread
    // Needs no lock: each member writes its own slot, and the later locked decrement of busy_
    // orders it before run() reads.
    failed_[static_cast<std::size_t>(t)] = std::current_exception();
  }
}

void Crew::run(const std::function<void(int)>& job) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    busy_ = static_cast<int>(helpers_.size());
    std::fill(failed_.begin(), failed_.end(), nullptr);
    ++round_;
  }
  wake_.notify_all();
  work(0);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Reached even if member 0 threw, since helpers may still be using the caller's job through
    // job_.
    done_.wait(lock, [this] { return busy_ == 0; });
  }
  for (const std::exception_ptr& e : failed_)
    if (e) std::rethrow_exception(e);
}

void Crew::for_parts(std::size_t parts, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  run([&](int) {
    for (std::size_t p; !stop && (p = next.fetch_add(1)) < parts;) {
      try {
        job(p);
      } catch (...) {
        stop = true;  // the others leave at their next part
        throw;
      }
    }
  });
}

void Crew::serve(int t) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Comparing rounds catches a notification sent before this helper began waiting.
      wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
      if (stopping_) return;
      seen = round_;
    }
    work(t);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) done_.notify_one();
  }
}

}  // namespace tidewell::analysis
