// The chain's index of run states: each state once, packed into a few bytes, found again
// by an open-addressing table. A run state is a few hundred bytes as the run core keeps
// it, but what a state at the top of a pass holds fits in about twenty: the two amounts
// and a handful of small counters. Millions of states then cost tens of megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/run_core.h"

namespace tidewell::analysis {

class StateIndex {
 public:
  // The id of `state`, adding it when it is new; `fresh` says which.
  std::uint32_t intern(const engine::RunState& state, bool& fresh);
  // The state with that id, as it was interned.
  engine::RunState state(std::uint32_t id) const;
  std::size_t size() const { return offsets_.size(); }
  // Room for about this many states, so that a large chain is not copied as it grows.
  void reserve(std::size_t states);
  // Bytes held, for the benchmark's figures.
  std::size_t bytes() const;

 private:
  void grow();
  std::uint32_t find_or_add(std::uint64_t hash, bool& fresh);

  std::vector<std::uint8_t> keys_;        // the packed states, one after the other
  std::vector<std::uint64_t> offsets_;    // by id: where its key starts; ends where the next starts
  std::vector<std::uint64_t> slots_;      // tag << 32 | (id + 1), or 0 for an empty slot
  std::vector<std::uint8_t> scratch_;
};

}  // namespace tidewell::analysis
