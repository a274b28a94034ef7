"""The run's figures from the table's ledger: real and dummy stakes, the longest run of lost
real bets and the numbers played, checked against what the strategy's own log says; and the
run core's replay of each run against the ledger and the log."""

import io
import re
import unittest

from simsupport import BOARD, live_module, needs_live_run
from tidewell_sim import ledger, runcore, runner
from tidewell_sim.clock import SimClock
from tidewell_sim.wheel import ReplayWheel, Wheel


def figures_from_log(text):
    """(real wagered, dummy wagered, longest losing streak, spins) as the log tells them."""
    real = dummy = 0.0
    streak = longest = spins = 0
    for line in text.splitlines():
        if m := re.match(r"\[TW\] Placed REAL bet on \w+ stake=([\d.]+)", line):
            real += float(m.group(1))
        elif m := re.match(r"\[TW\] WAIT: staying dummy placed on \w+, stake=([\d.]+)",
                           line):
            dummy += float(m.group(1))
        elif line.startswith("[TW] REAL bet LOSS"):
            streak += 1
            longest = max(longest, streak)
        elif line.startswith("[TW] REAL bet WIN"):
            streak = 0
        elif m := re.match(r"\[TW\] Result spin (\d+):", line):
            spins = int(m.group(1))
    return round(real, 2), round(dummy, 2), longest, spins


def play(setting, wheel):
    clock = SimClock()
    table = setting.make_table(wheel, clock)
    log = io.StringIO()
    result = runner.live_run(live_module(), setting, table, clock, echo=log)
    return result, log.getvalue(), table


@needs_live_run
class AgainstTheLog(unittest.TestCase):
    # Settings, each played on RUNS seeded wheels. Black staying dummies with a base unit
    # of one smallest chip, on a target that can bet on black, are where a real first stake
    # and the dummy look alike on the table.
    CORNER = dict(dummy_type="black", base_unit=0.1)
    SETTINGS = [
        dict(target="black", wait_n=1, dummy_every=1, **CORNER),
        dict(target="black", wait_n=2, dummy_every=2, **CORNER),
        dict(target="black", wait_n=3, dummy_every=3, increment=0.5, **CORNER),
        dict(target="ftw_color", wait_n=1, dummy_every=1, **CORNER),
        dict(target="ftw_color", wait_n=2, dummy_every=3, **CORNER),
        dict(target="ultimate", watch=("black", "ftw_color", "red"), wait_n=2,
             dummy_every=2, **CORNER),
        dict(target="ultimate", watch=("ftw_color", "ftw_color", "black"), wait_n=1,
             dummy_every=1, **CORNER),
        dict(target="red", wait_n=2, dummy_every=1, **CORNER),
        dict(target="black", wait_n=2, dummy_every=2, dummy_type="black", base_unit=1),
        dict(target="even", wait_n=2, dummy_every=3, dummy_type="six_ds"),
        dict(target="high", wait_n=1, dummy_every=0),
        dict(target="black", wait_n=0, table="French Roulette La Partage", base_unit=0.5),
    ]
    RUNS = 25

    def test_the_ledger_and_the_core_tell_what_the_log_says(self):
        for setting in self.SETTINGS:
            st = runner.RunSettings(**setting)
            for i in range(self.RUNS):
                with self.subTest(seed=i, **setting):
                    result, log, table = play(st, Wheel(f"ledger/{i}"))
                    self.assertNotEqual(result.outcome, "unfinished")
                    logged = figures_from_log(log)
                    self.assertEqual(
                        (round(result.real_wagered, 2), round(result.dummy_wagered, 2),
                         result.longest_streak, result.spins), logged)
                    # Every settled stake is one or the other.
                    self.assertAlmostEqual(result.real_wagered + result.dummy_wagered,
                                           result.wagered, places=6)
                    # The run core's replay on the numbers the table drew is the module's
                    # run: the ledger's balance after every spin, the strategy's own
                    # figures at the end.
                    view = runcore.strategy_view(table)
                    self.assertIsNone(ledger.parting(table, view))
                    real = sum(s.stake for s in view if s.kind == "real")
                    dummy = sum(s.stake for s in view if s.kind == "staying dummy")
                    self.assertEqual((round(real, 2), round(dummy, 2), len(view)),
                                     (logged[0], logged[1], logged[3]))
                    self.assertEqual(round(view[-1].balance, 2), result.final_balance)


@needs_live_run
class OneSmallestChipOnBlack(unittest.TestCase):
    def test_a_real_first_stake_and_the_dummy_told_apart(self):
        # Black, waiting for one loss, a black staying dummy every waiting spin, base unit
        # 0.1: every dummy and every first stake is one 0.1 chip on black.
        st = runner.RunSettings(target="black", wait_n=1, dummy_every=1, dummy_type="black",
                                base_unit=0.1, goal=0.1, chips=(0.1, 1))
        numbers = [
            2, 4,  # start-up: the board is read, ending ... 30, 2, 4: black just won
            1,     # waiting: dummy on black loses; red, black's first loss ends the wait
            2,     # betting: real 0.1 on black wins; back to waiting
            3,     # waiting: dummy loses; the wait is over again
            5,     # betting: real 0.1 loses
            6,     # betting: real 0.3 wins, the balance reaches 100.10, the goal line
        ]
        result, log, table = play(st, ReplayWheel(BOARD + numbers))
        self.assertEqual(result.outcome, "Won")
        self.assertEqual((round(result.real_wagered, 2), round(result.dummy_wagered, 2),
                          result.real_bets, result.longest_streak, result.spins),
                         (0.5, 0.2, 3, 1, 5))
        self.assertEqual(figures_from_log(log), (0.5, 0.2, 1, 5))
        # The run core tells them apart the same way.
        self.assertEqual([s.kind for s in runcore.strategy_view(table)],
                         ["staying dummy", "real", "staying dummy", "real", "real"])


class StartUp(unittest.TestCase):
    def test_spins_the_start_up_lets_pass(self):
        # setting, spins before the first one played
        cases = [
            (dict(target="red", wait_n=0), 0),
            (dict(target="red", wait_n=2), 2),
            (dict(target="ftw_range", wait_n=0), 2),
            (dict(target="ultimate", wait_n=1), 2),
        ]
        for setting, spins in cases:
            with self.subTest(**setting):
                self.assertEqual(runner.RunSettings(**setting).startup_spins, spins)


if __name__ == "__main__":
    unittest.main()
