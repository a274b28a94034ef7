// The chain's index of run states: each state once, packed into a few bytes, found again
// by an open-addressing table. A run state is a few hundred bytes as the run core keeps
// it, but what a state at the top of a pass holds fits in about a dozen: the two amounts
// in cents and a handful of small counters. Millions of states then cost tens of
// megabytes, and finding one again reads one line of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/run_core.h"

namespace tidewell::analysis {

class StateIndex {
 public:
  // The id of `state`, adding it when it is new; `fresh` says which.
  std::uint32_t intern(const engine::RunState& state, bool& fresh);
  // The same in steps, for many states at once: each packed onto the end of `keys` (its
  // hash returned; on any thread), its slot fetched from memory ahead of time, then
  // looked up. Finding a state costs a wait for memory; a batch overlaps the waits.
  static std::uint64_t pack(const engine::RunState& state, std::vector<std::uint8_t>& keys);
  void fetch(std::uint64_t hash) const;
  std::uint32_t intern(const std::uint8_t* key, std::size_t size, std::uint64_t hash, bool& fresh);
  // The packed key of the state with that id.
  std::span<const std::uint8_t> key(std::uint32_t id) const;
  // The hash pack() gives a packed key.
  static std::uint64_t hash(const std::uint8_t* key, std::size_t size);
  // The state packed at `key`.
  static engine::RunState unpack(const std::uint8_t* key);
  // The state with that id, as it was interned.
  engine::RunState state(std::uint32_t id) const;
  std::size_t size() const { return offsets_.size(); }
  // Room for about this many states, so that a large chain is not copied as it grows.
  void reserve(std::size_t states);
  // Bytes held, for the benchmark's figures.
  std::size_t bytes() const;

 private:
  void grow();
  std::uint32_t find_or_add(const std::uint8_t* key, std::size_t size, std::uint64_t hash, bool& fresh);

  struct Slot {
    static constexpr std::size_t kInline = 23;
    static constexpr std::uint8_t kLong = 0xff;  // the key is in keys_ only
    std::uint32_t tag = 0;
    std::uint32_t id = 0;  // id + 1; 0 for an empty slot
    std::uint8_t size = 0;
    std::uint8_t key[kInline] = {};
  };

  std::vector<std::uint8_t> keys_;        // the packed states, one after the other
  std::vector<std::uint64_t> offsets_;    // by id: where its key starts; ends where the next starts
  std::vector<Slot> slots_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace tidewell::analysis
