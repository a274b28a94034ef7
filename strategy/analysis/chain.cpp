#include "analysis/chain.h"

#include <algorithm>
#include <bit>
#include <map>
#include <unordered_map>

#include "analysis/state_index.h"

namespace tidewell::analysis {

using engine::Bet;
using engine::DummyKind;
using engine::RunCore;
using engine::RunStateHash;
using rules::NumberClass;

const std::vector<WheelClass>& wheel_classes() {
  static const std::vector<WheelClass> classes = [] {
    std::vector<WheelClass> out;
    for (int n = 0; n <= 36; ++n) {
      const NumberClass c = NumberClass::of(n);
      auto it = std::find_if(out.begin(), out.end(), [&](const WheelClass& w) { return w.number == c; });
      if (it == out.end()) out.push_back({c, 1});
      else ++it->count;
    }
    return out;
  }();
  return classes;
}

namespace {

constexpr int kWheel = 37;
// The start-up reads at most this many numbers off the board.
constexpr int kBoardReads = 13;

using Distribution = std::unordered_map<RunState, double, RunStateHash>;

// The areas whose wins some rule of this setting looks at. Red and black always, so that
// every number on the wheel still tells itself from zero.
std::uint8_t areas_looked_at(const RunSetting& setting) {
  std::uint8_t mask = 1u << static_cast<int>(rules::Area::red) | 1u << static_cast<int>(rules::Area::black);
  const auto look_at = [&](rules::Watch w) {
    if (const auto area = rules::area_of(w)) mask |= static_cast<std::uint8_t>(1u << static_cast<int>(*area));
    if (const auto kind = rules::ftw_kind_of(w)) mask |= static_cast<std::uint8_t>(3u << (2 * static_cast<int>(*kind)));
  };
  if (setting.ultimate) {
    for (const rules::Watch w : setting.candidates) look_at(w);
  } else {
    look_at(setting.target);
  }
  return mask;
}

// A board's runs of losses matter only up to wait_n; capping them merges the boards that
// start the run alike.
RunState capped(const RunSetting& setting, RunState s) {
  const long long cap = std::max(setting.wait_n, 0LL);
  for (auto& run : s.trailing_runs) run = std::min(run, cap);
  return s;
}

bool reads_the_board(const RunSetting& setting) {
  return setting.wait_n > 0 || setting.ultimate || rules::ftw_kind_of(setting.target) ||
         setting.target == rules::Watch::other_ftw;
}

// The exact distribution of the state the run begins its loop in. Start-up reads the
// board (the numbers it shows, up to 13, the latest being the spin that closes as the
// run sits down) and then takes the number of one more spin, unless it repeats the
// latest exactly. Every number is an independent draw of the wheel.
Distribution start_distribution(const RunSetting& setting, double balance, int board_size) {
  const std::vector<WheelClass> classes = classes_for(setting);
  Distribution done;
  const RunCore blank = RunCore::before_start(setting, balance);
  const auto begin_from = [&](const RunState& folded, double p) {
    RunCore core(setting, folded);
    core.begin();
    done[core.projection()] += p;
  };
  if (!reads_the_board(setting)) {
    begin_from(blank.state(), 1.0);
    return done;
  }
  Distribution folds{{blank.state(), 1.0}};
  const int reads = std::min(std::max(board_size, 0) + 1, kBoardReads);
  for (int i = 0; i < reads; ++i) {
    Distribution next;
    for (const auto& [state, p] : folds) {
      for (const WheelClass& c : classes) {
        RunCore core(setting, state);
        core.see(c.number);
        next[capped(setting, core.state())] += p * c.count / kWheel;
      }
    }
    folds = std::move(next);
  }
  for (const auto& [state, p] : folds) {
    begin_from(state, p / kWheel);  // the same number again: not added
    for (const WheelClass& c : classes) {
      const int others = c.count - (c.number == state.last ? 1 : 0);
      if (others == 0) continue;
      RunCore core(setting, state);
      core.see(c.number);
      begin_from(capped(setting, core.state()), p * others / kWheel);
    }
  }
  return done;
}

class Builder {
 public:
  Builder(const RunSetting& setting, const TableModel& table, std::size_t cap)
      : setting_(setting), table_(table), cap_(cap), classes_(classes_for(setting)) {}

  Chain build(double balance, std::size_t expected) {
    if (expected > 0) {
      const std::size_t room = std::min(expected, cap_);
      index_.reserve(room);
      chain_.balance.reserve(room);
      chain_.spins.reserve(room);
      chain_.real_wagered.reserve(room);
      chain_.dummy_wagered.reserve(room);
      chain_.row_start.reserve(room + 1);
      chain_.target.reserve(room * classes_.size());
      chain_.weight.reserve(room * classes_.size());
    }
    for (const auto& [state, p] : start_distribution(setting_, balance, table_.board_size)) {
      const RunCore core(setting_, state);
      const End end = core.line_reached();
      chain_.start.emplace_back(end != End::none ? ending(end, state.balance) : intern(state), p);
    }
    // A fixed order, whatever the hash map's.
    std::sort(chain_.start.begin(), chain_.start.end());
    chain_.row_start.push_back(0);
    // States are expanded a batch at a time: their next states are all worked out and
    // their slots in the index fetched, then looked up in order (ids stay the order the
    // states are found in).
    // Told every few thousand states by count: a batch cut short by a small frontier
    // leaves i off the multiples of any batch size for the rest of the build.
    std::size_t next_told = 0;
    for (std::size_t i = 0; i < index_.size();) {
      if (table_.now_and_then && i >= next_told) {
        table_.now_and_then(i);
        next_told = i + 4096;
      }
      const std::size_t end = std::min(index_.size(), i + kBatch);
      batch_.clear();
      next_.clear();
      keys_.clear();
      for (std::size_t k = i; k < end; ++k) work_out(k);
      for (Row& row : batch_) write(row);
      i = end;
    }
    if (table_.now_and_then) table_.now_and_then(index_.size());
    check_every_state_ends();
    return std::move(chain_);
  }

 private:
  std::int32_t intern(const RunState& state) {
    bool fresh = false;
    const std::uint32_t id = index_.intern(state, fresh);
    if (fresh) {
      if (id >= cap_) throw TooManyStates(cap_);
      chain_.balance.push_back(state.balance);
    }
    return static_cast<std::int32_t>(id);
  }

  std::int32_t ending(End end, double balance) {
    const auto key = std::make_pair(static_cast<int>(end), std::bit_cast<std::uint64_t>(balance == 0.0 ? 0.0 : balance));
    auto [it, fresh] = endings_.try_emplace(key, static_cast<std::int32_t>(chain_.endings.size()));
    if (fresh) chain_.endings.push_back({end, balance});
    return -1 - it->second;
  }

  double placed_of(double amount) {
    auto [it, fresh] = placed_.try_emplace(std::bit_cast<std::uint64_t>(amount), 0.0);
    if (fresh) it->second = table_.placed_of(amount);
    return it->second;
  }

  // A state's pass: where each class of numbers takes it, the next states packed for
  // the index, not yet looked up.
  struct Next {
    std::int32_t to;  // an ending (< 0), or 0: a next state, looked up when written
    int count;
    std::uint32_t key, size;  // a next state's packed key in keys_
    std::uint64_t hash;
    double balance;
  };
  struct Row {
    std::uint8_t spins = 1;
    double real = 0.0, dummy = 0.0;
    std::size_t first, last;  // into next_
  };

  void work_out(std::size_t i) {
    const RunState state = index_.state(static_cast<std::uint32_t>(i));
    RunCore core(setting_, state);
    Row row;
    row.first = next_.size();
    if (core.begin_pass() == End::no_stake_fits) {
      row.spins = 0;
      next_.push_back({ending(End::no_stake_fits, state.balance), kWheel, 0, 0, 0, 0.0});
    } else {
      const Bet bet = core.choose_bet();
      if (bet.kind == Bet::Kind::real) {
        const double placed = placed_of(bet.amount);
        core.real_placed(placed);
        row.real = placed > 0 ? placed : 0.0;
      } else if (bet.kind == Bet::Kind::staying) {
        const double cost = bet.dummy == DummyKind::black ? placed_of(bet.amount) : bet.amount;
        core.dummy_placed(bet.dummy, cost);
        row.dummy = cost > 0 ? cost : 0.0;
      }
      const RunState placed = core.state();
      seen_.clear();
      for (const WheelClass& c : classes_) {
        RunCore after(setting_, placed);
        after.settle(c.number);
        const End end = after.line_reached();
        if (end != End::none) {
          next_.push_back({ending(end, after.state().balance), c.count, 0, 0, 0, 0.0});
          continue;
        }
        // Numbers of different classes often lead to one state (a lost stake loses
        // alike on zero): it is looked up once.
        const RunState next = after.projection();
        auto it = std::find_if(seen_.begin(), seen_.end(), [&](const auto& e) { return e.first == next; });
        if (it != seen_.end()) {
          next_[it->second].count += c.count;
          continue;
        }
        seen_.emplace_back(next, next_.size());
        const auto at = static_cast<std::uint32_t>(keys_.size());
        const std::uint64_t hash = index_.prepare(next, keys_);
        next_.push_back({0, c.count, at, static_cast<std::uint32_t>(keys_.size() - at), hash, next.balance});
      }
    }
    row.last = next_.size();
    batch_.push_back(row);
  }

  void write(const Row& row) {
    row_.clear();
    for (std::size_t k = row.first; k < row.last; ++k) {
      const Next& n = next_[k];
      std::int32_t to = n.to;
      if (to == 0) {
        bool fresh = false;
        const std::uint32_t id = index_.intern(keys_.data() + n.key, n.size, n.hash, fresh);
        if (fresh) {
          if (id >= cap_) throw TooManyStates(cap_);
          chain_.balance.push_back(n.balance);
        }
        to = static_cast<std::int32_t>(id);
      }
      add(to, n.count);
    }
    chain_.spins.push_back(row.spins);
    chain_.real_wagered.push_back(row.real);
    chain_.dummy_wagered.push_back(row.dummy);
    for (const auto& [to, w] : row_) {
      chain_.target.push_back(to);
      chain_.weight.push_back(static_cast<std::uint8_t>(w));
    }
    chain_.row_start.push_back(static_cast<std::uint32_t>(chain_.target.size()));
  }

  void add(std::int32_t to, int count) {
    for (auto& entry : row_)
      if (entry.first == to) {
        entry.second += count;
        return;
      }
    row_.push_back({to, count});
  }

  // Every state must reach an ending: else some runs never end.
  void check_every_state_ends() {
    const std::size_t n = chain_.size();
    // The transitions backwards, as one array: where each state is entered from.
    std::vector<std::uint32_t> from_start(n + 1, 0);
    for (const std::int32_t to : chain_.target)
      if (to >= 0) ++from_start[to + 1];
    for (std::size_t s = 0; s < n; ++s) from_start[s + 1] += from_start[s];
    std::vector<std::int32_t> from(from_start[n]);
    std::vector<std::uint32_t> filled(from_start.begin(), from_start.end() - 1);
    std::vector<std::int32_t> queue;
    std::vector<bool> ends(n, false);
    for (std::size_t s = 0; s < n; ++s) {
      for (std::uint32_t k = chain_.row_start[s]; k < chain_.row_start[s + 1]; ++k) {
        const std::int32_t to = chain_.target[k];
        if (to < 0) {
          if (!ends[s]) queue.push_back(static_cast<std::int32_t>(s));
          ends[s] = true;
        } else {
          from[filled[to]++] = static_cast<std::int32_t>(s);
        }
      }
    }
    for (std::size_t q = 0; q < queue.size(); ++q)
      for (std::uint32_t k = from_start[queue[q]]; k < from_start[queue[q] + 1]; ++k)
        if (const std::int32_t p = from[k]; !ends[p]) {
          ends[p] = true;
          queue.push_back(p);
        }
    if (queue.size() < n)
      throw RunNeverEnds("a run of this setting can reach a state from which it never ends "
                         "(" + std::to_string(n - queue.size()) + " of " + std::to_string(n) +
                         " states), such as a stake the table's chips cannot make");
  }

  const RunSetting& setting_;
  const TableModel& table_;
  std::size_t cap_;
  std::vector<WheelClass> classes_;
  Chain chain_;
  StateIndex index_;  // states are expanded in the order they were found
  std::map<std::pair<int, std::uint64_t>, std::int32_t> endings_;
  std::unordered_map<std::uint64_t, double> placed_;
  std::vector<std::pair<std::int32_t, int>> row_;
  std::vector<std::pair<RunState, std::size_t>> seen_;  // this row's next states so far
  static constexpr std::size_t kBatch = 16;
  std::vector<Row> batch_;
  std::vector<Next> next_;
  std::vector<std::uint8_t> keys_;
};

}  // namespace

Chain build_chain(const RunSetting& setting, double balance, const TableModel& table,
                  std::size_t state_cap, std::size_t expected) {
  return Builder(setting, table, state_cap).build(balance, expected);
}

std::vector<WheelClass> classes_for(const RunSetting& setting) {
  const std::uint8_t mask = areas_looked_at(setting);
  std::vector<WheelClass> out;
  for (const WheelClass& c : wheel_classes()) {
    const NumberClass seen = c.number.projected(mask);
    auto it = std::find_if(out.begin(), out.end(), [&](const WheelClass& w) { return w.number == seen; });
    if (it == out.end()) out.push_back({seen, c.count});
    else it->count += c.count;
  }
  return out;
}

}  // namespace tidewell::analysis
