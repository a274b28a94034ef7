// The x86-64 kernels of the batched draws: SSE2 (part of every x86-64 processor) and AVX2,
// and the packing with BMI2's pext. Each function is compiled for its instruction set on
// its own (a target attribute), so the rest of the build stays for any x86-64 processor;
// they run only where available_paths() found the instructions.
#include "planning/cpu_features.h"
#include "planning/draw_blocks.h"

#if TIDEWELL_X86_64

#include <immintrin.h>

#include <algorithm>

#if defined(_MSC_VER) && !defined(__clang__)
#define TIDEWELL_TARGET(features)
#else
#define TIDEWELL_TARGET(features) __attribute__((target(features)))
#endif

namespace tidewell::planning::kernels {

namespace {

constexpr std::size_t kN = DrawBlocks::kWords;
constexpr std::size_t kM = 397;
constexpr std::size_t kMaskWords = (kN + 63) / 64;
constexpr std::uint32_t kMatrixA = 0x9908b0dfu;

inline std::uint32_t mix(std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
  const std::uint32_t y = (upper & 0x80000000u) | (lower & 0x7fffffffu);
  return far ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
}

// Clears the mask bits below `from`: the vectors start at a multiple of their width.
inline void clear_below(std::size_t from, std::uint64_t* accepted, std::uint64_t* won) {
  const std::uint64_t keep = ~std::uint64_t{0} << (from % 64);
  accepted[from / 64] &= keep;
  won[from / 64] &= keep;
}

// ---- SSE2 ----

TIDEWELL_TARGET("sse2")
inline void mix4(std::uint32_t* mt, std::size_t k, std::size_t far) {
  const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mt + k));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mt + k + 1));
  const __m128i distant = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mt + far));
  const __m128i y = _mm_or_si128(_mm_and_si128(cur, _mm_set1_epi32(static_cast<int>(0x80000000u))),
                                 _mm_and_si128(next, _mm_set1_epi32(0x7fffffff)));
  const __m128i odd = _mm_srai_epi32(_mm_slli_epi32(y, 31), 31);
  const __m128i matrix = _mm_and_si128(odd, _mm_set1_epi32(static_cast<int>(kMatrixA)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(mt + k),
                   _mm_xor_si128(_mm_xor_si128(distant, _mm_srli_epi32(y, 1)), matrix));
}

// ---- AVX2 ----

TIDEWELL_TARGET("avx2")
inline void mix8(std::uint32_t* mt, std::size_t k, std::size_t far) {
  const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mt + k));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mt + k + 1));
  const __m256i distant = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mt + far));
  const __m256i y =
      _mm256_or_si256(_mm256_and_si256(cur, _mm256_set1_epi32(static_cast<int>(0x80000000u))),
                      _mm256_and_si256(next, _mm256_set1_epi32(0x7fffffff)));
  const __m256i odd = _mm256_srai_epi32(_mm256_slli_epi32(y, 31), 31);
  const __m256i matrix = _mm256_and_si256(odd, _mm256_set1_epi32(static_cast<int>(kMatrixA)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(mt + k),
                      _mm256_xor_si256(_mm256_xor_si256(distant, _mm256_srli_epi32(y, 1)), matrix));
}

}  // namespace

// The twist's three stretches, 4 or 8 words at a time where every word read is the one the
// scalar order would read: the words ahead of k are still the old ones, and the far words
// of the second stretch (k - 227) were all written before.
TIDEWELL_TARGET("sse2")
void twist_sse2(std::uint32_t* mt) {
  constexpr std::size_t kSplit = kN - kM;  // 227: from here the far words are new ones
  constexpr std::size_t kVectors1 = kSplit / 4 * 4, kVectors2 = kSplit + (kN - 1 - kSplit) / 4 * 4;
  for (std::size_t k = 0; k < kVectors1; k += 4) mix4(mt, k, k + kM);
  for (std::size_t k = kVectors1; k < kSplit; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k + kM]);
  for (std::size_t k = kSplit; k < kVectors2; k += 4) mix4(mt, k, k - kSplit);
  for (std::size_t k = kVectors2; k < kN - 1; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k - kSplit]);
  mt[kN - 1] = mix(mt[kN - 1], mt[0], mt[kM - 1]);
}

TIDEWELL_TARGET("sse2")
void classify_sse2(const std::uint32_t* words, std::size_t from, std::uint64_t* accepted,
                   std::uint64_t* won) {
  const __m128i t1 = _mm_set1_epi32(static_cast<int>(0x9d2c5680u));
  const __m128i t2 = _mm_set1_epi32(static_cast<int>(0xefc60000u));
  const __m128i below37 = _mm_set1_epi32(37), below14 = _mm_set1_epi32(14);
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t i = 0; i < kMaskWords; ++i) {
    std::uint64_t take = 0, win = 0;
    for (std::size_t j = std::max(i * 64, from / 4 * 4); j < std::min(i * 64 + 64, kN); j += 4) {
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + j));
      // The tempering's last step (y ^= y >> 18) leaves the top 14 bits alone.
      y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
      y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 7), t1));
      y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 15), t2));
      const __m128i r = _mm_srli_epi32(y, 26);
      const __m128i ok = _mm_cmpgt_epi32(below37, r);
      const __m128i one_to_13 = _mm_and_si128(_mm_cmpgt_epi32(r, zero), _mm_cmpgt_epi32(below14, r));
      take |= std::uint64_t(_mm_movemask_ps(_mm_castsi128_ps(ok))) << (j % 64);
      win |= std::uint64_t(_mm_movemask_ps(_mm_castsi128_ps(one_to_13))) << (j % 64);
    }
    accepted[i] = take;
    won[i] = win;
  }
  clear_below(from, accepted, won);
}

TIDEWELL_TARGET("avx2")
void twist_avx2(std::uint32_t* mt) {
  constexpr std::size_t kSplit = kN - kM;  // 227: from here the far words are new ones
  constexpr std::size_t kVectors1 = kSplit / 8 * 8, kVectors2 = kSplit + (kN - 1 - kSplit) / 8 * 8;
  for (std::size_t k = 0; k < kVectors1; k += 8) mix8(mt, k, k + kM);
  for (std::size_t k = kVectors1; k < kSplit; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k + kM]);
  for (std::size_t k = kSplit; k < kVectors2; k += 8) mix8(mt, k, k - kSplit);
  for (std::size_t k = kVectors2; k < kN - 1; ++k) mt[k] = mix(mt[k], mt[k + 1], mt[k - kSplit]);
  mt[kN - 1] = mix(mt[kN - 1], mt[0], mt[kM - 1]);
}

TIDEWELL_TARGET("avx2")
void classify_avx2(const std::uint32_t* words, std::size_t from, std::uint64_t* accepted,
                   std::uint64_t* won) {
  const __m256i t1 = _mm256_set1_epi32(static_cast<int>(0x9d2c5680u));
  const __m256i t2 = _mm256_set1_epi32(static_cast<int>(0xefc60000u));
  const __m256i below37 = _mm256_set1_epi32(37), below14 = _mm256_set1_epi32(14);
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t i = 0; i < kMaskWords; ++i) {
    std::uint64_t take = 0, win = 0;
    for (std::size_t j = std::max(i * 64, from / 8 * 8); j < std::min(i * 64 + 64, kN); j += 8) {
      __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + j));
      y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
      y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 7), t1));
      y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 15), t2));
      const __m256i r = _mm256_srli_epi32(y, 26);
      const __m256i ok = _mm256_cmpgt_epi32(below37, r);
      const __m256i one_to_13 =
          _mm256_and_si256(_mm256_cmpgt_epi32(r, zero), _mm256_cmpgt_epi32(below14, r));
      take |= std::uint64_t(_mm256_movemask_ps(_mm256_castsi256_ps(ok))) << (j % 64);
      win |= std::uint64_t(_mm256_movemask_ps(_mm256_castsi256_ps(one_to_13))) << (j % 64);
    }
    accepted[i] = take;
    won[i] = win;
  }
  clear_below(from, accepted, won);
}

TIDEWELL_TARGET("bmi2,popcnt")
std::uint32_t pack_by_pext(const std::uint64_t* accepted, const std::uint64_t* won,
                           std::uint64_t* packed) {
  for (std::size_t i = 0; i <= kMaskWords; ++i) packed[i] = 0;
  std::uint32_t at = 0;
  for (std::size_t i = 0; i < kMaskWords; ++i) {
    const std::uint64_t bits = _pext_u64(won[i], accepted[i]);
    packed[at / 64] |= bits << (at % 64);
    if (at % 64 != 0) packed[at / 64 + 1] |= bits >> (64 - at % 64);
    at += static_cast<std::uint32_t>(_mm_popcnt_u64(accepted[i]));
  }
  return at;
}

}  // namespace tidewell::planning::kernels

#endif  // TIDEWELL_X86_64
