"""Whole live runs of the real module on the simulated table whose chip plans are hostile
or faulty, with the table's ledger as the judge: it never goes below the loss line, a run
that closes agrees with it (Won only where the ledger says so), and no run goes on for
ever; a run whose stakes no plan ever places stops with an error."""

import unittest

from simsupport import needs_live_run, live_module
from tidewell_sim import runner
from tidewell_sim.clock import SimClock
from tidewell_sim.table import to_mills
from tidewell_sim.wheel import Wheel

MAX_SPINS = 3000
STUCK = "placed nothing of the stake"


def always(answer):
    return lambda *args: answer


def from_the_table(table, change):
    """The table's own greedy plan, changed by `change` (plan, amount) -> answer."""
    own = table.find_best_combination
    return lambda c, t, cur, amount, v: change(own(c, t, cur, amount, v), amount)


# name, the table's find_best_combination and optimize_bet_placement (each made from the
# table, None: the table's own), the error a run stops with (None: it closes)
CASES = [
    ("one chip of 1.0 whatever the amount", lambda t: always({1.0: 1}), None, None),
    ("huge count", lambda t: always({0.1: 10**30}), None, STUCK),
    ("a thousand times the plan", lambda t: from_the_table(
        t, lambda p, a: {c: n * 1000 for c, n in p.items()}), None, STUCK),
    ("negative counts", lambda t: always({1: -1}), None, STUCK),
    ("zero counts", lambda t: from_the_table(t, lambda p, a: dict.fromkeys(p, 0)), None,
     STUCK),
    ("non-integer counts", lambda t: from_the_table(
        t, lambda p, a: {c: float(n) for c, n in p.items()}), None, STUCK),
    ("a chip the table lacks", lambda t: from_the_table(
        t, lambda p, a: {0.3: 1, **p}), None, STUCK),
    ("the chip as text", lambda t: from_the_table(
        t, lambda p, a: {str(c): n for c, n in p.items()}), None, STUCK),
    ("no mapping", lambda t: always([1.0]), None, AttributeError),
    ("a double pressed 60 times", None, lambda t: always(([0.1], [60])), None),
    ("a double pressed 10**9 times", None, lambda t: always(([0.1], [10**9])), None),
    ("presses of nothing", None, lambda t: always(([0], [10**9])), None),
    ("no presses", None, lambda t: always(([0.1], [0])), None),
    ("a chip the table lacks, doubled", None, lambda t: always(([0.05], [1])), None),
    ("presses that are no list", None, lambda t: always(([0.1], 7)), TypeError),
    ("a plan that is no pair", None, lambda t: always(7), TypeError),
]
SETTINGS = [
    dict(),  # red, waiting for 2, a six-line dummy every third waiting spin
    dict(target="ultimate", watch=("black", "ftw_parity"), wait_n=1, dummy_every=1,
         dummy_type="black"),
    dict(target="even", wait_n=2, dummy_every=2, dummy_type="none",
         table="French Roulette La Partage", max_loss=30),
]
RUNS = 4


@needs_live_run
class HostilePlans(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tw = live_module()

    def play(self, settings, seed, plan, double):
        clock = SimClock()
        table = settings.make_table(Wheel(seed), clock)
        table.max_spins = MAX_SPINS
        if plan:
            table.find_best_combination = plan(table)
        if double:
            table.optimize_bet_placement = double(table)
        try:
            result = runner.live_run(self.tw, settings, table, clock)
        except Exception as e:
            return table, None, e
        return table, result, None

    def test_the_ledger_is_the_judge(self):
        for name, plan, double, stops in CASES:
            for values in SETTINGS:
                settings = runner.RunSettings(**values)
                for run in range(1, RUNS + 1):
                    with self.subTest(name, setting=values, run=run):
                        table, result, error = self.play(settings, f"hostile/{run}", plan,
                                                         double)
                        self.assertGreaterEqual(table.lowest_mills, to_mills(settings.loss_line))
                        if error is None:
                            self.assertIsNone(stops if plan else None, "the run went on")
                            self.assertNotEqual(result.outcome, "unfinished", result.stop_reason)
                            self.assertTrue(result.agree, f"the run closed at "
                                            f"{result.final_balance}, the ledger holds "
                                            f"{result.ledger_balance}")
                            won = table.ledger_mills >= to_mills(settings.goal_line)
                            self.assertEqual(result.outcome == "Won", won)
                        elif stops == STUCK:
                            self.assertIsInstance(error, RuntimeError)
                            self.assertIn(STUCK, str(error))
                        else:
                            # A plan the module cannot read ends the run with the error
                            # reading it raises, before any of it is clicked.
                            self.assertIsNotNone(stops, f"{type(error).__name__}: {error}")
                            self.assertIsInstance(error, stops)

    def test_the_six_line_dummy_is_settled_as_the_table_took_it(self):
        # Every other six-line's plan is refused: the dummy costs what three six-lines
        # took, and pays only when the number falls on one of them.
        settings = runner.RunSettings(dummy_every=1)
        for run in range(1, 9):
            with self.subTest(run=run):
                clock = SimClock()
                table = settings.make_table(Wheel(f"uneven/{run}"), clock)
                own, asked = table.find_best_combination, []

                def every_other(c, t, cur, amount, v):
                    asked.append(amount)
                    return own(c, t, cur, amount, v) if len(asked) % 2 else {5: 1}
                table.find_best_combination = every_other
                result = runner.live_run(self.tw, settings, table, clock)
                self.assertTrue(result.agree, (result.final_balance, result.ledger_balance))
                self.assertTrue(any(len(stakes) == 3 for _, stakes, _, _ in table.spun))


if __name__ == "__main__":
    unittest.main()
