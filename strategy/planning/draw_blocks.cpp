/*
 * Turns generator words into packed win bits, using three kernels chosen by path. next_block
 * twists the words when the start has reached their end, classify marks which words give a draw
 * and which of those win, and pack squeezes the win bits together. The accepted mask is kept
 * because index_after needs it to turn a number of draws back into a word index, and next_block
 * finds its own starting point that way. The portable kernels and the table packer are defined
 * here too.
 */
#include "planning/draw_blocks.h"

#include <algorithm>
#include <array>
#include <bit>

#include "planning/cpu_features.h"

namespace tidewell::planning {

namespace {

constexpr std::size_t kN = DrawBlocks::kWords;
constexpr std::size_t kM = 397;

struct PathKernels {
  void (*twist)(std::uint32_t*);
  void (*classify)(const std::uint32_t*, std::size_t, std::uint64_t*, std::uint64_t*);
  std::uint32_t (*pack)(const std::uint64_t*, const std::uint64_t*, std::uint64_t*);
};

PathKernels kernels_of(DrawPath path) {
  using namespace kernels;
  switch (path) {
#if TIDEWELL_X86_64
    case DrawPath::sse2:
      return {twist_sse2, classify_sse2, pack_by_table};
    case DrawPath::avx2:
      return {twist_avx2, classify_avx2, pack_by_table};
    case DrawPath::avx2_pext:
      return {twist_avx2, classify_avx2, pack_by_pext};
#endif
    // Also taken by the x86-64 paths in a build for another processor.
    default:
      return {twist_portable, classify_portable, pack_by_table};
  }
}

// Indexed by the value of DrawPath, and path_named casts the index back, so the order must match
// the enum.
constexpr std::string_view kNames[] = {"portable", "sse2", "avx2", "avx2_pext"};

// pext of a nibble: kPack4[accepted][won] holds won's bits at accepted's set bits, packed.
constexpr auto kPack4 = [] {
  std::array<std::array<std::uint8_t, 16>, 16> table{};
  for (unsigned a = 0; a < 16; ++a)
    for (unsigned w = 0; w < 16; ++w) {
      unsigned packed = 0, at = 0;
      // The output position moves only on accepted bits: accepted 1010 with won 1000 drops bits 0
      // and 2 and gives 10.
      for (unsigned bit = 0; bit < 4; ++bit)
        if ((a >> bit) & 1u) packed |= ((w >> bit) & 1u) << at++;
      table[a][w] = static_cast<std::uint8_t>(packed);
    }
  return table;
}();

// Set bits of a nibble (std::popcount is a library call where the build may not assume the
// popcnt instruction).
constexpr std::uint8_t kOnes4[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

}  // namespace

std::string_view path_name(DrawPath path) { return kNames[static_cast<int>(path)]; }

std::optional<DrawPath> path_named(std::string_view name) {
  for (int i = 0; i < 4; ++i)
    if (kNames[i] == name) return static_cast<DrawPath>(i);
  return std::nullopt;
}

std::vector<DrawPath> available_paths() {
  std::vector<DrawPath> paths{DrawPath::portable};
  const CpuFeatures cpu = cpu_features();
  if (cpu.sse2) paths.push_back(DrawPath::sse2);
  if (cpu.avx2) paths.push_back(DrawPath::avx2);
  if (cpu.avx2 && cpu.bmi2 && !cpu.slow_pext) paths.push_back(DrawPath::avx2_pext);
  return paths;
}

// The list starts with portable, so it is not empty and back() is valid.
DrawPath best_path() { return available_paths().back(); }

DrawBlocks::DrawBlocks(DrawPath path) : path_(path) {}

void DrawBlocks::attach(std::uint32_t* words, std::size_t index) {
  words_ = words;
  from_ = index;
  // With a count of zero, index_after(0) returns from_, so the first block starts at the given
  // index and the old masks are not read.
  count_ = 0;
}

void DrawBlocks::next_block() {
  const PathKernels k = kernels_of(path_);
  // Must be worked out before classify overwrites accepted_. The words after the last draw were
  // all rejected, so unless that draw used word 623, the first pass finds nothing, sets from to kN
  // and leads to the twist.
  std::size_t from = index_after(count_);
  std::uint64_t won[kMaskWords];
  for (;;) {
    if (from >= kN) {
      k.twist(words_);
      from = 0;
    }
    k.classify(words_, from, accepted_, won);
    from_ = from;
    count_ = k.pack(accepted_, won, wins_);
    if (count_ > 0) return;
    from = kN;  // not one draw in the rest of the words: the interpreter twists again
  }
}

std::size_t DrawBlocks::index_after(std::uint32_t used) const {
  if (used == 0) return from_;
  // The word of the used-th draw, plus one.
  for (std::size_t i = 0; i < kMaskWords; ++i) {
    std::uint64_t mask = accepted_[i];
    const auto here = static_cast<std::uint32_t>(std::popcount(mask));
    if (used > here) {
      used -= here;
      continue;
    }
    // Each step clears the lowest set bit. With mask 10110 and used = 2, bit 1 goes, bit 2 is the
    // lowest left, and the index is 3 in the first mask word.
    for (; used > 1; --used) mask &= mask - 1;
    return i * 64 + static_cast<std::size_t>(std::countr_zero(mask)) + 1;
  }
  return kN;  // not reached: used <= count()
}

namespace kernels {

namespace {

constexpr std::uint32_t kMatrixA = 0x9908b0dfu;
constexpr std::uint32_t kUpper = 0x80000000u;
constexpr std::uint32_t kLower = 0x7fffffffu;

// Joins the top bit of one word to the low 31 bits of the next, shifts right by one, and folds in
// kMatrixA when the bit shifted out was 1.
inline std::uint32_t mix(std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
  const std::uint32_t y = (upper & kUpper) | (lower & kLower);
  return far ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
}

}  // namespace

// Works in place, so the order is part of the result. From k = 227 on, the far word has wrapped
// round and is one already twisted (mt[0] for k = 227), and the last word takes its lower bits
// from the new mt[0]. Splitting the loops avoids a modulo on each index.
void twist_portable(std::uint32_t* mt) {
  std::size_t k = 0;
  for (; k < kN - kM; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k + kM]);
  for (; k < kN - 1; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k + kM - kN]);
  mt[kN - 1] = mix(mt[kN - 1], mt[0], mt[kM - 1]);
}

void classify_portable(const std::uint32_t* words, std::size_t from, std::uint64_t* accepted,
                       std::uint64_t* won) {
  for (std::size_t i = 0; i < (kN + 63) / 64; ++i) {
    // Each mask word gathered in registers: the two masks might alias for the compiler.
    std::uint64_t take = 0, win = 0;
    // Both ends are clipped: with from = 70, mask word 0 stays empty and word 1 starts at bit 6,
    // while the tenth word stops at 624 rather than 640.
    for (std::size_t j = std::max(i * 64, from); j < std::min(i * 64 + 64, kN); ++j) {
      // The tempering's last step (y ^= y >> 18) leaves the top 14 bits alone.
      std::uint32_t y = words[j];
      y ^= y >> 11;
      y ^= (y << 7) & 0x9d2c5680u;
      y ^= (y << 15) & 0xefc60000u;
      const std::uint32_t r = y >> 26;
      take |= std::uint64_t{r < 37} << (j % 64);
      // Unsigned wrap-around makes one comparison enough: r = 0 becomes the largest value and
      // fails, so only 1 to 13 pass. Those are all below 37, so a won bit is also an accepted one.
      win |= std::uint64_t{r - 1 < 13} << (j % 64);
    }
    accepted[i] = take;
    won[i] = win;
  }
}

std::uint32_t pack_by_table(const std::uint64_t* accepted, const std::uint64_t* won,
                            std::uint64_t* packed) {
  // One word more than the masks have, because the code below ORs into packed and may spill into
  // the following word.
  for (std::size_t i = 0; i <= (kN + 63) / 64; ++i) packed[i] = 0;
  std::uint32_t at = 0;
  for (std::size_t i = 0; i < (kN + 63) / 64; ++i) {
    // Four 16-bit quarters packed apart, so that their shift chains overlap, then joined.
    std::uint64_t part[4];
    unsigned size[4];
    for (unsigned q = 0; q < 4; ++q) {
      const unsigned a = static_cast<unsigned>(accepted[i] >> (16 * q)) & 0xffffu;
      const unsigned w = static_cast<unsigned>(won[i] >> (16 * q)) & 0xffffu;
      std::uint64_t bits = 0;
      unsigned n = 0;
      for (unsigned shift = 0; shift < 16; shift += 4) {
        const unsigned nibble = (a >> shift) & 15u;
        bits |= std::uint64_t{kPack4[nibble][(w >> shift) & 15u]} << n;
        n += kOnes4[nibble];
      }
      part[q] = bits;
      size[q] = n;
    }
    // Each quarter holds at most 16 bits, so the largest shift is 48 and stays below the width of
    // the word.
    const std::uint64_t bits = part[0] | part[1] << size[0] | part[2] << (size[0] + size[1]) |
                               part[3] << (size[0] + size[1] + size[2]);
    packed[at / 64] |= bits << (at % 64);
    // Bits that did not fit go to the next word: at = 60 leaves room for 4, and the rest move down
    // by 4. The test also avoids a shift by 64, which is undefined.
    if (at % 64 != 0) packed[at / 64 + 1] |= bits >> (64 - at % 64);
    at += size[0] + size[1] + size[2] + size[3];
  }
  return at;
}

}  // namespace kernels

}  // namespace tidewell::planning
