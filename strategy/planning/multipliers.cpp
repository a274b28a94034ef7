#include "planning/multipliers.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace tidewell::planning {

namespace {

// A natural number in 32-bit limbs, least significant first. F(1476) has 1024 bits, so a
// few dozen limbs and an addition are all the tables need.
class Natural {
 public:
  explicit Natural(std::uint32_t value) : limbs_{value} {}

  Natural& operator+=(const Natural& other) {
    if (limbs_.size() < other.limbs_.size()) limbs_.resize(other.limbs_.size(), 0);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      carry += limbs_[i];
      if (i < other.limbs_.size()) carry += other.limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    if (carry) limbs_.push_back(static_cast<std::uint32_t>(carry));
    return *this;
  }

  Natural times(std::uint32_t factor) const {
    Natural product(0);
    product.limbs_.clear();
    std::uint64_t carry = 0;
    for (std::uint32_t limb : limbs_) {
      carry += static_cast<std::uint64_t>(limb) * factor;
      product.limbs_.push_back(static_cast<std::uint32_t>(carry));
      carry >>= 32;
    }
    if (carry) product.limbs_.push_back(static_cast<std::uint32_t>(carry));
    return product;
  }

  // The nearest double, an exact tie going to the even mantissa; none when the rounded
  // value reaches 2**1024 (the interpreter's "int too large to convert to float").
  std::optional<double> to_double() const {
    const int length = bit_length();
    if (length <= 53) return static_cast<double>(bits(0, length));
    int shift = length - 53;
    std::uint64_t mantissa = bits(shift, 53);
    const bool half = bit(shift - 1);
    bool below = false;
    for (int i = 0; i < shift - 1 && !below; ++i) below = bit(i);
    if (half && (below || (mantissa & 1u))) {
      if (++mantissa == (std::uint64_t{1} << 53)) {
        mantissa >>= 1;
        ++shift;
      }
    }
    if (shift + 53 > 1024) return std::nullopt;
    return std::ldexp(static_cast<double>(mantissa), shift);
  }

 private:
  int bit_length() const {
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      if (limbs_[i]) {
        int top = 31;
        while (!((limbs_[i] >> top) & 1u)) --top;
        return static_cast<int>(i) * 32 + top + 1;
      }
    }
    return 0;
  }

  bool bit(int i) const {
    const std::size_t limb = static_cast<std::size_t>(i) / 32;
    return limb < limbs_.size() && ((limbs_[limb] >> (i % 32)) & 1u);
  }

  // `count` bits (at most 64) from bit `from` up.
  std::uint64_t bits(int from, int count) const {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 1) | (bit(from + i) ? 1u : 0u);
    return value;
  }

  std::vector<std::uint32_t> limbs_;
};

struct Tables {
  std::vector<double> multipliers;
  std::vector<double> payouts;

  Tables() {
    Natural before(1), current(1);  // F(k-1) and F(k), starting from k = 1
    auto add = [this](const Natural& f) {
      if (payouts.size() == multipliers.size())
        if (auto p = f.times(36).to_double()) payouts.push_back(*p);
      if (auto m = f.to_double()) {
        multipliers.push_back(*m);
        return true;
      }
      return false;
    };
    add(before);
    while (add(current)) {
      Natural next = current;
      next += before;
      before = std::move(current);
      current = std::move(next);
    }
  }
};

const Tables& tables() {
  static const Tables built;
  return built;
}

}  // namespace

const std::vector<double>& multiplier_floats() { return tables().multipliers; }

const std::vector<double>& payout_multiplier_floats() { return tables().payouts; }

}  // namespace tidewell::planning
