#include "analysis/flat_bet.h"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/exact.h"
#include "analysis/test_support.h"

namespace tidewell::analysis {
namespace {

using engine::DummyKind;
using rules::Watch;
using fixtures::default_chips;
using fixtures::setting;

ExactFigures flat_figures(const RunSetting& s, double balance) {
  return exact_figures(flat_bet(s), balance, {13, default_chips, {}});
}

TEST(FlatBet, IsTheGamblersRuinWalk) {
  // One unit on red a spin from 100 between the lines 50 and 110: a walk from 50 to 0 or
  // 60 steps up, with the textbook chance and duration.
  RunSetting s = setting(Watch::red, 2, 100, 10, 50);
  s.dummy_every = 3;
  s.dummy_type = DummyKind::six_ds;
  const ExactFigures f = flat_figures(s, 100);
  const double p = 18.0 / 37, q = 19.0 / 37, r = q / p;
  const double up = (1 - std::pow(r, 50)) / (1 - std::pow(r, 60));
  EXPECT_NEAR(f.p_goal, up, 1e-12);
  EXPECT_NEAR(f.spins, 50 / (q - p) - 60 / (q - p) * up, 1e-8);
  EXPECT_EQ(f.dummy_wagered, 0.0);
  EXPECT_NEAR(f.real_wagered, f.spins, 1e-8);  // one unit a spin
  // A follow-the-winner mode walks as a fixed area does.
  const ExactFigures ftw = flat_figures(setting(Watch::ftw_range, 2, 100, 10, 50), 100);
  EXPECT_NEAR(ftw.p_goal, f.p_goal, 1e-12);
  EXPECT_NEAR(ftw.spins, f.spins, 1e-8);
}

// The house keeps its edge of every stake, whatever the walk: 1/37, on a French table
// half that for even chances. And the walk never ends below its loss line.
TEST(FlatBet, KeepsTheHouseEdgeAndTheLossLine) {
  RunSetting french = setting(Watch::black, 0, 100, 10, 50);
  french.french_table = true;
  RunSetting capped = setting(Watch::even, 0, 100, 10, 52);  // 5 a spin; 2 left above the line
  capped.base_unit = 5.0;
  RunSetting fine = setting(Watch::low, 0, 100, 10, 50);
  fine.base_unit = 0.1;
  struct Case {
    const char* name;
    RunSetting setting;
    double edge;
  } const cases[] = {{"French table", french, 1.0 / 74}, {"capped stake", capped, 1.0 / 37},
                     {"small unit", fine, 1.0 / 37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactFigures f = flat_figures(c.setting, 100);
    EXPECT_NEAR(f.loss, f.real_wagered * c.edge, 1e-9);
    double total = 0.0;
    for (const FinalBalance& fb : f.finals) {
      total += fb.probability;
      EXPECT_GE(fb.balance, c.setting.loss_line.amount);
    }
    EXPECT_NEAR(total, 1.0, 1e-10);
  }
}

}  // namespace
}  // namespace tidewell::analysis
