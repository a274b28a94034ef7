// One simulated run of the planning scheme (planning/scheme.h) over a stream of draws.
#pragma once

#include <cstdint>

#include "planning/scheme.h"

namespace tidewell::planning {

// The outcomes of successive draws, a block at a time: bit i of bits[i / 64] (least
// significant first) is 1 when draw i of the block won (1 to 13). A run takes the bits
// [next, end) in order and calls refill() when it needs one more.
class WinStream {
 public:
  const std::uint64_t* bits = nullptr;
  std::uint32_t next = 0;
  std::uint32_t end = 0;

  // Makes at least one more draw available (next < end). May throw, which ends the run.
  virtual void refill() = 0;

 protected:
  ~WinStream() = default;
};

class Simulation {
 public:
  // std::invalid_argument for the amounts find_problem rejects.
  explicit Simulation(const Amounts& amounts) : scheme_(amounts) {}

  // Plays one run; true when it ended at or above the goal level. std::overflow_error
  // where the interpreter's int-to-float conversion of a multiplier would overflow.
  bool run(WinStream& wins);

  // Spins (draws) made by all runs so far.
  std::uint64_t spins() const { return spins_; }

  Scheme& scheme() { return scheme_; }

 private:
  Scheme scheme_;
  std::uint64_t spins_ = 0;
};

}  // namespace tidewell::planning
