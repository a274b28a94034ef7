// The interpreter's standard generator, MT19937, word for word as its `_random` module
// runs it: 624 state words and an index, the reference tempering, and `randint(0, 36)` drawn
// the way `random.Random.randint` draws it (6-bit draws, values above 36 rejected).
//
// A state read from `_random.Random.getstate` and written back with `setstate` leaves the
// interpreter's generator exactly where the same draws made there would have left it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tidewell::planning {

class Mt19937 {
 public:
  static constexpr std::size_t kWords = 624;

  // The state the interpreter gives for `random.seed(n)` with 0 <= n < 2**32 (its
  // init_by_array over the 32-bit words of n); for tests and benchmarks that run without
  // the interpreter.
  void seed_by_array(std::span<const std::uint32_t> key);

  // The next 32-bit output: genrand_uint32.
  std::uint32_t next() {
    if (index_ >= kWords) twist();
    std::uint32_t y = words_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
  }

  // The state as the interpreter holds it; index is 0 to 624 (624: the words are used up).
  std::array<std::uint32_t, kWords>& words() { return words_; }
  const std::array<std::uint32_t, kWords>& words() const { return words_; }
  std::size_t index() const { return index_; }
  void set_index(std::size_t index) { index_ = index; }

 private:
  void twist();

  std::array<std::uint32_t, kWords> words_{};
  std::size_t index_ = kWords;
};

// random.randint(0, 36): getrandbits(6) is the top 6 bits of one output; 37..63 are drawn
// again.
inline int randint_0_36(Mt19937& generator) {
  for (;;) {
    const std::uint32_t r = generator.next() >> 26;
    if (r < 37) return static_cast<int>(r);
  }
}

}  // namespace tidewell::planning
