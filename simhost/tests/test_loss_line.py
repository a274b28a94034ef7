"""Whole runs of the real module on the simulated table never end below their loss line,
and the strategy's account agrees with the table's ledger in every one of them."""

import unittest

from simsupport import tidewell_module
from tidewell_sim import runner
from tidewell_sim.table import to_mills

TW = tidewell_module()

# Settings that reach the loss line often: a small loss room for the doubling progression.
SETTINGS = [
    dict(target="red", wait_n=0, dummy_type="none", max_loss=20),
    dict(target="black", wait_n=2, dummy_every=3, dummy_type="six_ds"),
    dict(target="ftw_color", wait_n=1, dummy_every=2, dummy_type="black", increment=0.5),
    dict(target="ultimate", watch=("red", "ftw_parity", "high"), wait_n=2, dummy_every=1,
         dummy_type="six_ds", max_loss=30),
    dict(target="even", wait_n=3, dummy_every=1, dummy_type="black",
         table="French Roulette La Partage", base_unit=0.5, chips=(0.5, 1, 5, 25)),
    dict(target="ftw_range", wait_n=0, dummy_type="none", increment=0.5, max_loss=37.3,
         table="French Roulette Gold"),
]
RUNS_EACH = 350


@unittest.skipIf(TW is None, "the strategy module is not built")
class LossLineOnTheSimulatedTable(unittest.TestCase):
    def test_no_run_ends_below_its_loss_line(self):
        ended_at_loss = 0
        for number, values in enumerate(SETTINGS):
            settings = runner.RunSettings(**values)
            with self.subTest(**values):
                results = runner.backtest(TW, settings, RUNS_EACH, seed=9000 + number)
                for i, res in enumerate(results):
                    self.assertNotEqual(res.outcome, "unfinished", res.stop_reason)
                    self.assertGreaterEqual(to_mills(res.final_balance),
                                            to_mills(settings.loss_line), f"run {i}")
                    self.assertGreaterEqual(res.lowest_ledger, settings.loss_line, f"run {i}")
                    self.assertTrue(res.agree, f"run {i}: {res.final_balance} against the "
                                               f"ledger's {res.ledger_balance}")
                ended_at_loss += sum(r.outcome == "Lost" for r in results)
        # The runs did test the line: many of them lost.
        self.assertGreater(ended_at_loss, 200)


if __name__ == "__main__":
    unittest.main()
