"""The exact success rate of Tidewell_Simulator's scheme (the test probe's binding of the
exact chain) against the module's own sampled rates."""

import random
import statistics
import unittest

import _tidewell_probe as probe
import support

tw = support.import_tidewell()

# Three amount sets, each with a base unit: (base_unit, initial_balance, goal, max_loss).
AMOUNT_SETS = [(0.1, 100, 10, 50), (1, 100, 50, 100), (0.2, 100, 20, 100)]


@unittest.skipUnless(hasattr(probe, "planning_exact_rate"), "built without Eigen")
class ExactRateTest(unittest.TestCase):
    def setUp(self):
        self.saved = random.getstate()

    def tearDown(self):
        random.setstate(self.saved)

    def test_inside_the_spread_of_a_thousand_sampled_rates(self):
        for seed, amounts in enumerate(AMOUNT_SETS):
            with self.subTest(amounts=amounts):
                exact, bound, states, _ = probe.planning_exact_rate(*amounts)
                self.assertLess(bound, 1e-9)
                self.assertGreater(states, 0)
                random.seed(seed)
                rates = [tw.Tidewell_Percentage(*amounts, "u", True) for _ in range(1000)]
                self.assertLessEqual(min(rates), exact)
                self.assertLessEqual(exact, max(rates))
                # The mean of a million runs: within four of its standard errors.
                p = exact / 100
                standard_error = 100 * (p * (1 - p) / 1_000_000) ** 0.5
                self.assertLess(abs(statistics.fmean(rates) - exact), 4 * standard_error)

    def test_known_rates(self):
        for amounts, rate in [((0.1, 100, 10, 50), 75.6462), ((0.5, 100, 10, 50), 76.5654),
                              ((1, 100, 0, 50), 100.0), ((1, 100, 50, 12), 0.0)]:
            with self.subTest(amounts=amounts):
                self.assertAlmostEqual(probe.planning_exact_rate(*amounts)[0], rate, places=4)

    def test_refusals_and_limits(self):
        for amounts in [(0, 100, 10, 50), (1e-300, 100, 10, 50), (1, float("inf"), 10, 50)]:
            with self.subTest(amounts=amounts):
                with self.assertRaises(ValueError):
                    probe.planning_exact_rate(*amounts)
        with self.assertRaisesRegex(ValueError, "the exact chain has more than 100 states"):
            probe.planning_exact_rate(0.1, 100, 10, 50, max_states=100)


if __name__ == "__main__":
    unittest.main()
