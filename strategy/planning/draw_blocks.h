// The interpreter's randint(0, 36) draws from an MT19937 state, a block at a time.
//
// randint(0, 36) takes the top 6 bits of one generator output and draws again for 37 to
// 63. A block is everything one set of the generator's 624 words gives: the words are
// twisted together (in place, when the draws pass their end, exactly when the
// interpreter would twist them), tempered together, and the accepted draws' outcomes
// packed into a stream of wins, one bit a draw. The generator's index after any number of
// a block's draws is known, so the state can be handed back exactly where the same draws
// made one at a time would have left it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "planning/simulator.h"

namespace tidewell::planning {

// How a block is made, by processor. Every path gives the same bits.
enum class DrawPath {
  portable,   // plain C++: any processor
  sse2,       // x86-64: 4 words at a time, the draws packed through small tables
  avx2,       // 8 words at a time, the draws packed through small tables
  avx2_pext,  // 8 words at a time, packed with BMI2's pext (where pext is fast)
};

std::string_view path_name(DrawPath path);
std::optional<DrawPath> path_named(std::string_view name);

// The paths this processor runs, best last; pext only where it is fast (not on AMD's
// Zen 1 and 2, which run it in microcode).
std::vector<DrawPath> available_paths();
DrawPath best_path();

class DrawBlocks {
 public:
  static constexpr std::size_t kWords = 624;

  explicit DrawBlocks(DrawPath path);

  // Starts at a generator state: its 624 words (kept and twisted in place) and its index
  // (0 to 624). No block is made until next_block().
  void attach(std::uint32_t* words, std::size_t index);

  // Makes the block after the current one, whose draws must all be used: at least one
  // draw, twisting the words as often as that takes.
  void next_block();

  // The current block's wins (bit i: draw i won) and its number of draws.
  const std::uint64_t* wins() const { return wins_; }
  std::uint32_t count() const { return count_; }

  // The generator's index once `used` of the current block's draws are taken.
  std::size_t index_after(std::uint32_t used) const;

 private:
  static constexpr std::size_t kMaskWords = (kWords + 63) / 64;

  DrawPath path_;
  std::uint32_t* words_ = nullptr;
  std::size_t from_ = kWords;  // the block's first word
  std::uint32_t count_ = 0;
  std::uint64_t accepted_[kMaskWords] = {};  // bit j: word j gave a draw
  std::uint64_t wins_[kMaskWords + 1] = {};
};

// A stream of wins over a DrawBlocks (for the core's tests and benchmarks, and the
// binding's generator source): refill() takes the next block.
class BlockWins : public WinStream {
 public:
  explicit BlockWins(DrawPath path) : blocks_(path) {}

  void attach(std::uint32_t* words, std::size_t index) {
    blocks_.attach(words, index);
    bits = blocks_.wins();
    next = end = 0;
  }
  void refill() override {
    blocks_.next_block();
    bits = blocks_.wins();
    next = 0;
    end = blocks_.count();
  }
  // The generator's index after the draws taken so far.
  std::size_t index() const { return blocks_.index_after(next); }

 private:
  DrawBlocks blocks_;
};

// The kernels of one path (draw_kernels_*.cpp).
namespace kernels {

// MT19937's twist of all 624 words.
void twist_portable(std::uint32_t* words);
void twist_sse2(std::uint32_t* words);
void twist_avx2(std::uint32_t* words);

// Tempers words [from, 624) and sets bit j of accepted (the word's top 6 bits are below
// 37) and of won (they are 1 to 13) for each; bits below `from` are 0. Ten mask words.
void classify_portable(const std::uint32_t* words, std::size_t from, std::uint64_t* accepted,
                       std::uint64_t* won);
void classify_sse2(const std::uint32_t* words, std::size_t from, std::uint64_t* accepted,
                   std::uint64_t* won);
void classify_avx2(const std::uint32_t* words, std::size_t from, std::uint64_t* accepted,
                   std::uint64_t* won);

// Packs the won bits of accepted words, in order, into `packed` (eleven words, zeroed
// here); returns the number of accepted words.
std::uint32_t pack_by_table(const std::uint64_t* accepted, const std::uint64_t* won,
                            std::uint64_t* packed);
std::uint32_t pack_by_pext(const std::uint64_t* accepted, const std::uint64_t* won,
                           std::uint64_t* packed);

}  // namespace kernels

}  // namespace tidewell::planning
