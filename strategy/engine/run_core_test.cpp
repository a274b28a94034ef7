#include "engine/run_core.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace tidewell::engine {
namespace {

// Red numbers: 1 3 5 7 9 12 14 16 18 19 21 23 25 27 30 32 34 36; the others black.

// A setting with round defaults: red, no waiting, base unit 1, increment 1, balance 100
// between a loss line at 50 and a goal line at 110, chips from 0.5.
RunSetting setting(Watch target = Watch::red, long long wait_n = 0) {
  RunSetting s;
  s.target = target;
  s.wait_n = wait_n;
  s.base_unit = 1.0;
  s.increment_unit = 1.0;
  s.min_chip = 0.5;
  s.goal_line = Line::at(110.0);
  s.loss_line = Line::at(50.0);
  return s;
}

RunSetting ultimate(std::vector<Watch> candidates, long long wait_n) {
  RunSetting s = setting(Watch::red, wait_n);
  s.ultimate = true;
  s.candidates = std::move(candidates);
  return s;
}

// One game on a table whose chips make any amount: each spin is one pass with one number.
class Game {
 public:
  explicit Game(RunSetting s, std::vector<long long> board = {}, double balance = 100.0)
      : setting_(std::move(s)), core_(start(setting_, board, balance, &report_)) {}

  const Pass& spin(long long n) {
    pass_ = core_.play_spin(NumberClass::of(n), [](double amount) { return amount; });
    return pass_;
  }
  const RunState& state() const { return core_.state(); }
  const StartReport& start_report() const { return report_; }
  const RunCore& core() const { return core_; }

 private:
  static RunCore start(const RunSetting& s, const std::vector<long long>& board, double balance,
                       StartReport* report) {
    std::vector<NumberClass> classes;
    for (long long n : board) classes.push_back(NumberClass::of(n));
    return RunCore::start(s, balance, classes, report);
  }

  RunSetting setting_;
  StartReport report_;
  RunCore core_;
  Pass pass_;
};

// After each number: the balance, the next stake and whether the run waits.
struct After {
  double balance, stake;
  bool waiting;
};

void expect(const Game& g, const After& after) {
  EXPECT_EQ(g.state().balance, after.balance);
  EXPECT_EQ(g.state().stake, after.stake);
  EXPECT_EQ(g.state().waiting_phase, after.waiting);
}

TEST(RunCore, TheProgressionDoublesPlusTheIncrementAndAWinStartsAgain) {
  RunSetting s = setting();
  s.increment_unit = 0.5;
  Game g(s);
  EXPECT_EQ(g.start_report().start, StartCase::no_wait);
  g.spin(17);  expect(g, {99.0, 2.5, false});    // black: 1 lost on red, 2 x 1 + 0.5
  g.spin(20);  expect(g, {96.5, 5.5, false});    // black: 2.5 lost
  g.spin(0);   expect(g, {91.0, 11.5, false});   // zero, no French table: 5.5 lost whole
  const Pass& win = g.spin(3);                   // red: 11.5 pays 23, 2.5 up over four spins
  expect(g, {102.5, 1.0, false});
  ASSERT_TRUE(win.report.real);
  EXPECT_TRUE(win.report.real->won);
  EXPECT_EQ(win.report.real->returned, 23.0);
  EXPECT_EQ(win.report.after_win, SpinReport::AfterWin::keep_betting);
}

TEST(RunCore, AFrenchTableGivesHalfTheStakeBackOnZero) {
  RunSetting s = setting();
  s.base_unit = 10.0;
  s.french_table = true;
  s.loss_line = Line::at(0.0);
  Game g(s);
  g.spin(17);  expect(g, {90.0, 21.0, false});   // black: 10 lost
  const Pass& zero = g.spin(0);                  // zero: 21 placed, 10.5 back; still a loss
  expect(g, {79.5, 43.0, false});
  EXPECT_TRUE(zero.report.real->half_back);
  EXPECT_EQ(zero.report.real->returned, 10.5);

  s.french_table = false;
  Game plain(s, {}, 90.0);
  plain.spin(0);  expect(plain, {80.0, 21.0, false});  // elsewhere zero takes it all
}

TEST(RunCore, FollowTheWinnerWaitsThroughAZeroAndFollowsTheLatestNonZero) {
  // The board ends 1 (red), 0: the red bet after 1 lost on zero, one loss of two.
  Game g(setting(Watch::ftw_color, 2), {1, 0});
  EXPECT_EQ(g.start_report().start, StartCase::classic_waiting);
  EXPECT_EQ(g.start_report().seed_count, 1);
  const Pass& after_zero = g.spin(2);            // black after the zero: no area, a loss
  EXPECT_EQ(after_zero.report.classic_wait->after, 2);
  EXPECT_TRUE(after_zero.report.classic_wait->done);
  expect(g, {100.0, 1.0, false});
  g.spin(0);                                     // zero: the black bet (after 2) loses
  EXPECT_EQ(g.state().balance, 99.0);
  const Pass& black = g.spin(4);                 // black again: the bet still follows 2
  EXPECT_EQ(black.bet.area, Area::black);
  expect(g, {102.0, 1.0, true});                 // won 3: back to waiting, where 4 after
  EXPECT_EQ(black.report.after_win, SpinReport::AfterWin::classic_waiting);  // the zero
  EXPECT_EQ(black.report.classic_wait->after, 1);  // is the wait's first loss
}

TEST(RunCore, TwoCandidatesReadyOnOneNumberPlayTheFirstListed) {
  Game g(ultimate({Watch::red, Watch::ftw_parity}, 2));
  EXPECT_EQ(g.start_report().start, StartCase::ultimate_waiting);
  const Pass& first = g.spin(4);                 // black, even: red 1; parity's first number 1
  EXPECT_FALSE(first.report.ultimate_wait->done);
  const Pass& both = g.spin(11);                 // black, odd after even: both reach 2
  const auto& after = both.report.ultimate_wait->after;
  EXPECT_EQ(after[static_cast<int>(Watch::red)], 2);
  EXPECT_EQ(after[static_cast<int>(Watch::ftw_parity)], 2);
  EXPECT_TRUE(both.report.ultimate_wait->done);
  EXPECT_EQ(g.state().ultimate_selected, 0);     // red, first in the list
  const Pass& bet = g.spin(12);                  // red wins; red's run recounts to 0 while
  EXPECT_EQ(bet.bet.area, Area::red);            // parity's goes on: even after odd lost
  EXPECT_EQ(bet.report.after_win, SpinReport::AfterWin::ultimate_rearmed);
  EXPECT_EQ(g.state().ultimate_selected, 1);
  EXPECT_FALSE(bet.report.ultimate_wait);        // no waiting update after a re-arm
}

TEST(RunCore, NoWaitPlaysTheFirstCandidateAtOnce) {
  Game g(ultimate({Watch::even, Watch::red}, 0));
  EXPECT_EQ(g.state().ultimate_selected, 0);
  EXPECT_EQ(g.spin(2).bet.area, Area::even);     // even wins 1
  EXPECT_EQ(g.state().balance, 101.0);
}

TEST(RunCore, DummiesWhileWaiting) {
  // Red wins keep a red wait at 0, so the run waits throughout.
  RunSetting s = setting(Watch::red, 10);
  s.dummy_every = 3;
  s.dummy_type = DummyKind::six_ds;
  Game six(s);
  EXPECT_EQ(six.spin(1).bet.keep_alive, Bet::KeepAlive::counting);  // counter 1
  EXPECT_EQ(six.state().dummy_wait_counter, 1);
  six.spin(3);                                                       // counter 2
  const Pass& staying = six.spin(0);             // third: one chip on each six-line, 3.0;
  EXPECT_EQ(staying.bet.kind, Bet::Kind::staying);  // zero is on none of them
  EXPECT_EQ(staying.report.dummy->payout, 0.0);
  expect(six, {97.0, 1.0, true});
  EXPECT_EQ(six.state().dummy_wait_counter, 0);
  six.spin(5);  six.spin(7);
  const Pass& line = six.spin(36);               // 36 wins its six-line: all 3.0 back
  EXPECT_EQ(line.report.dummy->payout, 3.0);
  EXPECT_EQ(six.state().balance, 97.0);

  s.dummy_every = 2;
  s.dummy_type = DummyKind::black;
  s.french_table = true;
  Game black(s);
  black.spin(1);
  const Pass& on_zero = black.spin(0);           // the 0.5 on black gets half back on zero
  EXPECT_EQ(on_zero.report.dummy->payout, 0.25);
  EXPECT_EQ(black.state().balance, 99.75);
  black.spin(3);
  EXPECT_EQ(black.spin(13).report.dummy->payout, 1.0);  // black pays 1 to 1
  EXPECT_EQ(black.state().balance, 100.25);

  s.dummy_type.reset();
  Game none(s);
  for (long long n : {1, 3, 5}) EXPECT_EQ(none.spin(n).bet.kind, Bet::Kind::keep_alive);
  EXPECT_EQ(none.state().dummy_wait_counter, 3);  // no staying dummy: never reset

  s.dummy_every = 0;
  Game every(s);
  EXPECT_EQ(every.spin(1).bet.keep_alive, Bet::KeepAlive::every_spin);
  EXPECT_EQ(every.state().dummy_wait_counter, 0);
}

TEST(RunCore, TheLinesEndTheRun) {
  RunSetting s = setting();
  s.goal_line = Line::at(101.0);
  Game g(s);
  EXPECT_EQ(g.spin(1).end, End::goal);           // red: 1 won, at the goal line
  EXPECT_FALSE(g.spin(1).spun);                  // a finished run spins no more

  Game at_line(setting(), {}, 50.0);             // starting on the loss line
  EXPECT_EQ(at_line.core().line_reached(), End::loss);
}

TEST(RunCore, AStakeIsCutToTheRoomAboveTheLossLine) {
  Game g(setting());
  g.spin(2);  g.spin(4);  g.spin(6);  g.spin(8);  // 1, 3, 7, 15 lost: 74 left, stake 31
  expect(g, {74.0, 31.0, false});
  const Pass& cut = g.spin(10);                  // room 24: 24 placed and lost
  EXPECT_TRUE(cut.bet.capped);
  EXPECT_EQ(cut.bet.amount, 24.0);
  EXPECT_EQ(cut.bet.room, 24.0);
  EXPECT_EQ(cut.end, End::loss);
  expect(g, {50.0, 63.0, false});                // the progression moved on as usual

  RunSetting odd = setting();
  odd.loss_line = Line::at(50.3);
  Game h(odd);
  h.spin(2);  h.spin(4);  h.spin(6);  h.spin(8);
  EXPECT_EQ(h.spin(10).bet.amount, 23.5);        // room 23.7: whole chips of 0.5 only
  EXPECT_EQ(h.state().balance, 50.5);            // less than a chip above the line
  const Pass& none_fits = h.spin(1);
  EXPECT_EQ(none_fits.end, End::no_stake_fits);
  EXPECT_FALSE(none_fits.spun);

  Game won(setting(), {}, 53.0);
  const Pass& capped_win = won.spin(2);          // 1 lost, room 2 for a stake of 3
  EXPECT_EQ(capped_win.end, End::none);
  EXPECT_EQ(won.spin(1).bet.amount, 2.0);        // the capped 2 wins 4
  expect(won, {54.0, 1.0, false});
}

TEST(RunCore, AStayingDummyThatWouldCrossTheLineIsAKeepAlive) {
  RunSetting s = setting(Watch::red, 10);
  s.dummy_every = 1;
  s.dummy_type = DummyKind::six_ds;
  Game g(s, {}, 52.0);                           // room 2: six chips of 0.5 cost 3
  const Pass& pass = g.spin(1);
  EXPECT_EQ(pass.bet.kind, Bet::Kind::keep_alive);
  EXPECT_EQ(pass.bet.keep_alive, Bet::KeepAlive::staying_does_not_fit);
  EXPECT_EQ(g.state().balance, 52.0);
  EXPECT_EQ(g.state().dummy_wait_counter, 0);

  s.dummy_type = DummyKind::black;               // one chip of 0.5 fits
  Game black(s, {}, 52.0);
  EXPECT_EQ(black.spin(1).bet.kind, Bet::Kind::staying);
}

TEST(RunCore, TheBoardSetsTheWaitingState) {
  // Columns: board, target, wait_n, how the run starts, the target's run on the board.
  struct Case {
    std::vector<long long> board;
    Watch target;
    long long wait_n;
    StartCase start;
    long long seed_count;
  };
  const Case cases[] = {
      {{5, 0, 2, 4}, Watch::red, 3, StartCase::classic_waiting, 2},  // zero skipped
      {{5, 0, 2, 4}, Watch::red, 2, StartCase::classic_ready, 2},
      {{4, -1, 2}, Watch::red, 2, StartCase::classic_waiting, 1},    // unread ends the run
      {{}, Watch::ftw_color, 1, StartCase::classic_waiting, 0},
      {{2, 4, 6}, Watch::red, 0, StartCase::no_wait, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.board));
    Game g(setting(c.target, c.wait_n), c.board);
    EXPECT_EQ(g.start_report().start, c.start);
    EXPECT_EQ(g.start_report().seed_count, c.seed_count);
    EXPECT_EQ(g.state().waiting_phase,
              c.start == StartCase::classic_waiting || c.start == StartCase::ultimate_waiting);
  }
}

// Two states with one projection must play every future alike: the same bets, money and
// lines. Random games over many settings find such pairs and play both on.
TEST(RunCoreProjection, StatesAlikeInProjectionPlayAlike) {
  std::mt19937 rng(20261224);
  const std::vector<RunSetting> settings = [] {
    std::vector<RunSetting> out;
    RunSetting a = setting(Watch::red, 2);
    a.dummy_every = 3;
    a.dummy_type = DummyKind::six_ds;
    out.push_back(a);
    RunSetting b = setting(Watch::ftw_parity, 1);
    b.dummy_every = 2;
    b.dummy_type = DummyKind::black;
    b.french_table = true;
    out.push_back(b);
    out.push_back(ultimate({Watch::red, Watch::ftw_color, Watch::high}, 2));
    out.push_back(ultimate({Watch::ftw_range, Watch::other_ftw, Watch::odd}, 3));
    RunSetting e = setting(Watch::low, 0);
    e.increment_unit = 0.5;
    out.push_back(e);
    return out;
  }();
  int pairs = 0;
  for (const RunSetting& s : settings) {
    std::unordered_map<RunState, RunState, RunStateHash> seen;  // projection -> a state
    for (int game = 0; game < 300; ++game) {
      std::vector<NumberClass> board;
      for (int i = 0; i < 3; ++i) board.push_back(NumberClass::of(rng() % 37));
      RunCore core = RunCore::start(s, 100.0, board);
      for (int spin = 0; spin < 60 && core.line_reached() == End::none; ++spin) {
        const RunState projected = core.projection();
        auto [it, fresh] = seen.try_emplace(projected, core.state());
        if (!fresh && !(it->second == core.state())) {
          ++pairs;
          RunCore a(s, it->second), b(s, core.state());
          std::mt19937 future(rng());
          for (int k = 0; k < 40; ++k) {
            const NumberClass n = NumberClass::of(future() % 37);
            const Pass pa = a.play_spin(n, [](double x) { return x; });
            const Pass pb = b.play_spin(n, [](double x) { return x; });
            ASSERT_EQ(pa.end, pb.end);
            ASSERT_EQ(pa.bet.kind, pb.bet.kind);
            ASSERT_EQ(a.state().balance, b.state().balance);
            ASSERT_EQ(a.projection(), b.projection());
            if (pa.end != End::none) break;
          }
        }
        core.play_spin(NumberClass::of(rng() % 37), [](double x) { return x; });
      }
    }
  }
  EXPECT_GT(pairs, 100);  // the test saw merged states, not only identical ones
}

TEST(RunStateHash, EqualStatesHashAlike) {
  RunState a, b;
  a.balance = 0.0;
  b.balance = -0.0;  // round(-0.001, 2) gives -0.0
  ASSERT_EQ(a, b);
  EXPECT_EQ(RunStateHash{}(a), RunStateHash{}(b));
}

}  // namespace
}  // namespace tidewell::engine
