"""The backtest's sample against the exact analysis of the same setting: the exact success
rate lies inside the 99.9% interval of 20,000 runs. Seeded, so the runs are the same on
every machine and the test cannot flake."""

import csv
import os
import re
import unittest

from simsupport import ScratchCase, has, run_program
from tidewell_sim import analysis, batch, figures
from tidewell_sim.options import parse, settings_from

RUNS = 20_000
Z999 = 3.2905267314919255  # both tails 0.1%

# name, options; each a kind of setting the analysis must get right
SETTINGS = [
    ("static target, six-line dummies", ["--target", "red", "--wait", "2", "--dummy-every",
                                         "3", "--dummy-type", "six_ds"]),
    ("follow the winner", ["--target", "ftw_color", "--wait", "2", "--dummy-every", "2"]),
    ("ultimate", ["--target", "ultimate", "--watch", "red,black,even", "--wait", "2",
                  "--dummy-every", "3"]),
    ("an increment, black dummies", ["--target", "odd", "--wait", "3", "--dummy-every", "2",
                                     "--dummy-type", "black", "--increment", "0.5"]),
    ("a French table", ["--target", "black", "--wait", "0", "--table",
                        "French Roulette La Partage", "--base-unit", "0.5", "--increment",
                        "0.5"]),
    ("keep-alive dummies only", ["--target", "high", "--wait", "1", "--dummy-every", "0"]),
]

# Under the sanitizer pass the runs only take long; they test nothing more there.
UNDER_SANITIZERS = "libasan" in os.environ.get("LD_PRELOAD", "")


@unittest.skipUnless(has("Tidewell_Strategy") and analysis.available(),
                     "the live run or the analysis is not in this build")
@unittest.skipIf(UNDER_SANITIZERS, "20,000 runs a setting are only slow under the sanitizers")
class ExactRateInsideTheSample(ScratchCase):
    def test_the_exact_rate_lies_inside_the_samples_interval(self):
        jobs = str(min(8, batch.available_cores()))
        for number, (name, argv) in enumerate(SETTINGS):
            with self.subTest(name):
                csv_path = self.path(f"runs{number}.csv")
                status, out, err = run_program("backtest", "--runs", str(RUNS), "--seed",
                                               str(7000 + number), "--jobs", jobs, "--csv",
                                               csv_path, "--out", self.path("out"), *argv)
                self.assertEqual(status, 0, out + err)
                with open(csv_path, newline="") as f:
                    won = sum(r["outcome"] == "Won" for r in csv.DictReader(f))
                exact = analysis.exact(settings_from(parse(["backtest", *argv])[1]))
                low, high = figures.wilson(won, RUNS, z=Z999)
                self.assertLessEqual(low, exact.p_goal)
                self.assertLessEqual(exact.p_goal, high)
                # The figures show it beside the sample's.
                line = re.search(r"^  success rate .*$", out, re.M).group(0)
                self.assertIn(f"{100 * exact.p_goal:.2f}%", line)


@unittest.skipUnless(analysis.available(), "the analysis is not in this build")
class LossSplitsByWhatWasWagered(unittest.TestCase):
    """A bounded run's expected loss is what its bets give the house: the real stakes' and
    the dummies' parts, each its wager times its edge, sum to the chain's own loss."""

    def test_the_two_parts_sum_to_the_loss_on_both_kinds_of_table(self):
        for table in ("European Roulette", "French Roulette La Partage"):
            for name, argv in SETTINGS:
                with self.subTest(name, table=table):
                    s = settings_from(parse(["plan", *argv, "--table", table])[1])
                    f = analysis.exact(s)
                    # The loss is a sum over the final balances, each chance within the bound.
                    tolerance = (f.error_bound + 1e-13) * (s.balance + s.goal) * 10
                    self.assertAlmostEqual(f.loss_real + f.loss_dummies, f.loss,
                                           delta=tolerance)
                    self.assertGreater(f.loss_real, 0)
                    self.assertEqual(f.loss_dummies > 0, f.dummy_wagered > 0)


if __name__ == "__main__":
    unittest.main()


@unittest.skipUnless(analysis.available(), "tidewell_analysis is not built")
class TheTablesPlanWorkedOutNatively(unittest.TestCase):
    def test_the_same_figures_as_asking_the_plan_for_every_amount(self):
        # The greedy plan the analysis works out itself, against the same plan asked of
        # the interpreter amount by amount: capped stakes near the loss line, a French
        # table's half stakes, black dummies and chips that cannot make every cent.
        from dataclasses import replace
        from tidewell_sim import runner
        base = runner.RunSettings(balance=60.0, goal=9.0, max_loss=37.35, wait_n=1)
        cases = [
            base,
            replace(base, table="French Roulette La Partage", base_unit=0.5, increment=0.7,
                    dummy_type="black", dummy_every=2),
            replace(base, chips=(0.25, 1, 5), base_unit=0.5, dummy_type="black"),
        ]
        for st in cases:
            with self.subTest(settings=st):
                plan = analysis.chip_plan(st.chips)
                self.assertTrue(hasattr(plan, "greedy_chips"))
                asked = analysis._exact.exact(analysis.setting_values(st),
                                              lambda amount: plan(amount),
                                              board_size=st.history)
                native = analysis._exact.exact(analysis.setting_values(st), plan,
                                               board_size=st.history)
                self.assertEqual(native, asked)
