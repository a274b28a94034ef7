"""Stakes and dummy bets on the table: the exact host calls, pauses and amounts."""

import math
import unittest

import _tidewell_probe as probe
import support

CASINO, TABLE, CURRENCY, VERSION = "Casino X", "Roulette A", "EUR", "v7"
TABLE_ARGS = (CASINO, TABLE)
CHIP_ARGS = (CASINO, TABLE, CURRENCY)


class PlacementTest(unittest.TestCase):
    def make(self, casino=CASINO, table=TABLE, initial_balance=100, balance=100.0, chips=(),
             **answers):
        self.log = support.CallLog()
        self.host = support.RecordingHost(self.log, **answers)
        ns = {"Spinpilot": self.host, "time": support.FakeTime(self.log)}
        self.ops = probe.RunOps(ns, casino, table, CURRENCY, VERSION, initial_balance, balance,
                                list(chips))
        return self.ops

    def calls(self):
        return [(name, args, kwargs) for name, args, kwargs in self.log]


class PlaceAmountOnEcTest(PlacementTest):
    def test_chip_plan_in_mapping_order(self):
        ops = self.make(find_best_combination={5: 2, 1: 3})
        with support.captured_stdout() as out:
            placed = ops.place_amount_on_ec("odd", 13.0, 95.5, 100)
        self.assertEqual(placed, 13.0)
        select = lambda chip: ("click_at_base_unit", CHIP_ARGS + (chip, 95.5, 100, VERSION), {})
        odd = ("click_on_odd", TABLE_ARGS, {})
        pause = ("sleep", (0.05,), {})
        self.assertEqual(self.calls(), [
            ("find_best_combination", CHIP_ARGS + (13.0, VERSION), {}),
            select(5), odd, pause, odd, pause,
            select(1), odd, pause, odd, pause, odd, pause,
        ])
        self.assertEqual(out, [])

    def test_host_values_come_back_unchanged(self):
        chip_int, chip_float = 5, 5.0
        ops = self.make(find_best_combination={chip_int: 1, 0.5: 1})
        marker = object()
        ops.place_amount_on_ec("red", 5.5, 10.0, marker)
        chips = [args[3] for args, _ in self.log.of("click_at_base_unit")]
        self.assertIs(type(chips[0]), int)
        self.assertIs(self.log.of("click_at_base_unit")[0][0][5], marker)
        self.assertNotEqual(type(chips[0]), type(chip_float))

    def test_amounts_are_summed_then_rounded(self):
        ops = self.make(find_best_combination={0.1: 3})
        self.assertEqual(repr(ops.place_amount_on_ec("red", 0.3, 10.0, 10)), "0.3")

    def test_zero_count_selects_the_chip_but_clicks_nothing(self):
        ops = self.make(find_best_combination={2: 0, 1: 1})
        self.assertEqual(ops.place_amount_on_ec("low", 1.0, 10.0, 10), 1.0)
        self.assertEqual(self.log.names(), ["find_best_combination", "click_at_base_unit",
                                            "click_at_base_unit", "click_on_first_half", "sleep"])

    def test_no_amount_makes_no_host_call(self):
        for amount in (0, 0.0, -1.5):
            with self.subTest(amount=amount):
                ops = self.make()
                self.assertEqual(ops.place_amount_on_ec("red", amount, 10.0, 10), 0.0)
                self.assertEqual(self.calls(), [])

    def test_empty_plan_places_nothing(self):
        ops = self.make(find_best_combination={})
        self.assertEqual(ops.place_amount_on_ec("red", 1.0, 10.0, 10), 0.0)

    def test_a_plan_of_more_than_the_stake_is_not_clicked(self):
        # chip plan, stake, the plan's amount in the line
        cases = [
            ({1.0: 100}, 1.0, "100.0"),
            ({1.0: 10**12}, 1.0, "1000000000000.0"),  # would click for ever
            ({5: 1}, 1.0, "5.0"),
            ({0.5: 3}, 1.0, "1.5"),
            ({1: 1, 0.01: 1}, 1.0, "1.01"),  # a cent more
        ]
        for plan, stake, makes in cases:
            with self.subTest(plan=plan):
                ops = self.make(find_best_combination=plan)
                with support.captured_stdout() as out:
                    self.assertEqual(ops.place_amount_on_ec("red", stake, 10.0, 10), 0.0)
                self.assertEqual(self.log.names(), ["find_best_combination"])
                self.assertEqual(out, [f"[TW] WARNING: chip plan {plan} for stake={stake!r} "
                                       f"makes {makes}: not placed"])

    def test_a_plan_of_less_is_what_the_chips_make_of_the_stake(self):
        # Chips of 1 make 2 of a stake of 2.5; what was placed is what the run counts.
        ops = self.make(find_best_combination={1: 2, 5: 0, 2: -1})
        with support.captured_stdout() as out:
            self.assertEqual(ops.place_amount_on_ec("red", 2.5, 10.0, 10), 2.0)
        self.assertEqual(len(self.log.of("click_on_red")), 2)
        self.assertEqual(out, [])

    def test_area_names(self):
        cases = [("red", "click_on_red"), ("black", "click_on_black"), ("even", "click_on_even"),
                 ("odd", "click_on_odd"), ("low", "click_on_first_half"),
                 ("high", "click_on_second_half")]
        for target, operation in cases:
            with self.subTest(target=target):
                ops = self.make()
                ops.click_even_chance(target)
                self.assertEqual(self.calls(), [(operation, TABLE_ARGS, {})])
        for other in ("ultimate", "ftw_color", "Red", ""):
            ops = self.make()
            ops.click_even_chance(other)
            self.assertEqual(self.calls(), [])

    def test_host_error_midway_propagates_and_leaves_chips(self):
        failure = RuntimeError("table froze")
        ops = self.make(find_best_combination={5: 2, 1: 1},
                        click_on_odd=[None, failure])
        with self.assertRaises(RuntimeError) as caught:
            ops.place_amount_on_ec("odd", 11.0, 10.0, 10)
        self.assertIs(caught.exception, failure)
        self.assertNotIn("click_at_undo", self.log.names())
        self.assertEqual(self.log.names()[-1], "click_on_odd")


class KeepAliveDummyTest(PlacementTest):
    def test_plan_undo_and_line(self):
        ops = self.make(find_best_combination={0.5: 1})
        with support.captured_stdout() as out:
            self.assertIsNone(ops.keepalive_dummy_black(0.5))
        self.assertEqual(self.calls(), [
            ("find_best_combination", CHIP_ARGS + (0.5, VERSION), {}),
            ("click_at_base_unit", CHIP_ARGS + (0.5, 0, 0, VERSION), {}),
            ("click_on_black", TABLE_ARGS, {}),
            ("sleep", (0.05,), {}),
            ("click_at_undo", TABLE_ARGS, {"balance": 0, "initial_balance": 0}),
        ])
        self.assertEqual(out, ["[TW] WAIT: keep-alive dummy on black (UNDO called)"])

    def test_failing_plan_falls_back_to_one_smallest_chip(self):
        ops = self.make(find_best_combination=ValueError("no plan"))
        with support.captured_stdout():
            ops.keepalive_dummy_black(0.5)
        self.assertEqual(self.log.names(), ["find_best_combination", "click_at_base_unit",
                                            "click_on_black", "sleep", "click_at_undo"])
        self.assertEqual(self.log.of("click_at_base_unit")[0][0][3], 0.5)

    def test_a_plan_of_more_than_the_smallest_chip_gives_way_to_one_chip(self):
        ops = self.make(find_best_combination={0.5: 10**12})
        with support.captured_stdout() as out:
            ops.keepalive_dummy_black(0.5)
        self.assertEqual(self.log.names(), ["find_best_combination", "click_at_base_unit",
                                            "click_on_black", "sleep", "click_at_undo"])
        self.assertEqual(self.log.of("click_at_base_unit")[0][0][3], 0.5)
        self.assertEqual(out, [
            "[TW] WAIT: chip plan {0.5: 1000000000000} for the keep-alive dummy makes "
            "500000000000.0; one chip of 0.5 instead",
            "[TW] WAIT: keep-alive dummy on black (UNDO called)"])

    def test_failing_undo_is_reported_and_absorbed(self):
        for message in ("no undo button", "no undo \udcff"):
            with self.subTest(message=message):
                ops = self.make(find_best_combination={0.5: 1},
                                click_at_undo=RuntimeError(message))
                with support.captured_stdout() as out:
                    ops.keepalive_dummy_black(0.5)
                self.assertEqual(out, [f"[TW] WAIT: keep-alive dummy on black but UNDO failed: "
                                       f"{message}"])

    def test_other_failures_and_interrupts_propagate(self):
        cases = [
            # host answers, the error that reaches the caller
            (dict(find_best_combination={0.5: 1}, click_on_black=OSError("gone")), OSError),
            (dict(find_best_combination=KeyboardInterrupt()), KeyboardInterrupt),
            (dict(find_best_combination={0.5: 1}, click_at_undo=KeyboardInterrupt()),
             KeyboardInterrupt),
        ]
        for answers, error in cases:
            with self.subTest(answers=answers), self.assertRaises(error):
                self.make(**answers).keepalive_dummy_black(0.5)


class SixLineDummyTest(PlacementTest):
    def test_chip_and_double_plan(self):
        # Chip 1 doubled three times is 8, doubled once more 16, and chip 2 makes it 18.
        ops = self.make(optimize_bet_placement=([1, 0, 2], [3, 1, 0]), balance=42.0)
        self.assertEqual(ops.place_ds_optimized(18.0, 3), 18.0)
        select = lambda chip: ("click_at_base_unit", CHIP_ARGS + (chip, 42.0, 100, VERSION), {})
        six = ("click_on_six", TABLE_ARGS + (3,), {})
        double = ("click_at_double", TABLE_ARGS + (100, VERSION), {})
        wait, short = ("sleep", (0.2,), {}), ("sleep", (0.05,), {})
        self.assertEqual(self.calls(), [
            ("optimize_bet_placement", CHIP_ARGS + (1, 18.0, VERSION), {}),
            select(1), six, short, wait, double, wait, double, wait, double,
            wait, double,
            select(2), six, short,
        ])

    def test_stake_us_waits_longer_before_double(self):
        ops = self.make(casino="Stake_us", optimize_bet_placement=([1], [2]))
        ops.place_ds_optimized(4.0, 1)
        self.assertEqual([a[0] for a, _ in self.log.of("sleep")], [0.05, 0.5, 0.5])

    def test_old_way_places_chip_by_chip(self):
        ops = self.make(optimize_bet_placement="Old way", find_best_combination={0.5: 2})
        ops.place_ds_optimized(1.0, 11)
        self.assertEqual(self.log.names(), ["optimize_bet_placement", "find_best_combination",
                                            "click_at_base_unit", "click_on_six", "sleep",
                                            "click_on_six", "sleep"])
        self.assertEqual(self.log.of("find_best_combination")[0][0][3], 1.0)

    def test_amount_rounding_to_nothing_makes_no_call(self):
        for amount in (0, 0.004, -1):
            with self.subTest(amount=amount):
                ops = self.make()
                ops.place_ds_optimized(amount, 3)
                self.assertEqual(self.calls(), [])

    def test_malformed_plan_propagates_before_any_click(self):
        for plan, error in (([1, 2, 3], ValueError), (7, TypeError), (None, TypeError),
                            (([1, 1], [0]), IndexError), (([1], 5), TypeError)):
            with self.subTest(plan=plan):
                ops = self.make(optimize_bet_placement=lambda *args: plan)
                with self.assertRaises(error):
                    ops.place_ds_optimized(2.0, 1)
                self.assertEqual(self.log.names(), ["optimize_bet_placement"])

    def test_six_line_dummy_covers_the_six_lines(self):
        ops = self.make(optimize_bet_placement="Old way", find_best_combination={0.5: 1})
        self.assertEqual(ops.place_wait_dummy_and_cost("six_ds", 0.5, 100.0, 100),
                         (3.0, [0.5] * 6))
        self.assertEqual([args[2] for args, _ in self.log.of("click_on_six")], [1, 3, 5, 7, 9, 11])
        self.assertEqual([args[4] for args, _ in self.log.of("optimize_bet_placement")], [0.5] * 6)

    def test_six_line_cost_is_what_the_six_lines_took(self):
        # The second six-line's plan is refused, the fourth's places nothing.
        plans = iter([{0.1: 1}, {1.0: 1}, {0.1: 1}, {}, {0.1: 1}, {0.1: 1}])
        ops = self.make(optimize_bet_placement="Old way",
                        find_best_combination=lambda *args: next(plans))
        with support.captured_stdout() as out:
            cost, lines = ops.place_wait_dummy_and_cost("six_ds", 0.1, 100.0, 100)
        self.assertEqual((cost, lines), (0.4, [0.1, 0.0, 0.1, 0.0, 0.1, 0.1]))
        self.assertEqual([args[2] for args, _ in self.log.of("click_on_six")], [1, 5, 9, 11])
        self.assertEqual(out, ["[TW] WAIT: chip plan {1.0: 1} for six-line 3 stake=0.1 makes "
                               "1.0: not placed"])

    def test_a_double_on_a_layout_that_holds_bets_is_refused(self):
        # A press doubles every bet on the layout, not just this six-line's chip.
        ops = self.make(optimize_bet_placement=([0.5], [1]))
        self.assertEqual(ops.place_ds_optimized(1.0, 1), 1.0)
        self.assertEqual(ops.on_layout, 1.0)
        with support.captured_stdout() as out:
            self.assertEqual(ops.place_ds_optimized(1.0, 3), 0.0)
        self.assertEqual(out, ["[TW] WAIT: placement plan ([0.5], [1]) for six-line 3 "
                               "stake=1.0: a double would double the bets already on the "
                               "layout: not placed"])
        self.assertEqual(len(self.log.of("click_at_double")), 1)

    def test_black_dummy_is_a_stake_on_black(self):
        ops = self.make(find_best_combination={0.5: 1})
        self.assertEqual(ops.place_wait_dummy_and_cost("black", 0.5, 99.0, 100), 0.5)
        self.assertEqual(self.log.names(), ["find_best_combination", "click_at_base_unit",
                                            "click_on_black", "sleep"])
        self.assertEqual(self.log.of("click_at_base_unit")[0][0][4:6], (99.0, 100))


def laid_down(log):
    """What the clicks of a call log leave on the layout, as a table would count it: each
    area click puts down the selected chip, a double doubles all of it, an undo takes the
    last chip back. (amount, chips clicked)."""
    total, clicked, chip = 0.0, [], None
    for name, args, _ in log:
        if name == "click_at_base_unit":
            chip = args[3]
        elif name.startswith("click_on_"):
            total += chip
            clicked.append(chip)
        elif name == "click_at_double":
            total *= 2
        elif name == "click_at_undo" and clicked:
            total -= clicked[-1]
    return round(total, 2), clicked


class HostilePlanTest(PlacementTest):
    """Plans a faulty or hostile host answers, against every placement path: what the
    clicks leave on the layout is never more than was asked, and a plan that fails its
    check is not clicked at all (one line shows it)."""

    CHIPS = (0.1, 0.5, 1, 5)
    # chip plan for an amount of 1.0; what it places (None: refused); a piece of the line
    MAPPINGS = [
        ({1.0: 1}, 1.0, None),
        ({0.5: 1, 0.1: 3}, 0.8, None),            # less: what the chips make of it
        ({0.1: 10**30}, None, "makes 1.0000000000000001e+29"),
        ({1: 10**9}, None, "makes 1000000000.0"),
        ({0.1: -3, 0.5: 1}, 0.5, None),          # a negative count clicks none, as range()
        ({0.1: 0}, 0.0, None),
        ({0.5: 2.0}, None, "count 2.0 is no whole number"),
        ({0.5: "2"}, None, "count 2 is no whole number"),
        ({0.3: 1}, None, "0.3 is no chip of the table"),
        ({"0.5": 1}, None, "0.5 is no chip of the table"),
        ({math.nan: 1}, None, "nan is no chip of the table"),
        ({0: 10**9}, None, "0 is no chip of the table"),
        ({-1: 5}, None, "-1 is no chip of the table"),
        ({5: 1}, None, "makes 5.0"),
        (dict.fromkeys([0.1, 0.5, 1, 5] + list(range(10, 100)), 0), None, "more than 64"),
    ]
    # chip-and-double plan for 1.0 on a six-line; what it places; a piece of the line
    DOUBLES = [
        (([0.5], [1]), 1.0, None),
        (([0.5, 0, 0.1], [0, 0, 0, 9]), 0.6, None),
        (([0.1], [60]), None, "makes 1.152921504606847e+17"),
        (([0.1], [10**9]), None, "more than 64 presses"),
        (([0], [10**9]), None, "more than 64 presses"),
        (([1], [-2]), 1.0, None),
        (([0.5], [1.5]), None, "presses 1.5 are no whole number"),
        (([0.3], [0]), None, "0.3 is no chip of the table"),
        (([0.1] * 100, [0] * 100), None, "more than 64 chips"),
    ]

    def check(self, placed, expected, out, fragment, calls_if_refused):
        on_layout, _ = laid_down(self.log)
        if expected is None:
            self.assertEqual(placed, 0.0)
            self.assertEqual(self.log.names(), calls_if_refused)
            self.assertEqual(len(out), 1, out)
            self.assertIn(fragment, out[0])
            self.assertTrue(out[0].endswith(": not placed"), out[0])
        else:
            self.assertEqual((round(placed, 2), on_layout), (expected, expected))
            self.assertEqual(out, [])

    def test_stake_on_an_even_chance(self):
        for plan, expected, fragment in self.MAPPINGS:
            with self.subTest(plan=str(plan)[:60]):
                ops = self.make(find_best_combination=plan, chips=self.CHIPS)
                with support.captured_stdout() as out:
                    placed = ops.place_amount_on_ec("red", 1.0, 10.0, 10)
                self.check(placed, expected, out, fragment, ["find_best_combination"])

    def test_six_line_chip_by_chip(self):
        for plan, expected, fragment in self.MAPPINGS:
            with self.subTest(plan=str(plan)[:60]):
                ops = self.make(optimize_bet_placement="Old way", find_best_combination=plan,
                                chips=self.CHIPS)
                with support.captured_stdout() as out:
                    placed = ops.place_ds_optimized(1.0, 5)
                self.check(placed, expected, out, fragment,
                           ["optimize_bet_placement", "find_best_combination"])

    def test_six_line_chip_and_double(self):
        for plan, expected, fragment in self.DOUBLES:
            with self.subTest(plan=str(plan)[:60]):
                ops = self.make(optimize_bet_placement=plan, chips=self.CHIPS)
                with support.captured_stdout() as out:
                    placed = ops.place_ds_optimized(1.0, 5)
                self.check(placed, expected, out, fragment, ["optimize_bet_placement"])

    def test_keep_alive_puts_one_smallest_chip_down_and_takes_it_back(self):
        for plan, _, _ in self.MAPPINGS + [([0.1], None, None), ({0.1: 1, 0.5: 0}, None, None)]:
            with self.subTest(plan=str(plan)[:60]):
                ops = self.make(find_best_combination=plan, chips=self.CHIPS)
                with support.captured_stdout():
                    ops.keepalive_dummy_black(0.1)
                on_layout, clicked = laid_down(self.log)
                self.assertEqual(on_layout, 0.0)
                self.assertIn(clicked, ([], [0.1]))
                self.assertLessEqual(len(self.log.of("click_at_base_unit")), 64)
                self.assertEqual(self.log.names()[-1], "click_at_undo")

    def test_a_plan_that_is_no_mapping_raises_before_any_click(self):
        for plan in ([0.5], 7, None, "Old way"):
            with self.subTest(plan=plan):
                ops = self.make(find_best_combination=plan, chips=self.CHIPS)
                with self.assertRaises(AttributeError):
                    ops.place_amount_on_ec("red", 1.0, 10.0, 10)
                self.assertEqual(self.log.names(), ["find_best_combination"])

    def test_without_the_tables_chips_any_chip_of_a_cent_is_one(self):
        for plan, placed in (({0.01: 3}, 0.03), ({0.005: 3}, 0.0), ({1e-300: 10**18}, 0.0)):
            with self.subTest(plan=plan):
                ops = self.make(find_best_combination=plan)
                with support.captured_stdout():
                    self.assertEqual(ops.place_amount_on_ec("red", 1.0, 10.0, 10), placed)


class SettleDummyTest(PlacementTest):
    CASES = [
        # table, number, kind, stake, payout
        (TABLE, -1, "black", 1.0, 0.0),
        ("French Roulette La Partage", 0, "black", 1.0, 0.5),
        ("French Roulette Gold", 0, "black", 1.0, 0.5),
        (TABLE, 0, "black", 1.0, 0.0),
        (TABLE, 17, "black", 1.0, 2.0),
        (TABLE, 18, "black", 1.0, 0.0),
        (TABLE, 0, "six_ds", 3.0, 0.0),
        (TABLE, 36, "six_ds", 3.0, 3.0),
        (TABLE, 37, "six_ds", 3.0, 0.0),
    ]

    def test_payouts(self):
        for table, r, kind, stake, payout in self.CASES:
            with self.subTest(table=table, r=r, kind=kind):
                ops = self.make(table=table)
                self.assertEqual(ops.settle_wait_dummy(r, kind, stake), payout)
                self.assertEqual(self.calls(), [])


if __name__ == "__main__":
    unittest.main()
