/*
 * Gives each distinct run state an id, counting up from 0, and gives an equal state the same id
 * again. A state is packed into a byte key, hashed, and looked up in an open-addressed table; the
 * keys themselves lie end to end in id order. Equality means equality of bytes, so pack_state must
 * give equal states one key, and unpack_state must read the fields in the order they were written.
 * The table is grown before a lookup, because probing ends only at a match or an empty slot.
 */
#include "analysis/state_index.h"

#include <bit>
#include <cmath>
#include <cstring>

#if defined(_MSC_VER)
#include <xmmintrin.h>
#endif

namespace tidewell::analysis {

namespace {

using engine::RunState;

// Bits in pack_state's mask of nonzero counters: ultimate_counts take the low half, trailing_runs
// the high half. The mask has 32 bits, so kWatchKinds can be at most 16.
constexpr int kCounts = 2 * rules::kWatchKinds;

// All eight bits of the byte are taken: another flag needs a second byte, in both pack_state and
// unpack_state.
enum Flag : std::uint8_t {
  kWaiting = 1,
  kWillPlaceReal = 2,
  kPendingDummy = 4,
  kPendingSixDs = 8,
  kArea = 16,
  kExtraAmounts = 32,
  kBalanceBits = 64,  // the balance as its double's bits, not in cents
  kStakeBits = 128,
};

// -0.0 and 0.0 are one amount to the run (they compare equal), so one key.
std::uint64_t amount_bits(double x) { return std::bit_cast<std::uint64_t>(x == 0.0 ? 0.0 : x); }

// The run's amounts are whole cents, as round(x, 2) leaves them: the double nearest to
// cents / 100, which cents / 100.0 gives back exactly.
bool in_cents(double x, long long& cents) {
  // The comparison is negated so that NaN is refused too; the bound keeps x * 100 within a long
  // long.
  if (!(std::fabs(x) < 1e15)) return false;
  cents = std::llround(x * 100.0);
  // 0.1 + 0.2 rounds to 30 cents, but 30 / 100.0 is a different double, so it is refused and
  // pack_state keeps its exact bits.
  return static_cast<double>(cents) / 100.0 == x;
}

// Keys are compared byte for byte, never read on another machine: native order will do.
void put_word(std::vector<std::uint8_t>& out, std::uint64_t w) {
  const std::size_t at = out.size();
  out.resize(at + 8);
  std::memcpy(out.data() + at, &w, 8);
}
std::uint64_t get_word(const std::uint8_t*& p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  p += 8;
  return w;
}

// Counters as zigzag varints: small ones, the usual, take a byte.
void put_count(std::vector<std::uint8_t>& out, long long v) {
  // The sign moves to the lowest bit: 0, -1, 1, -2 become 0, 1, 2, 3. Seven bits go out at a time,
  // lowest first, with the top bit set on all bytes but the last: 300 becomes 600, written as 0xD8
  // 0x04.
  std::uint64_t z = (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
  while (z >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(z | 0x80));
    z >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(z));
}
long long get_count(const std::uint8_t*& p) {
  std::uint64_t z = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t b = *p++;
    z |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) break;
  }
  // ~(z & 1) + 1 is all ones for an odd z and zero for an even one, which undoes the folding: 3
  // gives 1 ^ all ones, or -2.
  return static_cast<long long>((z >> 1) ^ (~(z & 1) + 1));
}

// Appends the packed state to `out`.
void pack_state(const RunState& s, std::vector<std::uint8_t>& out) {
  std::uint8_t flags = 0;
  if (s.waiting_phase) flags |= kWaiting;
  if (s.will_place_real) flags |= kWillPlaceReal;
  if (s.pending_dummy) {
    flags |= kPendingDummy;
    if (*s.pending_dummy == engine::DummyKind::six_ds) flags |= kPendingSixDs;
  }
  if (s.area) flags |= kArea;
  // These two amounts are usable as zero when absent from the key: unpack_state then leaves
  // RunState's defaults, which must be zero for the state to come back unchanged.
  const bool extra = s.pending_dummy_stake != 0.0 || s.placed_amount != 0.0;
  if (extra) flags |= kExtraAmounts;
  long long balance_cents = 0, stake_cents = 0;
  if (!in_cents(s.balance, balance_cents)) flags |= kBalanceBits;
  if (!in_cents(s.stake, stake_cents)) flags |= kStakeBits;
  out.push_back(flags);
  out.push_back(s.last.code());
  out.push_back(s.last_non_zero.code());
  if (s.area) out.push_back(static_cast<std::uint8_t>(*s.area));
  if (flags & kBalanceBits) put_word(out, amount_bits(s.balance));
  else put_count(out, balance_cents);
  if (flags & kStakeBits) put_word(out, amount_bits(s.stake));
  else put_count(out, stake_cents);
  put_count(out, s.wait_loss_count);
  put_count(out, s.dummy_wait_counter);
  put_count(out, s.ultimate_selected);
  // The mask goes ahead of the counters, so a zero counter costs one bit and the reader knows
  // which ones follow.
  std::uint32_t present = 0;
  for (int i = 0; i < rules::kWatchKinds; ++i) {
    if (s.ultimate_counts[i] != 0) present |= 1u << i;
    if (s.trailing_runs[i] != 0) present |= 1u << (rules::kWatchKinds + i);
  }
  put_count(out, present);
  for (int i = 0; i < kCounts; ++i)
    if (present >> i & 1u)
      put_count(out, i < rules::kWatchKinds ? s.ultimate_counts[i] : s.trailing_runs[i - rules::kWatchKinds]);
  if (extra) {
    put_word(out, amount_bits(s.pending_dummy_stake));
    put_word(out, amount_bits(s.placed_amount));
  }
}

RunState unpack_state(const std::uint8_t* p) {
  RunState s;
  const std::uint8_t flags = *p++;
  s.last = std::bit_cast<rules::NumberClass>(*p++);
  s.last_non_zero = std::bit_cast<rules::NumberClass>(*p++);
  if (flags & kArea) s.area = static_cast<rules::Area>(*p++);
  s.waiting_phase = flags & kWaiting;
  s.will_place_real = flags & kWillPlaceReal;
  if (flags & kPendingDummy)
    s.pending_dummy = (flags & kPendingSixDs) ? engine::DummyKind::six_ds : engine::DummyKind::black;
  s.balance = (flags & kBalanceBits) ? std::bit_cast<double>(get_word(p))
                                     : static_cast<double>(get_count(p)) / 100.0;
  s.stake = (flags & kStakeBits) ? std::bit_cast<double>(get_word(p))
                                 : static_cast<double>(get_count(p)) / 100.0;
  s.wait_loss_count = get_count(p);
  s.dummy_wait_counter = get_count(p);
  s.ultimate_selected = static_cast<std::int16_t>(get_count(p));
  const auto present = static_cast<std::uint32_t>(get_count(p));
  for (int i = 0; i < kCounts; ++i)
    if (present >> i & 1u) {
      const long long v = get_count(p);
      if (i < rules::kWatchKinds) s.ultimate_counts[i] = v;
      else s.trailing_runs[i - rules::kWatchKinds] = v;
    }
  if (flags & kExtraAmounts) {
    s.pending_dummy_stake = std::bit_cast<double>(get_word(p));
    s.placed_amount = std::bit_cast<double>(get_word(p));
  }
  return s;
}

std::uint64_t hash_bytes(const std::uint8_t* key, std::size_t size) {
  // The size goes into the seed because the tail is padded with zeros: without it, the keys {1}
  // and {1, 0} would hash alike.
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, key + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  std::uint64_t tail = 0;
  for (int shift = 0; i < size; ++i, shift += 8) tail |= static_cast<std::uint64_t>(key[i]) << shift;
  h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 29;
  h *= 0xff51afd7ed558ccdull;
  return h ^ (h >> 32);
}

void fetch_line(const void* p) {
#if defined(_MSC_VER)
  _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
  __builtin_prefetch(p);
#endif
}

}  // namespace

std::uint32_t StateIndex::intern(const RunState& state, bool& fresh) {
  // The buffer is reused from call to call, so two threads must not be in this overload on one
  // index at once.
  scratch_.clear();
  pack_state(state, scratch_);
  return intern(scratch_.data(), scratch_.size(), hash_bytes(scratch_.data(), scratch_.size()), fresh);
}

std::uint64_t StateIndex::pack(const RunState& state, std::vector<std::uint8_t>& keys) {
  const std::size_t at = keys.size();
  pack_state(state, keys);
  return hash_bytes(keys.data() + at, keys.size() - at);
}

void StateIndex::fetch(std::uint64_t hash) const {
  // This must pick the slot where find_or_add starts probing. It is only a hint: a table grown in
  // between costs speed, not correctness.
  if (!slots_.empty()) fetch_line(&slots_[(hash >> 32) & (slots_.size() - 1)]);
}

std::uint32_t StateIndex::intern(const std::uint8_t* key, std::size_t size, std::uint64_t hash,
                                 bool& fresh) {
  // Keeps the table at most half full and gives an empty index its first slots. With 64 slots, 32
  // states fit; the next call doubles the table, even if its key is already known.
  if (2 * (offsets_.size() + 1) > slots_.size()) grow();
  return find_or_add(key, size, hash, fresh);
}

std::uint32_t StateIndex::find_or_add(const std::uint8_t* key, std::size_t size, std::uint64_t hash,
                                      bool& fresh) {
  // A slot holds the key's tag (the hash's high half, which also places it), its id,
  // and the key itself when it is short (nearly always): a probe then reads one line of
  // memory, not three.
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const bool inline_key = size <= Slot::kInline;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.id == 0) {
      const auto id = static_cast<std::uint32_t>(offsets_.size());
      offsets_.push_back(keys_.size());
      keys_.insert(keys_.end(), key, key + size);
      slot.tag = tag;
      // Ids are stored plus one, so that a zeroed slot reads as empty.
      slot.id = id + 1;
      slot.size = static_cast<std::uint8_t>(inline_key ? size : Slot::kLong);
      if (inline_key) std::memcpy(slot.key, key, size);
      fresh = true;
      return id;
    }
    if (slot.tag != tag) continue;
    const std::uint32_t id = slot.id - 1;
    if (inline_key) {
      if (slot.size == size && std::memcmp(slot.key, key, size) == 0) {
        fresh = false;
        return id;
      }
      continue;
    }
    // Equal tags do not prove equal keys. A long key is compared with the stored bytes, and only
    // against slots marked kLong.
    if (slot.size != Slot::kLong) continue;
    const std::size_t begin = offsets_[id];
    const std::size_t end = id + 1 < offsets_.size() ? offsets_[id + 1] : keys_.size();
    if (end - begin == size && std::memcmp(keys_.data() + begin, key, size) == 0) {
      fresh = false;
      return id;
    }
  }
}

void StateIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  // Small to begin with: a chain is indexed in many shards, most of a small chain's few.
  slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.id == 0) continue;
    // The tag is enough to place a slot again, so no key is read or hashed, and ids stay as they
    // are.
    std::size_t at = slot.tag & mask;
    while (slots_[at].id != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void StateIndex::reserve(std::size_t states) {
  // Doubles up to twice the states, as intern requires: 100 states need 256 slots. The 16 bytes a
  // key are only room set aside; longer keys still fit.
  std::size_t size = 64;
  while (size < 2 * states) size *= 2;
  while (slots_.size() < size) grow();
  offsets_.reserve(states);
  keys_.reserve(states * 16);
}

RunState StateIndex::unpack(const std::uint8_t* key) { return unpack_state(key); }

// The last key has no following offset and ends where keys_ ends. The span points into keys_, so
// adding a state may invalidate it.
std::span<const std::uint8_t> StateIndex::key(std::uint32_t id) const {
  const std::size_t begin = offsets_[id];
  const std::size_t end = id + 1 < offsets_.size() ? offsets_[id + 1] : keys_.size();
  return {keys_.data() + begin, end - begin};
}

std::uint64_t StateIndex::hash(const std::uint8_t* key, std::size_t size) { return hash_bytes(key, size); }

RunState StateIndex::state(std::uint32_t id) const { return unpack_state(keys_.data() + offsets_[id]); }

// Counts capacity rather than size, so room reserved but not yet used is included.
std::size_t StateIndex::bytes() const {
  return keys_.capacity() + offsets_.capacity() * sizeof(std::uint64_t) +
         slots_.capacity() * sizeof(Slot);
}

}  // namespace tidewell::analysis
