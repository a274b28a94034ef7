"""The run core's replay of a run, on the very numbers a simulated wheel gave a live run of
the real module, plays that run: the same outcome, spins, final balance and amounts
wagered. The exact analysis is built on the same steps, so this ties its figures to what
the module does."""

import unittest

from simsupport import tidewell_module
from tidewell_sim import analysis, runner
from tidewell_sim.clock import SimClock
from tidewell_sim.wheel import Wheel

TW = tidewell_module()

SETTINGS = [
    dict(target="red"),
    dict(target="black", wait_n=0, dummy_type="none"),
    dict(target="even", dummy_type="black", dummy_every=1),
    dict(target="odd", wait_n=3, dummy_every=2, increment=0.5),
    dict(target="low", table="French Roulette La Partage", dummy_type="black",
         dummy_every=2),
    dict(target="high", table="French Roulette Gold", wait_n=1, increment=2),
    dict(target="ftw_color"),
    dict(target="ftw_parity", wait_n=0, dummy_type="none", increment=0.5),
    dict(target="ftw_range", wait_n=1, dummy_every=1, dummy_type="black",
         table="French Roulette Gold"),
    dict(target="ultimate", watch=("red", "black", "even")),
    dict(target="ultimate", watch=("ftw_color", "high", "ftw_color", "odd"), wait_n=3,
         dummy_every=1),
    dict(target="ultimate", watch=("low", "ftw_range", "ftw_parity"), wait_n=1,
         dummy_type="black", table="French Roulette La Partage"),
    dict(target="red", base_unit=0.5, chips=(0.5, 1, 5, 25), max_loss=20.5),
    dict(target="black", base_unit=2.5, increment=0.5, chips=(0.1, 2.5, 10), goal=30),
    dict(target="even", wait_n=0, dummy_type="none", balance=40, max_loss=40, goal=5),
]
RUNS = 200
OUTCOME = {"goal": "Won", "loss": "Lost", "no stake fits": "Lost"}


@unittest.skipIf(TW is None, "the strategy module is not built")
class ReplayPlaysTheModulesRuns(unittest.TestCase):
    def test_every_run_of_every_setting(self):
        for number, values in enumerate(SETTINGS):
            settings = runner.RunSettings(**values)
            with self.subTest(**values):
                for i in range(RUNS):
                    seed = f"identity{number}/{i}"
                    clock = SimClock()
                    table = settings.make_table(Wheel(seed), clock)
                    res = runner.live_run(TW, settings, table, clock)
                    # The numbers the wheel gave: the board, then every spin since.
                    wheel = Wheel(seed)
                    numbers = [wheel.spin() for _ in range(settings.history + table.spins)]
                    core = analysis.replay(settings, numbers)
                    where = f"run {i} (seed {seed})"
                    self.assertEqual(OUTCOME.get(core["end"]), res.outcome, where)
                    self.assertEqual(core["used"], len(numbers), where)
                    self.assertEqual(len(core["spins"]), res.spins, where)
                    self.assertEqual(core["final_balance"], res.final_balance, where)
                    self.assertAlmostEqual(core["real_wagered"] + core["dummy_wagered"],
                                           res.wagered, places=9, msg=where)
                    self.assertAlmostEqual(core["real_wagered"], res.real_wagered, places=9,
                                           msg=where)


if __name__ == "__main__":
    unittest.main()
