"""The simulated table on its own: phases, board, chip plans, layout and ledger."""

import random
import unittest

import Spinpilot
from simsupport import (BOARD, chips_on, click, op, play_pass, seed_like_live_run, select,
                        table_with)
from tidewell_sim.clock import SimClock
from tidewell_sim.table import (MAX_AMOUNT, SettledSpin, SpinLimitReached, TableError,
                                chip_order, format_time, greedy_plan, table_name)
from tidewell_sim.wheel import SIX_LINES, ReplayExhausted, Wheel


class PhasesAndBoard(unittest.TestCase):
    def test_board_from_the_start_and_one_spin_per_pass(self):
        t = table_with([19, 0, 4])
        # The board shows the 13 numbers spun before the player sat down.
        self.assertEqual([op(t, "result_check", k) for k in (1, 13)], ["30", "5"])
        self.assertEqual(op(t, "result_check", 14), "")
        # Start-up seeding: the board after one spin, then the number of the next.
        self.assertEqual(seed_like_live_run(t), BOARD[1:] + [19, 0])
        # Each pass of the loop gives exactly the next number.
        self.assertEqual(play_pass(t), 4)
        self.assertEqual(t.spins, 3)
        self.assertEqual(t.board_at_start, BOARD)
        with self.assertRaises(ReplayExhausted):
            play_pass(t)

    def test_repeated_questions_do_not_spin_again(self):
        t = table_with([19, 4])
        for _ in range(3):
            self.assertTrue(op(t, "can_I_bet"))
        for _ in range(3):
            self.assertTrue(op(t, "bet_time_closed"))
        self.assertEqual(t.spins, 1)
        # The number shows on the board only once the next betting window opens.
        self.assertEqual(op(t, "result_check", 1), "30")
        op(t, "can_I_bet")
        self.assertEqual(op(t, "result_check", 1), "19")

    def test_a_spin_takes_its_time_on_the_run_clock(self):
        clock = SimClock(1000)
        t = table_with([1, 2], clock=clock, betting_seconds=20, wheel_seconds=10)
        play_pass(t)
        self.assertEqual(clock.time(), 1030)
        clock.sleep(25)  # the strategy's own pauses use up the betting window
        play_pass(t)
        self.assertEqual(clock.time(), 1065)

    def test_light_mode_for_the_first_checks(self):
        t = table_with([], light_checks=2)
        self.assertEqual([op(t, "is_light") for _ in range(4)], [True, True, False, False])

    def test_spin_limit_stops_the_run(self):
        t = table_with([1, 2, 3], max_spins=2)
        play_pass(t)
        play_pass(t)
        with self.assertRaises(SpinLimitReached):
            play_pass(t)

    def test_refused_operations(self):
        t = table_with([1])
        cases = [
            ("unknown chip", lambda: select(t, 2)),
            ("other currency", lambda: select(t, 1, "EUR")),
            ("no six-line 12", lambda: (select(t, 1), click(t, 12))),
            ("other table", lambda: t.can_I_bet("Simulated Casino", "Lightning")),
            ("other casino", lambda: t.click_on_red("Elsewhere", t.name)),
            ("k is no integer", lambda: op(t, "result_check", "1")),
            ("no table open", lambda: Spinpilot.can_I_bet(t.casino, t.name)),
        ]
        for name, refused in cases:
            with self.subTest(name), self.assertRaises(TableError):
                refused()
        fresh = table_with([1])
        with self.assertRaises(TableError):  # no chip selected yet
            click(fresh, "red")
        op(fresh, "bet_time_closed")
        select(fresh, 1)
        with self.assertRaises(TableError):  # the wheel is turning
            click(fresh, "red")

    def test_spinpilot_acts_on_the_open_table(self):
        t = Spinpilot.open_table(table_with([7]))
        self.addCleanup(Spinpilot.close_table)
        Spinpilot.click_at_base_unit(t.casino, t.name, "USD", 5, 100.0, 100.0, "v")
        Spinpilot.click_on_black(t.casino, t.name)
        self.assertEqual(t.on_layout, 5.0)
        Spinpilot.close_table()
        with self.assertRaises(TableError):
            Spinpilot.click_on_black(t.casino, t.name)


class Settlement(unittest.TestCase):
    # table, what goes down, winning number, ledger change after the spin
    CASES = [
        ("European Roulette", ("red", 5), 1, +5.0),
        ("European Roulette", ("red", 5), 2, -5.0),
        ("European Roulette", ("red", 5), 0, -5.0),
        ("French Roulette La Partage", ("red", 5), 0, -2.5),
        ("French Roulette Gold", ("black", 0.1), 0, -0.05),
        ("French Roulette Gold", ("even", 1), 2, +1.0),
        ("French Roulette La Partage", ("odd", 1), 2, -1.0),
        ("European Roulette", ("low", 1), 18, +1.0),
        ("European Roulette", ("high", 1), 18, -1.0),
        ("European Roulette", ("high", 1), 36, +1.0),
        ("European Roulette", (1, 1), 6, +5.0),    # six-line 1: 1 to 6, pays 5 to 1
        ("European Roulette", (1, 1), 7, -1.0),
        ("European Roulette", (11, 1), 31, +5.0),
        ("French Roulette Gold", (1, 1), 0, -1.0),  # zero takes six-lines, French or not
    ]

    def test_each_bet_settles_at_its_odds(self):
        for name, (area, chip), n, change in self.CASES:
            with self.subTest(table=name, area=area, number=n):
                t = table_with([n], name=name)
                play_pass(t, chips_on(area, chip))
                self.assertAlmostEqual(t.balance - 100.0, change, places=9)
                self.assertEqual(t.on_layout, 0)

    def test_each_spin_keeps_its_stakes_by_kind(self):
        def layout(t):
            select(t, 1)
            for area in ("red", 3, "even", 4, "even"):
                click(t, area)

        cases = [
            # what goes down, what stayed: (even-chance area, even-chance, six-line mills)
            (None, (None, 0, 0)),
            (chips_on("black", 0.5, 2), ("black", 1000, 0)),
            (chips_on(7, 0.1), (None, 0, 100)),
            (layout, ("even", 3000, 2000)),  # the last even-chance area, as the ledger reads
        ]
        t = table_with([n for n in range(len(cases))])
        for place, stayed in cases:
            play_pass(t, place)
        self.assertEqual(t.stayed, [stayed for _, stayed in cases])
        self.assertEqual(len(t.stayed), len(t.spun))
        # Its state stays in its slots: none of it went to a dict of its own.
        self.assertEqual(vars(t), {})

    def test_half_back_is_paid_in_whole_cents_rounded_down(self):
        for chip, count, change in [(0.25, 1, -0.13), (0.25, 3, -0.38), (0.05, 1, -0.03)]:
            with self.subTest(stake=chip * count):
                t = table_with([0], name="French Roulette Gold", chips=(0.05, 0.25, 1))
                play_pass(t, chips_on("black", chip, count))
                self.assertAlmostEqual(t.balance - 100.0, change, places=9)

    def test_each_six_line_pays_on_its_six_numbers_only(self):
        # The rule the settlement pays by: six-line k holds the rows k and k + 1.
        self.assertEqual(sorted(SIX_LINES), list(range(1, 12)))
        for k in (1, 4, 11):
            self.assertEqual(sorted(SIX_LINES[k]), list(range(3 * k - 2, 3 * k + 4)))
            for n in range(37):
                with self.subTest(six_line=k, number=n):
                    t = table_with([n])
                    play_pass(t, chips_on(k, 1))
                    self.assertEqual(t.balance, 105.0 if n in SIX_LINES[k] else 99.0)

    def test_six_line_dummy_gives_its_stake_back_on_every_number_but_zero(self):
        for n in range(37):
            with self.subTest(number=n):
                t = table_with([n])

                def six_dummy(t):
                    select(t, 0.1)
                    for k in (1, 3, 5, 7, 9, 11):
                        click(t, k)

                play_pass(t, six_dummy)
                self.assertAlmostEqual(t.balance, 99.4 if n == 0 else 100.0, places=9)

    def test_chips_leave_the_ledger_when_placed(self):
        t = table_with([1])
        select(t, 5)
        click(t, "red")
        click(t, "red")
        self.assertEqual((t.balance, t.on_layout), (90.0, 10.0))

    def test_double_and_undo_act_on_the_whole_layout(self):
        t = table_with([7])
        select(t, 1)
        click(t, "red")
        click(t, 3)
        double = lambda: op(t, "click_at_double", 100.0, "v")
        undo = lambda: op(t, "click_at_undo", 0, 0)
        double()                        # both bets doubled: 2 on red, 2 on six-line 3
        self.assertEqual((t.balance, t.on_layout), (96.0, 4.0))
        click(t, "red")                 # a third chip on red: 3 there
        double()                        # 6 on red, 4 on six-line 3
        self.assertEqual((t.balance, t.on_layout), (90.0, 10.0))
        undo()                          # takes back the last doubling
        undo()                          # then the third chip
        self.assertEqual((t.balance, t.on_layout), (96.0, 4.0))
        undo()                          # then the first doubling
        self.assertEqual((t.balance, t.on_layout), (98.0, 2.0))
        undo()                          # then the last chip
        self.assertEqual((t.balance, t.on_layout), (99.0, 1.0))
        undo()
        undo()                          # nothing left: no effect
        self.assertEqual((t.balance, t.on_layout, t.taken_back_mills), (100.0, 0, 10_000))
        op(t, "bet_time_closed")
        self.assertEqual((t.balance, t.wagered_mills), (100.0, 0))
        self.assertEqual(t.settled[-1].stakes, {})

    def test_the_ledger_keeps_each_spin_by_area(self):
        t = table_with([2, 7, 0])
        keep_alive = lambda t: (chips_on("black", 0.1)(t), op(t, "click_at_undo", 0, 0))
        play_pass(t, keep_alive)
        play_pass(t, lambda t: (chips_on("red", 5, 2)(t), chips_on(3, 1)(t)))
        play_pass(t)
        # number, what stayed, what was taken back, the ledger after the spin (7 is red
        # and on six-line 3: 10 and 5 won)
        self.assertEqual(t.settled, [SettledSpin(2, {}, 100, 100_000),
                                     SettledSpin(7, {"red": 10_000, 3: 1000}, 0, 115_000),
                                     SettledSpin(0, {}, 0, 115_000)])
        # Taken back, nothing was wagered.
        self.assertEqual((t.wagered_mills, t.taken_back_mills), (11_000, 100))

    def test_drawdown_and_lowest_balance(self):
        t = table_with([1, 2, 2, 1], balance=10)
        for _ in range(4):
            play_pass(t, chips_on("red", 5))
        # 10 -> 15 (peak) -> 10 -> 5 -> 10; the lowest point was with 5 on the layout.
        self.assertEqual(t.max_drawdown_mills, 10_000)
        self.assertEqual(t.lowest_mills, 0)
        self.assertAlmostEqual(t.expected_loss_mills, 20_000 / 37)


class ChipPlans(unittest.TestCase):
    CHIPS = (0.1, 0.5, 1, 5, 25)

    def test_greedy_largest_chip_first(self):
        # amount, plan
        cases = [
            (1, {1: 1}),
            (37, {25: 1, 5: 2, 1: 2}),
            (2.5, {1: 2, 0.5: 1}),
            (0.1 * 3, {0.1: 3}),          # 0.30000000000000004 is still three chips
            (11.5, {5: 2, 1: 1, 0.5: 1}),
            (0.05, {}),                   # below the smallest chip: nothing to place
            (0.55, {0.5: 1}),             # what chips cannot make is left out
        ]
        t = table_with([], chips=self.CHIPS)
        for amount, plan in cases:
            with self.subTest(amount=amount):
                got = op(t, "find_best_combination", "USD", amount, "v")
                self.assertEqual(got, plan)
                self.assertEqual(list(got), sorted(got, reverse=True))
                got.clear()  # the caller's own plan: the table's next one is whole
                self.assertEqual(op(t, "find_best_combination", "USD", amount, "v"), plan)

    def test_double_plan_only_when_it_saves_clicks_on_an_empty_layout(self):
        t = table_with([3], chips=(1, 5))
        # amount, plan
        cases = [(1, "Old way"), (8, "Old way"), (20, ([5], [2])), (40, ([5], [3])),
                 (7, "Old way")]
        for amount, plan in cases:
            with self.subTest(amount=amount):
                self.assertEqual(op(t, "optimize_bet_placement", "USD", 1, amount, "v"), plan)
        self.assertEqual(op(t, "optimize_bet_placement", "USD", 2, 20, "v"), "Old way")
        # Following the plan puts exactly the amount on the six-line.
        select(t, 5)
        click(t, 1)
        op(t, "click_at_double", 100.0, "v")
        op(t, "click_at_double", 100.0, "v")
        self.assertEqual(t.on_layout, 20.0)
        # With chips already down, doubling would double them too.
        self.assertEqual(op(t, "optimize_bet_placement", "USD", 1, 20, "v"), "Old way")

    def test_one_greedy_plan_for_the_table_and_the_planner(self):
        t = table_with([], chips=(1, 5, 25))
        for amount in (1, 7, 31, 63.5):
            with self.subTest(amount=amount):
                self.assertEqual(op(t, "find_best_combination", "USD", amount, "v"),
                                 greedy_plan(chip_order((25, 1, 5)), round(amount * 1000)))

    def test_what_a_table_refuses_to_be_made_with(self):
        # settings, part of the message
        cases = [
            ({"chips": ()}, "at least one chip"),
            ({"chips": (0,)}, "not a positive whole number of cents"),
            ({"chips": (-1,)}, "not a positive whole number of cents"),
            ({"chips": (0.125,)}, "not a positive whole number of cents"),
            ({"chips": (1, 1.0)}, "listed twice"),
            ({"chips": (1, MAX_AMOUNT * 10)}, "larger than the table takes"),
            ({"balance": MAX_AMOUNT * 10}, "not one the table takes"),
            ({"balance": 0}, "not one the table takes"),
            ({"balance": 100.005}, "not one the table takes"),
            ({"history": 14}, "the board shows 0 to 13 numbers"),
            ({"name": "American Roulette"}, "the strategy is for single-zero wheels"),
        ]
        for kw, message in cases:
            with self.subTest(**kw), self.assertRaises(ValueError) as cm:
                table_with([], **kw)
            self.assertIn(message, str(cm.exception))


class KnownTables(unittest.TestCase):
    def test_single_zero_tables_by_name(self):
        # name as given, the table it names, half back on zero
        cases = [
            ("European Roulette", "European Roulette", False),
            ("  european   roulette ", "European Roulette", False),
            ("French Roulette La Partage", "French Roulette La Partage", True),
            ("FRENCH ROULETTE GOLD", "French Roulette Gold", True),
        ]
        for given, name, french in cases:
            with self.subTest(given=given):
                t = table_with([], name=given)
                self.assertEqual((t.name, t.french), (name, french))

    def test_other_names_are_refused_naming_the_known_ones(self):
        for name in ("American Roulette", "Bogus Roulette", "French Roulette", ""):
            with self.subTest(name=name), self.assertRaises(ValueError) as cm:
                table_name(name)
            self.assertIn("European Roulette, French Roulette La Partage, French Roulette "
                          "Gold", str(cm.exception))


class WheelAndTime(unittest.TestCase):
    def test_seeded_wheel_leaves_the_process_generator_alone(self):
        random.seed(42)
        state = random.getstate()
        first = _spins(Wheel(7), 200)
        self.assertEqual(random.getstate(), state)
        self.assertEqual(first, _spins(Wheel(7), 200))
        self.assertNotEqual(_spins(Wheel(7), 200), _spins(Wheel(8), 200))
        self.assertEqual(set(_spins(Wheel("x"), 3000)), set(range(37)))

    def test_format_time(self):
        cases = [(0, "0:00:00"), (59, "0:00:59"), (3600, "1:00:00"), (3725, "1:02:05"),
                 (90061, "25:01:01")]
        for seconds, text in cases:
            with self.subTest(seconds=seconds):
                self.assertEqual(format_time(seconds), text)


def _spins(wheel, n):
    return [wheel.spin() for _ in range(n)]


if __name__ == "__main__":
    unittest.main()
