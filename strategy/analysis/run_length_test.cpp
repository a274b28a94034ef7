#include "analysis/run_length.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "analysis/exact.h"
#include "analysis/test_support.h"

namespace tidewell::analysis {
namespace {

using engine::DummyKind;
using engine::Line;
using rules::Watch;
using fixtures::default_chips;
using fixtures::setting;

TEST(RunLength, ATwoStakeRunByHand) {
  // Balance 3, goal line 4, loss line 0: the first red ends the run, and so does the
  // second stake whatever it meets. Half the runs are over within 2 spins, not within 1.
  const Chain chain = build_chain(setting(Watch::red, 0, 3, 1, 3), 3, {13, default_chips, {}}, 100);
  const RunLength length = run_length(chain);
  ASSERT_EQ(length.longer.size(), 3u);
  EXPECT_DOUBLE_EQ(length.longer[0], 1.0);
  EXPECT_DOUBLE_EQ(length.longer[1], 19.0 / 37);
  EXPECT_EQ(length.longer[2], 0.0);
  EXPECT_EQ(length.quantile(0.4), 1);
  EXPECT_EQ(length.quantile(0.5), 2);
  EXPECT_EQ(length.longer_than(1), 19.0 / 37);
  EXPECT_EQ(length.longer_than(50), 0.0);
}

// The chances of running longer than t add up to the expected length, which the solve
// gives by another way: for settings of each kind.
TEST(RunLength, ItsMeanIsTheSolvedExpectedLength) {
  RunSetting classic = setting(Watch::red, 2, 100, 10, 50);
  classic.dummy_every = 3;
  classic.dummy_type = DummyKind::six_ds;
  RunSetting ftw = setting(Watch::ftw_parity, 1, 100, 10, 50);
  ftw.french_table = true;
  RunSetting ult = setting(Watch::red, 2, 100, 10, 50);
  ult.ultimate = true;
  ult.candidates = {Watch::red, Watch::ftw_color, Watch::high};
  RunSetting fine = setting(Watch::black, 0, 100, 10, 50);
  fine.base_unit = fine.increment_unit = 0.1;
  for (const RunSetting& s : {classic, ftw, ult, fine}) {
    const Chain chain = build_chain(s, 100, {13, default_chips, {}}, 1'000'000);
    const ExactFigures f = solve_chain(chain, 100);
    const RunLength length = run_length(chain, {.down_to = 1e-15});
    const double mean = std::accumulate(length.longer.begin(), length.longer.end(), 0.0);
    EXPECT_NEAR(mean, f.spins, 1e-9 * f.spins);
    const auto median = length.quantile(0.5);
    ASSERT_TRUE(median);
    EXPECT_GT(length.longer[*median - 1], 0.5);
    EXPECT_LE(length.longer[*median], 0.5);
  }
}

TEST(RunLength, TheTableStopsWhereAskedAndSaysWhatItLeftOut) {
  const Chain chain = build_chain(setting(Watch::red, 2, 100, 10, 50), 100, {13, default_chips, {}}, 100'000);
  // Long enough for a chance asked about, however little is left by then.
  const RunLength asked = run_length(chain, {.at_least = 400});
  EXPECT_EQ(asked.longer.size(), 401u);
  EXPECT_GT(asked.beyond(), 0.0);
  EXPECT_TRUE(asked.longer_than(400));
  EXPECT_FALSE(asked.longer_than(401));
  // Stopped by the work limit: the quantiles past it are unknown, not guessed.
  const RunLength cut = run_length(chain, {.work_limit = 20 * (chain.size() + chain.target.size())});
  EXPECT_EQ(cut.longer.size(), 21u);
  EXPECT_GT(cut.beyond(), 0.01);
  EXPECT_FALSE(cut.quantile(0.99));
  EXPECT_FALSE(cut.longer_than(100));
}

}  // namespace
}  // namespace tidewell::analysis
