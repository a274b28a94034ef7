#include "analysis/chain.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "analysis/crew.h"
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

// The chain is found in two passes. The first explores every state the run can reach, on
// every thread: each takes a state still to be expanded, works out its pass (the run
// core's settle for each class of numbers: nearly all the work), and looks its next
// states up in an index shared out in shards, keeping the new ones to expand. Threads
// take work from one another, so the order states are met in is anyone's. The second pass
// numbers the states in an order of their own: the order the solver takes them in (see
// analysis/solver), "the balance if the stake on the table wins", ties broken by the
// packed state. The chain is then the same to the last bit whatever the number of threads.
//
// A walk breadth first, which would number states as it meets them, leaves threads little
// to share: a run's chain is deep (a state is thousands of passes from the start) and
// narrow (a few dozen states to expand at a time), while a walk in any order keeps many
// waiting.
class Builder {
 public:
  Builder(const RunSetting& setting, const TableModel& table, std::size_t cap, bool count_only = false)
      : setting_(setting), table_(table), cap_(cap), count_only_(count_only), classes_(classes_for(setting)) {}

  // The states alone: explored as for a build, with no rows kept and nothing numbered.
  std::size_t count(double balance) {
    Worker& first = worker(0);
    for (const auto& [state, p] : start_distribution(setting_, balance, table_.board_size)) {
      if (RunCore(setting_, state).line_reached() != End::none) continue;
      first.keys.clear();
      const std::uint64_t hash = StateIndex::pack(state, first.keys);
      bool fresh = false;
      find_or_add(first.keys.data(), first.keys.size(), hash, fresh, first);
    }
    explore();
    return found_;
  }

  Chain build(double balance, std::size_t expected) {
    // The start's states are numbered first, in the order the start names them, and the
    // endings it reaches first of all; found again by the walk, they keep these ids.
    std::vector<StartEntry> start;
    if (expected > 0)
      for (std::size_t k = 0; k < kShards; ++k) shards_[k].index.reserve(std::min(expected, cap_) / kShards + 1);
    Worker& first = worker(0);
    for (const auto& [state, p] : start_distribution(setting_, balance, table_.board_size)) {
      const RunCore core(setting_, state);
      const End end = core.line_reached();
      if (end != End::none) {
        start.push_back({0, end, state.balance, p});
        continue;
      }
      first.keys.clear();
      const std::uint64_t hash = StateIndex::pack(state, first.keys);
      bool fresh = false;
      start.push_back({find_or_add(first.keys.data(), first.keys.size(), hash, fresh, first), End::none, 0.0, p});
    }
    explore();
    Chain chain = number(start);
    check_every_state_ends(chain);
    return chain;
  }

 private:
  struct StartEntry {
    std::uint32_t found;  // a state's found id, unless the start ends the run at once
    End end;
    double balance;
    double p;
  };
  // A state found and not yet expanded: its id and its packed key in the worker's arena.
  struct Pending {
    std::uint32_t id;
    std::uint32_t at;
    std::uint32_t size;
  };
  // A state's pass as found: its next states by found id, or endings.
  struct FoundRow {
    std::uint32_t id;
    std::uint32_t first;  // into the worker's moves
    std::uint8_t moves;
    std::uint8_t spins;
    double balance, real, dummy;
  };
  struct Move {
    std::uint32_t to;      // a found id; for an ending, into the worker's end balances
    std::uint8_t count;    // of the 37 numbers
    End end;               // none: a state
  };
  // What one thread keeps.
  struct Worker {
    std::vector<Pending> pending;  // expanded last in, first out
    std::vector<std::uint8_t> arena;
    std::vector<FoundRow> rows;
    std::vector<Move> moves;
    std::vector<double> end_balances;
    std::vector<std::uint8_t> keys;
    std::vector<std::pair<RunState, std::size_t>> seen;  // this row's next states so far
    std::unordered_map<std::uint64_t, double> placed;    // the table's answers it has heard
  };
  // A share of pending states handed from one thread to another, keys and all.
  struct Handed {
    std::vector<Pending> pending;
    std::vector<std::uint8_t> arena;
  };
  // Held for a lookup only (a probe of the index): waiting spins rather than sleeps.
  class SpinLock {
   public:
    void lock() {
      while (held_.exchange(true, std::memory_order_acquire))
        while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> held_{false};
  };
  struct alignas(64) Shard {
    SpinLock mutex;
    StateIndex index;
    std::vector<std::uint32_t> id;  // found id by the shard's own
  };

  static constexpr std::size_t kShards = 256;
  // Pending states handed over at a time, and a thread keeps at least as many again.
  static constexpr std::size_t kHanded = 64;
  // A chain is explored on one thread until it has this many states: a small one (a
  // probe, a narrow setting) is done before threads would have started.
  static constexpr std::size_t kAloneUpTo = 20'000;
  // The thread that started the build looks in once this many more states are found, for
  // progress and Ctrl-C: by the count found, which the other threads add to as well.
  static constexpr std::size_t kLookEvery = 4096;

  Worker& worker(int t) {
    while (workers_.size() <= static_cast<std::size_t>(t)) workers_.push_back(std::make_unique<Worker>());
    return *workers_[static_cast<std::size_t>(t)];
  }

  // The found id of a packed state, adding it (and keeping it to expand) when new.
  std::uint32_t find_or_add(const std::uint8_t* key, std::size_t size, std::uint64_t hash, bool& fresh,
                            Worker& w) {
    Shard& shard = shards_[hash % kShards];
    std::uint32_t id;
    {
      const std::lock_guard<SpinLock> lock(shard.mutex);
      const std::uint32_t local = shard.index.intern(key, size, hash, fresh);
      if (!fresh) return shard.id[local];
      id = static_cast<std::uint32_t>(found_.fetch_add(1));
      shard.id.push_back(id);
    }
    if (id >= cap_) {
      stop_ = true;
      throw TooManyStates(cap_);
    }
    w.pending.push_back({id, static_cast<std::uint32_t>(w.arena.size()), static_cast<std::uint32_t>(size)});
    w.arena.insert(w.arena.end(), key, key + size);
    return id;
  }

  // The table is asked once per amount, whichever thread meets it first; each thread
  // keeps what it has heard.
  double placed_of(double amount, Worker& w) {
    const std::uint64_t key = std::bit_cast<std::uint64_t>(amount);
    if (const auto it = w.placed.find(key); it != w.placed.end()) return it->second;
    double placed;
    {
      const std::lock_guard<std::mutex> lock(placed_mutex_);
      const auto it = placed_.find(key);
      placed = it != placed_.end() ? it->second : table_.placed_of(amount);
      placed_.emplace(key, placed);
    }
    w.placed.emplace(key, placed);
    return placed;
  }

  void expand(std::uint32_t id, const RunState& state, Worker& w) {
    RunCore core(setting_, state);
    FoundRow row{id, static_cast<std::uint32_t>(w.moves.size()), 0, 1, state.balance, 0.0, 0.0};
    const auto to_end = [&](End end, double at, int count) {
      w.moves.push_back({static_cast<std::uint32_t>(w.end_balances.size()), static_cast<std::uint8_t>(count), end});
      w.end_balances.push_back(at);
    };
    if (core.begin_pass() == End::no_stake_fits) {
      row.spins = 0;
      to_end(End::no_stake_fits, state.balance, kWheel);
    } else {
      const Bet bet = core.choose_bet();
      if (bet.kind == Bet::Kind::real) {
        const double placed = placed_of(bet.amount, w);
        core.real_placed(placed);
        row.real = placed > 0 ? placed : 0.0;
      } else if (bet.kind == Bet::Kind::staying) {
        const double cost = bet.dummy == DummyKind::black ? placed_of(bet.amount, w) : bet.amount;
        core.dummy_placed(bet.dummy, cost);
        row.dummy = cost > 0 ? cost : 0.0;
      }
      const RunState placed = core.state();
      w.seen.clear();
      for (const WheelClass& c : classes_) {
        RunCore after(setting_, placed);
        after.settle(c.number);
        const End end = after.line_reached();
        if (end != End::none) {
          to_end(end, after.state().balance, c.count);
          continue;
        }
        // Numbers of different classes often lead to one state (a lost stake loses
        // alike on zero): it is looked up once.
        const RunState next = after.projection();
        auto it = std::find_if(w.seen.begin(), w.seen.end(), [&](const auto& e) { return e.first == next; });
        if (it != w.seen.end()) {
          w.moves[it->second].count = static_cast<std::uint8_t>(w.moves[it->second].count + c.count);
          continue;
        }
        w.seen.emplace_back(next, w.moves.size());
        w.keys.clear();
        const std::uint64_t hash = StateIndex::pack(next, w.keys);
        bool fresh = false;
        const std::uint32_t to = find_or_add(w.keys.data(), w.keys.size(), hash, fresh, w);
        w.moves.push_back({to, static_cast<std::uint8_t>(c.count), End::none});
      }
    }
    row.moves = static_cast<std::uint8_t>(w.moves.size() - row.first);
    if (count_only_) {
      w.moves.clear();
      w.end_balances.clear();
    } else {
      w.rows.push_back(row);
    }
  }

  // Hands the oldest of a thread's pending states to the others, when some wait for work.
  void share(Worker& w) {
    if (hungry_.load(std::memory_order_relaxed) == 0 || w.pending.size() < 2 * kHanded) return;
    Handed h;
    h.pending.assign(w.pending.begin(), w.pending.begin() + kHanded);
    for (Pending& p : h.pending) {
      const std::uint32_t at = static_cast<std::uint32_t>(h.arena.size());
      h.arena.insert(h.arena.end(), w.arena.begin() + p.at, w.arena.begin() + p.at + p.size);
      p.at = at;
    }
    w.pending.erase(w.pending.begin(), w.pending.begin() + kHanded);
    {
      const std::lock_guard<std::mutex> lock(pool_mutex_);
      pool_.push_back(std::move(h));
      hungry_ = idle_ - static_cast<int>(pool_.size());
    }
    pool_ready_.notify_one();
  }

  // Takes a share from the pool into an idle thread's pending states; false once every
  // state is expanded (every thread idle, nothing in the pool) or the build is stopped.
  bool take(Worker& w, int t) {
    std::unique_lock<std::mutex> lock(pool_mutex_);
    ++idle_;
    hungry_ = idle_;
    for (;;) {
      if (stop_ || (idle_ == members_ && pool_.empty())) {
        pool_ready_.notify_all();
        return false;
      }
      if (!pool_.empty()) break;
      pool_ready_.wait_for(lock, std::chrono::milliseconds(50));
      // The first thread looks in now and then even while it waits.
      if (t == 0 && pool_.empty() && !stop_ && idle_ < members_) {
        --idle_;
        lock.unlock();
        look_in();
        lock.lock();
        ++idle_;
      }
    }
    Handed h = std::move(pool_.back());
    pool_.pop_back();
    --idle_;
    hungry_ = idle_ - static_cast<int>(pool_.size());
    lock.unlock();
    w.arena = std::move(h.arena);
    w.pending = std::move(h.pending);
    return true;
  }

  void look_in() {
    // Threads that meet the cap at once each count the state they found past it.
    if (table_.now_and_then) table_.now_and_then(std::min<std::size_t>(found_, cap_));
  }

  // Expands pending states until none is left anywhere, `alone_up_to` aside: the thread
  // then returns once that many states are found.
  void explore_as(int t, std::size_t alone_up_to) {
    Worker& w = worker(t);
    std::size_t next_look = found_ + kLookEvery;
    try {
      for (;;) {
        if (stop_) return;
        if (w.pending.empty()) {
          if (alone_up_to > 0) return;
          if (!take(w, t)) return;
          continue;
        }
        const Pending p = w.pending.back();
        w.pending.pop_back();
        const RunState state = StateIndex::unpack(w.arena.data() + p.at);
        // The arena is a stack too: what lies past the last pending key is free.
        w.arena.resize(w.pending.empty() ? 0 : p.at);
        expand(p.id, state, w);
        if (t == 0 && found_ >= next_look) {
          next_look = found_ + kLookEvery;
          look_in();
        }
        if (alone_up_to > 0) {
          if (found_ >= alone_up_to) return;
        } else {
          share(w);
        }
      }
    } catch (...) {
      stop_ = true;
      pool_ready_.notify_all();
      throw;
    }
  }

  void explore() {
    look_in();
    const int threads = analysis::threads();
    members_ = 1;
    explore_as(0, threads > 1 ? kAloneUpTo : 0);
    if (threads > 1 && !worker(0).pending.empty()) {
      for (int t = 1; t < threads; ++t) worker(t);
      members_ = threads;
      crew_.emplace(threads);
      crew_->run([this](int t) { explore_as(t, 0); });
    }
    look_in();
  }

  // Runs job(part) for parts of [0, n) of a fixed size, on the crew when there is one.
  void in_parts(std::size_t n, const std::function<void(std::size_t from, std::size_t to)>& job) {
    constexpr std::size_t kPart = 8192;
    const std::size_t parts = (n + kPart - 1) / kPart;
    const auto part = [&](std::size_t p) { job(p * kPart, std::min(n, (p + 1) * kPart)); };
    if (crew_) {
      crew_->for_parts(parts, part);
    } else {
      for (std::size_t p = 0; p < parts; ++p) part(p);
    }
  }

  // The second pass: the found states numbered in the solver's order, and their rows.
  Chain number(const std::vector<StartEntry>& start) {
    const std::size_t n = found_;
    constexpr std::uint64_t kRowBits = 40;
    // Where each found state's row is (its worker, the row's place there), and its key.
    std::vector<std::uint64_t> where(n, 0);
    in_parts(workers_.size(), [&](std::size_t from, std::size_t to) {
      for (std::size_t t = from; t < to; ++t) {
        const std::vector<FoundRow>& rows = workers_[t]->rows;
        for (std::size_t r = 0; r < rows.size(); ++r) where[rows[r].id] = static_cast<std::uint64_t>(t) << kRowBits | r;
      }
    });
    const auto row_of = [&](std::uint32_t found) -> std::pair<const Worker*, const FoundRow*> {
      const Worker* w = workers_[where[found] >> kRowBits].get();
      return {w, &w->rows[where[found] & ((std::uint64_t{1} << kRowBits) - 1)]};
    };
    std::vector<std::uint64_t> key_at(n, 0);  // shard and the shard's own id
    in_parts(kShards, [&](std::size_t from, std::size_t to) {
      for (std::size_t k = from; k < to; ++k)
        for (std::size_t local = 0; local < shards_[k].id.size(); ++local)
          key_at[shards_[k].id[local]] = static_cast<std::uint64_t>(local) << 16 | k;
    });
    const auto key_of = [&](std::uint32_t found) {
      return shards_[key_at[found] & 0xffff].index.key(static_cast<std::uint32_t>(key_at[found] >> 16));
    };

    // The solver's order: a state that can only end the run last, else by the balance if
    // the stake on the table wins, betting first among equals; then by the packed state
    // (its hash, and its bytes should two hashes agree).
    struct Item {
      double balance_if_won;
      std::uint64_t hash;
      std::uint32_t found;
      std::uint32_t rank;  // 2: ends only; 1: waiting (no stake)
    };
    std::vector<Item> items(n);
    in_parts(n, [&](std::size_t from, std::size_t to) {
      for (std::size_t f = from; f < to; ++f) {
        const auto [w, row] = row_of(static_cast<std::uint32_t>(f));
        bool ends_only = true;
        for (std::uint32_t k = row->first; k < row->first + row->moves && ends_only; ++k)
          ends_only = w->moves[k].end != End::none;
        const auto key = key_of(static_cast<std::uint32_t>(f));
        items[f] = {row->balance + row->real, StateIndex::hash(key.data(), key.size()),
                    static_cast<std::uint32_t>(f), (ends_only ? 2u : 0u) | (row->real > 0 ? 0u : 1u)};
      }
    });
    sort_in_parts(crew_ ? &*crew_ : nullptr, items, [&](const Item& a, const Item& b) {
      if ((a.rank >> 1) != (b.rank >> 1)) return a.rank < b.rank;
      if (a.balance_if_won != b.balance_if_won) return a.balance_if_won < b.balance_if_won;
      if (a.rank != b.rank) return a.rank < b.rank;
      if (a.hash != b.hash) return a.hash < b.hash;
      const auto x = key_of(a.found), y = key_of(b.found);
      return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
    });
    std::vector<std::uint32_t> order(n), id_of(n);
    in_parts(n, [&](std::size_t from, std::size_t to) {
      for (std::size_t s = from; s < to; ++s) {
        order[s] = items[s].found;
        id_of[items[s].found] = static_cast<std::uint32_t>(s);
      }
    });
    std::vector<Item>().swap(items);
    std::vector<std::uint64_t>().swap(key_at);
    shards_.reset();

    // The endings in order of their line and balance.
    std::vector<std::pair<int, std::uint64_t>> ends;
    const auto end_key = [](End end, double balance) {
      return std::make_pair(static_cast<int>(end), std::bit_cast<std::uint64_t>(balance == 0.0 ? 0.0 : balance));
    };
    for (const StartEntry& e : start)
      if (e.end != End::none) ends.push_back(end_key(e.end, e.balance));
    for (const auto& w : workers_)
      for (const Move& m : w->moves)
        if (m.end != End::none) ends.push_back(end_key(m.end, w->end_balances[m.to]));
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    const auto ending_id = [&](End end, double balance) {
      const auto at = std::lower_bound(ends.begin(), ends.end(), end_key(end, balance));
      return static_cast<std::int32_t>(-1 - (at - ends.begin()));
    };

    Chain chain;
    for (const auto& [end, bits] : ends) chain.endings.push_back({static_cast<End>(end), std::bit_cast<double>(bits)});
    for (const StartEntry& e : start)
      chain.start.emplace_back(e.end != End::none ? ending_id(e.end, e.balance) : static_cast<std::int32_t>(id_of[e.found]), e.p);
    // A fixed order, whatever the hash map's.
    std::sort(chain.start.begin(), chain.start.end());

    // A row's moves with those to one target merged, in the order of the first.
    const auto merged = [&](const Worker& w, const FoundRow& row, std::vector<std::pair<std::int32_t, int>>& out) {
      out.clear();
      for (std::uint32_t k = row.first; k < row.first + row.moves; ++k) {
        const Move& m = w.moves[k];
        const std::int32_t to = m.end == End::none ? static_cast<std::int32_t>(id_of[m.to]) : ending_id(m.end, w.end_balances[m.to]);
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == to; });
        if (it != out.end()) it->second += m.count;
        else out.emplace_back(to, m.count);
      }
    };
    chain.balance.resize(n);
    chain.spins.resize(n);
    chain.real_wagered.resize(n);
    chain.dummy_wagered.resize(n);
    chain.row_start.assign(n + 1, 0);
    in_parts(n, [&](std::size_t from, std::size_t to) {
      std::vector<std::pair<std::int32_t, int>> row;
      for (std::size_t s = from; s < to; ++s) {
        const auto [w, found] = row_of(order[s]);
        merged(*w, *found, row);
        chain.row_start[s + 1] = static_cast<std::uint32_t>(row.size());
        chain.balance[s] = found->balance;
        chain.spins[s] = found->spins;
        chain.real_wagered[s] = found->real;
        chain.dummy_wagered[s] = found->dummy;
      }
    });
    for (std::size_t s = 0; s < n; ++s) chain.row_start[s + 1] += chain.row_start[s];
    chain.target.resize(chain.row_start[n]);
    chain.weight.resize(chain.row_start[n]);
    in_parts(n, [&](std::size_t from, std::size_t to) {
      std::vector<std::pair<std::int32_t, int>> row;
      for (std::size_t s = from; s < to; ++s) {
        const auto [w, found] = row_of(order[s]);
        merged(*w, *found, row);
        std::uint32_t k = chain.row_start[s];
        for (const auto& [target, count] : row) {
          chain.target[k] = target;
          chain.weight[k++] = static_cast<std::uint8_t>(count);
        }
      }
    });
    return chain;
  }

  // Every state must reach an ending: else some runs never end.
  static void check_every_state_ends(const Chain& chain_) {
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
  bool count_only_;
  std::vector<WheelClass> classes_;
  std::unique_ptr<Shard[]> shards_ = std::make_unique<Shard[]>(kShards);
  // Each on a line of its own: found_ changes all the time, stop_ is read all the time.
  alignas(64) std::atomic<std::size_t> found_{0};  // states found
  alignas(64) std::atomic<bool> stop_{false};
  alignas(64) int members_ = 1;  // threads exploring
  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex pool_mutex_;
  std::condition_variable pool_ready_;
  std::vector<Handed> pool_;
  int idle_ = 0;  // threads waiting for a share (under pool_mutex_)
  // Read without the lock by a thread deciding whether to share: a stale answer only
  // delays a share.
  alignas(64) std::atomic<int> hungry_{0};
  std::mutex placed_mutex_;
  std::unordered_map<std::uint64_t, double> placed_;
  std::optional<Crew> crew_;  // started once a chain is worth exploring on every thread
};

}  // namespace

Chain build_chain(const RunSetting& setting, double balance, const TableModel& table,
                  std::size_t state_cap, std::size_t expected) {
  return Builder(setting, table, state_cap).build(balance, expected);
}

std::size_t count_states(const RunSetting& setting, double balance, const TableModel& table,
                         std::size_t state_cap) {
  return Builder(setting, table, state_cap, true).count(balance);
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
