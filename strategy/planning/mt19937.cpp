/*
 * Fills the generator's state from a key and renews it once its words are used up. Seeding leaves
 * the index at 624, so the first draw twists before it reads a word.
 */
#include "planning/mt19937.h"

#include <algorithm>

#include "planning/draw_blocks.h"

namespace tidewell::planning {

namespace {

constexpr std::size_t kN = Mt19937::kWords;

}  // namespace

void Mt19937::twist() {
  kernels::twist_portable(words_.data());
  index_ = 0;
}

void Mt19937::seed_by_array(std::span<const std::uint32_t> key) {
  static constexpr std::uint32_t kZero[1] = {0};
  if (key.empty()) key = kZero;
  auto& mt = words_;
  mt[0] = 19650218u;
  for (std::size_t i = 1; i < kN; ++i)
    mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  std::size_t i = 1, j = 0;
  for (std::size_t k = std::max(kN, key.size()); k; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] +
            static_cast<std::uint32_t>(j);
    ++i;
    ++j;
    if (i >= kN) {
      // Carries the last word round to word 0, so mt[i - 1] at i = 1 continues the chain.
      mt[0] = mt[kN - 1];
      i = 1;
    }
    if (j >= key.size()) j = 0;
  }
  for (std::size_t k = kN - 1; k; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) -
            static_cast<std::uint32_t>(i);
    ++i;
    if (i >= kN) {
      mt[0] = mt[kN - 1];
      i = 1;
    }
  }
  // Keeps the state from being all zeros, which every twist would leave unchanged.
  mt[0] = 0x80000000u;
  index_ = kN;
}

}  // namespace tidewell::planning
