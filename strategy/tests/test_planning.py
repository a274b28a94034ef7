"""The planning callables: one simulated run, the success rate and the best chip.

Most cases run twice, once through the module and once through the plain interpreter
statement of the same algorithm (planning_scheme.py), from the same seed or the same
scripted draws: results, draws and the generator's state afterwards must agree.
"""

import decimal
import fractions
import gc
import importlib
import math
import random
import sys
import types
import unittest
import weakref

import support
from planning_scheme import PROGRESS_OPTIMAL, PROGRESS_PROBABILITY, PlanningScheme

tw = support.import_tidewell()


class ScriptedRandom:
    """A stand-in for `random` whose randint answers from a list, recording each call."""

    def __init__(self, numbers):
        self.numbers = list(numbers)
        self.calls = []

    def randint(self, a, b):
        self.calls.append((a, b))
        if len(self.calls) > len(self.numbers):
            raise AssertionError("drew past the script")
        return self.numbers[len(self.calls) - 1]


class PlanningCase(unittest.TestCase):
    def setUp(self):
        support.bind_for_test(self, tw, "random", "Spinpilot", "Tidewell_Simulator",
                              "Tidewell_Percentage")
        self.addCleanup(random.setstate, random.getstate())

    def both(self, call_module, call_oracle, seed):
        """Runs both from the same seed; returns their results once they and the
        generator's state afterwards are shown equal."""
        random.seed(seed)
        mine = call_module()
        state = random.getstate()
        random.seed(seed)
        theirs = call_oracle()
        self.assertEqual(mine, theirs)
        self.assertEqual(state, random.getstate(), "the generator moved differently")
        return mine


class SameStreamTest(PlanningCase):
    """From the same seed the module and the interpreter statement agree on every result
    and leave the process-wide generator in the same state."""

    SIMULATOR_CASES = [
        # base_unit, initial_balance, goal, max_loss
        (1, 100, 23, 100),
        (1, 100, 50, 100),
        (0.1, 1000, 500, 1000),       # float stakes: 16.900000000000002 and friends
        (0.5, 100.0, 37.5, 80),       # mixed int and float
        (2, 1000, 5000, 2000),        # long runs, past the first few hundred draws
        (True, 30, 10, 30),           # a truth value is an int
        (2**60, 2**62, 2**61, 2**62),                    # beyond the exact range of doubles
        (1, 10**20, 50, 10**20),                         # exact integer sums in the interpreter
        (decimal.Decimal("0.1"), decimal.Decimal(100), 20, 100),
        (fractions.Fraction(1, 3), 100, 20, 100),
    ]

    def test_simulator(self):
        oracle = PlanningScheme()
        for seed, args in enumerate(self.SIMULATOR_CASES):
            with self.subTest(args=args):
                results = self.both(lambda: [tw.Tidewell_Simulator(*args) for _ in range(30)],
                                    lambda: [oracle.simulator(*args) for _ in range(30)], seed)
                self.assertLessEqual(set(results), {"yes", "no"})

    def test_percentage(self):
        oracle = PlanningScheme()
        for args, seed in [((1, 100, 50, 100), 11), ((1, 100, 10, 100), 12),
                           ((0.1, 1000, 500, 1000), 13),       # a few million spins
                           ((decimal.Decimal(1), 100, 50, 100), 14)]:
            with self.subTest(args=args):
                rate = self.both(lambda: tw.Tidewell_Percentage(*args, "u", True),
                                 lambda: oracle.percentage(*args, "u", True), seed)
                self.assertIs(type(rate), float)
                self.assertEqual(rate, round(rate * 10) / 10)

    def test_optimal(self):
        oracle = PlanningScheme()
        chips = [0.5, 1, 2, 5, 25, 60, 200]
        tw.Spinpilot = support.RecordingHost(get_base_units=lambda *a: chips)
        with support.captured_stdout():
            self.both(lambda: tw.Tidewell_Optimal_Base_Unit("C", "T", "EUR", 100, 50, 100, "u"),
                      lambda: oracle.optimal(chips, 100, 50, 100, "u"), 21)

    def test_percentage_through_a_replaced_simulator_and_back(self):
        # The name is looked up at each repetition: an interpreter simulator for the first
        # 400 runs, which then puts the module's own back for the other 600.
        oracle = PlanningScheme()
        own = tw.Tidewell_Simulator
        calls = []

        def simulator(*args):
            calls.append(args)
            if len(calls) == 400:
                tw.Tidewell_Simulator = own
            return oracle.simulator(*args)

        def module():
            tw.Tidewell_Simulator = simulator
            return tw.Tidewell_Percentage(1, 100, 50, 100, "u", True)

        self.both(module, lambda: oracle.percentage(1, 100, 50, 100, "u", True), 31)
        self.assertEqual(len(calls), 400)


class ScriptedDrawsTest(PlanningCase):
    """Draws that are not the standard generator's go through the bound randint, one call
    per spin, whatever replaced it."""

    CASES = [
        # what, amounts, numbers drawn, result
        ("a first win reaches the goal", (1, 100, 23, 100), [7], "yes"),
        ("13 wins", (1, 100, 23, 100), [13], "yes"),
        ("0 and 14 lose; 74 cannot stake 26 above the floor of 70",
         (1, 100, 50, 30), [0, 14], "no"),
        ("a win restarts the progression at 13", (1, 100, 46, 100), [0, 14, 5, 5, 5], "yes"),
        ("stopped by the loss test above the initial balance",
         (1, 100, 1000, 13), [1, 1, 1, 0, 14, 0], "no"),
        ("goal 0 draws nothing", (1, 100, 0, 100), [], "yes"),
        ("goal below 0 draws nothing", (1, 100, -1, 100), [], "yes"),
        ("max loss below 13 units draws nothing", (1, 100, 50, 12), [], "no"),
        ("a float draw compares as the interpreter compares", (1, 100, 23, 100), [12.5], "yes"),
        ("the exact payout 46.8 after six losses reaches 103.89999999999999",
         (0.1, 100, 3.8999999999999915, 100), [0, 0, 0, 0, 0, 0, 7], "yes"),
        ("... and stays below 103.9", (0.1, 100, 3.8999999999999986, 100),
         [0, 0, 0, 0, 0, 0, 7] + [0] * 8, "no"),
    ]

    def test_rebound_random(self):
        for what, args, numbers, expected in self.CASES:
            with self.subTest(what):
                tw.random = script = ScriptedRandom(numbers)
                self.assertEqual(tw.Tidewell_Simulator(*args), expected)
                self.assertEqual(script.calls, [(0, 36)] * len(numbers))
                oracle_script = ScriptedRandom(numbers)
                self.assertEqual(PlanningScheme(oracle_script).simulator(*args), expected)

    def test_replacements_of_the_standard_module(self):
        # Each replacement makes the standard path something else; the module must then
        # draw exactly what the interpreter code draws. Each run gets a fresh script.
        saved_randint, saved_randrange = random.randint, random.Random.randrange

        def script(values):
            values = iter(values * 400)
            return lambda *args: next(values)

        replacements = [
            # what, install, remove
            ("random.randint",
             lambda: setattr(random, "randint", script([3, 20, 20, 7, 0])),
             lambda: setattr(random, "randint", saved_randint)),
            ("the instance's getrandbits",
             lambda: setattr(random._inst, "getrandbits", script([5, 40, 63, 0, 12])),
             lambda: delattr(random._inst, "getrandbits")),
            ("the class's randrange",
             lambda: setattr(random.Random, "randrange", lambda self, a, b: 13),
             lambda: setattr(random.Random, "randrange", saved_randrange)),
        ]
        oracle = PlanningScheme()
        for what, install, remove in replacements:
            with self.subTest(what):
                def replaced(call):
                    install()
                    try:
                        return [call(1, 100, 40, 100) for _ in range(5)]
                    finally:
                        remove()
                self.both(lambda: replaced(tw.Tidewell_Simulator),
                          lambda: replaced(oracle.simulator), 41)
                # and with everything restored, the fast path is the same stream again
                self.both(lambda: tw.Tidewell_Simulator(2, 1000, 5000, 2000),
                          lambda: oracle.simulator(2, 1000, 5000, 2000), 42)

    def test_errors_of_the_bound_random_reach_the_caller(self):
        tw.random = types.SimpleNamespace(randint=lambda a, b: 1 / 0)
        with self.assertRaises(ZeroDivisionError):
            tw.Tidewell_Simulator(1, 100, 50, 100)
        del tw.random
        with self.assertRaisesRegex(NameError, "random"):
            tw.Tidewell_Simulator(1, 100, 50, 100)
        # a run that draws nothing never looks `random` up
        self.assertEqual(tw.Tidewell_Simulator(1, 100, 0, 100), "yes")


class AmountCheckTest(PlanningCase):
    """A run that could never end is refused before any draw."""

    def test_refused_amounts(self):
        inf, nan = math.inf, math.nan
        cases = [
            # amounts, message
            ((0, 100, 50, 100), "base_unit must be greater than 0, got 0"),
            ((0.0, 100, 0, 100), "base_unit must be greater than 0, got 0.0"),
            ((-1, 100, 50, 100), "base_unit must be greater than 0, got -1"),
            ((nan, 100, 50, 100), "base_unit must be a finite number, got nan"),
            ((1, inf, 50, 100), "initial_balance must be a finite number, got inf"),
            ((1, 100, inf, 100), "goal must be a finite number, got inf"),
            ((1, 100, 50, -inf), "max_loss must be a finite number, got -inf"),
            ((decimal.Decimal(0), 100, 50, 100),
             "base_unit must be greater than 0, got Decimal('0')"),
            ((1, decimal.Decimal("NaN"), 50, 100),
             "initial_balance must be a finite number, got Decimal('NaN')"),
            ((-2**70, 100, 50, 100), f"base_unit must be greater than 0, got {-2**70}"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                random.seed(1)
                state = random.getstate()
                with self.assertRaises(ValueError) as caught:
                    tw.Tidewell_Simulator(*args)
                self.assertEqual(str(caught.exception), message)
                with self.assertRaises(ValueError):
                    tw.Tidewell_Percentage(*args, "u", True)
                self.assertEqual(random.getstate(), state)

    def test_texts_fail_as_the_interpreter_fails(self):
        for args in [("1", 100, 50, 100), (1, "100", 50, 100), (1, 100, "50", 100),
                     (1, 100, 50, "100"), (1, 100, "50", 5), (None, 100, 50, 100)]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    PlanningScheme().simulator(*args)
                with self.assertRaises(TypeError):
                    tw.Tidewell_Simulator(*args)

    def test_base_units_too_small_to_move_the_balance(self):
        # These runs could never end: the stake vanishes in the balance's precision (float,
        # Decimal), or both ends lie beyond 2**64 first stakes (the exact Fraction and int
        # arithmetic moves the balance by 1.3e-29 or 13 a spin). They fail before a draw.
        cases = [
            # amounts, shown in the message
            ((1e-300, 100, 10, 50), "1e-300"),
            ((5e-324, 100, 10, 50), "5e-324"),
            ((5e-324, 1000, 500, 1000), "5e-324"),
            ((1, 1e300, 1e300, 1e300), "1"),
            ((1e-300, 100, 10, 0), "1e-300"),          # no room to lose, and no move either
            ((decimal.Decimal("1e-30"), 100, 10, 50), "Decimal('1E-30')"),
            ((fractions.Fraction(1, 10**30), 100, 10, 50), "Fraction(1, 1000000000000000000000000000000)"),
            ((1, 10**30, 10**30, 10**30), "1"),
            ((1e-300, 10**20, 10, 50), "1e-300"),       # a big int balance, a float stake
        ]
        for args, shown in cases:
            with self.subTest(args=args):
                tw.random = script = ScriptedRandom([])
                with self.assertRaises(ValueError) as caught:
                    tw.Tidewell_Simulator(*args)
                self.assertEqual(str(caught.exception),
                                 f"base_unit is too small to move the balance, got {shown}")
                with self.assertRaises(ValueError):
                    tw.Tidewell_Percentage(*args, "u", True)
                self.assertEqual(script.calls, [])
                # and over the standard generator, which it leaves alone
                tw.random = random
                state = random.getstate()
                with self.assertRaises(ValueError):
                    tw.Tidewell_Simulator(*args)
                self.assertEqual(random.getstate(), state)

    def test_small_base_units_whose_runs_end_are_played(self):
        cases = [
            # amounts, seed
            ((1e-300, 100, 0, 50), 1),          # ends before a spin: "yes"
            ((1e-300, 1e-290, 10, 0), 2),       # the stake cannot fit the loss room: "no"
            ((0.0001, 100, 10, 50), 3),         # a stake under a cent: falls to the floor
            ((decimal.Decimal("0.001"), 100, 10, 50), 4),
            ((fractions.Fraction(1, 1000), 100, 10, 50), 5),
            ((1, 10**20, 50, 10**20), 6),        # exact ints: the goal is near
            ((1, 1e15, 50, 1e15), 7),
        ]
        oracle = PlanningScheme()
        for args, seed in cases:
            with self.subTest(args=args):
                self.both(lambda: tw.Tidewell_Simulator(*args), lambda: oracle.simulator(*args),
                          seed)

    def test_chips_of_zero_or_less_are_rated_0(self):
        oracle = PlanningScheme()
        for chips in ([1, 0], [0, 1], [-5, 0.0, 2], [0]):
            with self.subTest(chips=chips):
                tw.Spinpilot = support.RecordingHost(get_base_units=lambda *a, c=chips: c)
                with support.captured_stdout() as lines:
                    self.both(lambda: tw.Tidewell_Optimal_Base_Unit("C", "T", "EUR", 100, 50, 100, "u"),
                              lambda: oracle.optimal(chips, 100, 50, 100, "u"), 8)
                self.assertEqual(lines, [PROGRESS_OPTIMAL] * 2)

    def test_a_chip_too_small_to_move_the_balance_stops_the_search(self):
        tw.Spinpilot = support.RecordingHost(get_base_units=lambda *a: [1, 1e-300])
        tw.random = ScriptedRandom([7] * 1000)  # every run of the chip 1 wins at once
        with support.captured_stdout() as lines:
            with self.assertRaisesRegex(ValueError, "too small to move the balance, got 1e-300"):
                tw.Tidewell_Optimal_Base_Unit("C", "T", "EUR", 100, 10, 50, "u")
        self.assertEqual(lines, [PROGRESS_OPTIMAL])


class PercentageTest(PlanningCase):
    def test_progress_line_follows_the_truth_of_already_checked(self):
        for value, printed in [(False, True), (0, True), (None, True), ("", True), ([], True),
                               (True, False), (1, False), ("no", False)]:
            with self.subTest(already_checked=value):
                with support.captured_stdout() as lines:
                    self.assertEqual(tw.Tidewell_Percentage(1, 100, 0, 100, "u", value), 100.0)
                self.assertEqual(lines, [PROGRESS_PROBABILITY] if printed else [])

    def test_rates_without_a_draw(self):
        random.seed(3)
        state = random.getstate()
        self.assertEqual(tw.Tidewell_Percentage(1, 100, 0, 100, "u", True), 100.0)
        self.assertEqual(tw.Tidewell_Percentage(1, 100, -10, 100, "u", True), 100.0)
        self.assertEqual(tw.Tidewell_Percentage(1, 100, 50, 12, "u", True), 0.0)
        self.assertEqual(random.getstate(), state)

    def test_a_replaced_simulator_is_called_a_thousand_times(self):
        args = (object(), object(), object(), object())
        seen = []

        class Yes:
            def __eq__(self, other):
                return other == "yes"

        answers = ["yes", "no", Yes(), None, "YES"]

        def simulator(*given):
            seen.append(given)
            return answers[len(seen) % 5 - 1]

        tw.Tidewell_Simulator = simulator
        self.assertEqual(tw.Tidewell_Percentage(*args, "u", True), 40.0)
        self.assertEqual(len(seen), 1000)
        self.assertTrue(all(all(a is b for a, b in zip(call, args)) for call in seen))

    def test_rate_is_rounded_to_two_places(self):
        count = iter(range(10**6))
        # 873 of 1000 runs succeed
        tw.Tidewell_Simulator = lambda *a: "yes" if next(count) % 1000 < 873 else "no"
        self.assertEqual(tw.Tidewell_Percentage(1, 2, 3, 4, "u", True), 87.3)

    def test_errors_of_a_simulator_reach_the_caller_after_the_line(self):
        tw.Tidewell_Simulator = lambda *a: 1 / 0
        with support.captured_stdout() as lines:
            with self.assertRaises(ZeroDivisionError):
                tw.Tidewell_Percentage(1, 100, 50, 100, "u", False)
        self.assertEqual(lines, [PROGRESS_PROBABILITY])
        del tw.Tidewell_Simulator
        with self.assertRaisesRegex(NameError, "Tidewell_Simulator"):
            tw.Tidewell_Percentage(1, 100, 50, 100, "u", True)


class OptimalTest(PlanningCase):
    def choose(self, chips, initial_balance=100, goal=50, max_loss=100, rates=None):
        """Runs the search over `chips` with Tidewell_Percentage answering from `rates`
        (chip -> rate); returns the result, the Percentage calls and the printed lines."""
        self.host = support.RecordingHost(get_base_units=lambda *a: chips)
        tw.Spinpilot = self.host
        calls = []

        def percentage(*args):
            calls.append(args)
            return rates[args[0]]

        if rates is not None:
            tw.Tidewell_Percentage = percentage
        with support.captured_stdout() as lines:
            result = tw.Tidewell_Optimal_Base_Unit("Casino", "Table", "EUR", initial_balance,
                                                   goal, max_loss, "user")
        return result, calls, lines

    def test_choices(self):
        cases = [
            # what, chips, amounts (initial, goal, max_loss), rates, chosen, fitting chips
            ("the first of two at 100.0", [5, 1, 2], (100, 50, 100), {5: 90.0, 1: 100.0, 2: 100.0},
             (1, 100.0), [5, 1, 2]),
            ("a chip equal to each amount fits; one unit above does not", [50, 51, 40, 41, 30, 31],
             (40, 50, 30), {30: 1.0}, (30, 1.0), [30]),
            ("nothing fits: the first chip with 0.0", [200, 300], (100, 50, 100), {},
             (200, 0.0), []),
            ("goal 0: nothing fits", [1, 2], (100, 0, 100), {}, (1, 0.0), []),
            ("a fitting 0.0 does not beat an earlier chip that does not fit", [500, 1],
             (100, 50, 100), {1: 0.0}, (500, 0.0), [1]),
        ]
        for what, chips, (initial, goal, max_loss), rates, chosen, fitting in cases:
            with self.subTest(what):
                result, calls, lines = self.choose(chips, initial, goal, max_loss, rates)
                self.assertEqual(result, chosen)
                self.assertIs(type(result), tuple)
                self.assertEqual([c[0] for c in calls], fitting)
                self.assertTrue(all(c[1:] == (initial, goal, max_loss, "user", True)
                                    for c in calls))
                self.assertEqual(lines, [PROGRESS_OPTIMAL])
                self.assertEqual(self.host.log, [("get_base_units", ("Casino", "Table", "EUR"), {})])

    def test_the_chip_comes_back_as_the_host_gave_it(self):
        chip = 2.5
        result, _, _ = self.choose((1.0, chip), rates={1.0: 10.0, chip: 20.0})
        self.assertIs(result[0], chip)
        self.assertEqual(result, (2.5, 20.0))

    def test_own_rates_print_nothing_more(self):
        result, _, lines = self.choose([1, 1000], goal=1)
        self.assertEqual(lines, [PROGRESS_OPTIMAL])
        self.assertEqual(result[0], 1)

    def test_failures(self):
        for what, chips, error in [("a text chip", [1, "2"], TypeError),
                                   ("no chips", [], ValueError),
                                   ("the host fails", ConnectionError("table gone"), ConnectionError)]:
            with self.subTest(what):
                answer = chips if isinstance(chips, BaseException) else (lambda *a, c=chips: c)
                tw.Spinpilot = support.RecordingHost(get_base_units=answer)
                tw.Tidewell_Percentage = lambda *a: 50.0
                with support.captured_stdout() as lines:
                    with self.assertRaises(error):
                        tw.Tidewell_Optimal_Base_Unit("C", "T", "EUR", 100, 50, 100, "u")
                self.assertEqual(lines, [PROGRESS_OPTIMAL])


class FreshImportTest(PlanningCase):
    """After `del sys.modules['Tidewell']` a new import makes a module of its own: its
    planning callables look names up in its namespace and do the work of its own functions
    only in place, the first module's callables keep to theirs, and a module no longer
    imported is freed with its functions."""

    def setUp(self):
        super().setUp()
        self.addCleanup(sys.modules.__setitem__, "Tidewell", tw)
        del sys.modules["Tidewell"]
        self.second = importlib.import_module("Tidewell")
        sys.modules["Tidewell"] = tw

    def test_each_module_hears_its_own_namespace(self):
        second = self.second
        support.bind_for_test(self, second, Tidewell_Simulator=lambda *a: "yes",
                              Spinpilot=support.RecordingHost(get_base_units=lambda *a: [5, 1]))
        # The new module's rate runs the simulator bound on it, and so does its search.
        self.assertEqual(second.Tidewell_Percentage(1, 100, 50, 100, "u", True), 100.0)
        with support.captured_stdout():
            self.assertEqual(second.Tidewell_Optimal_Base_Unit("C", "T", "EUR", 100, 50, 100, "u"),
                             (5, 100.0))
        # The first module's own simulator, on the stream of the interpreter statement.
        oracle = PlanningScheme()
        self.both(lambda: tw.Tidewell_Percentage(1, 100, 50, 100, "u", True),
                  lambda: oracle.percentage(1, 100, 50, 100, "u", True), 51)

    def test_the_other_modules_functions_are_called(self):
        # Bound on the new module, the first module's functions are not its own: they are
        # called, and draw from the `random` bound on the first module.
        script = ScriptedRandom([7] * 2000)  # every run wins at its first spin
        support.bind_for_test(self, tw, random=script)
        support.bind_for_test(self, self.second, Tidewell_Simulator=tw.Tidewell_Simulator)
        self.assertEqual(self.second.Tidewell_Percentage(1, 100, 23, 100, "u", True), 100.0)
        self.assertEqual(len(script.calls), 1000)
        support.bind_for_test(self, self.second, Tidewell_Percentage=tw.Tidewell_Percentage,
                              Spinpilot=support.RecordingHost(get_base_units=lambda *a: [1]))
        with support.captured_stdout():
            self.assertEqual(self.second.Tidewell_Optimal_Base_Unit("C", "T", "EUR", 100, 23, 100,
                                                                    "u"), (1, 100.0))
        self.assertEqual(len(script.calls), 2000)

    def test_a_module_no_longer_imported_is_freed(self):
        second = self.second
        second.Spinpilot = support.RecordingHost(get_base_units=lambda *a: [1])
        held = [second, second.Tidewell_Simulator, second.Tidewell_Percentage,
                second.Tidewell_Optimal_Base_Unit]
        refs = [weakref.ref(o) for o in held]
        # Each callable once, the search through the other two in place.
        second.Tidewell_Simulator(1, 100, 50, 100)
        with support.captured_stdout():
            second.Tidewell_Optimal_Base_Unit("C", "T", "EUR", 100, 50, 100, "u")
        del second, held, self.second
        gc.collect()
        self.assertEqual([r() for r in refs], [None] * len(refs))
        # The first module goes on as before.
        oracle = PlanningScheme()
        self.both(lambda: tw.Tidewell_Simulator(2, 1000, 5000, 2000),
                  lambda: oracle.simulator(2, 1000, 5000, 2000), 52)


class CallingRulesTest(PlanningCase):
    CALLS = [
        ("Tidewell_Simulator", ["base_unit", "initial_balance", "goal", "max_loss"]),
        ("Tidewell_Percentage", ["base_unit", "initial_balance", "goal", "max_loss", "username",
                                 "already_checked"]),
        ("Tidewell_Optimal_Base_Unit", ["casino", "table", "currency", "initial_balance", "goal",
                                        "max_loss", "username"]),
    ]
    VALUES = {"base_unit": 1, "initial_balance": 100, "goal": 0, "max_loss": 100,
              "username": "u", "already_checked": False, "casino": "C", "table": "T",
              "currency": "EUR"}

    def test_keywords_and_wrong_argument_lists(self):
        tw.Spinpilot = host = support.RecordingHost(get_base_units=lambda *a: [1])
        for name, params in self.CALLS:
            function = getattr(tw, name)
            values = [self.VALUES[p] for p in params]
            with self.subTest(name):
                with support.captured_stdout():
                    self.assertEqual(function(**dict(zip(params, values))), function(*values))
                host.log.clear()
                wrong = [((), dict(zip(params[1:], values[1:]))),             # one missing
                         (values[:-1], {}),                                 # too few
                         (values + [1], {}),                                # one too many
                         (values, {"extra": 1}),                            # unexpected
                         (values, {params[0]: values[0]})]                  # given twice
                for args, kwargs in wrong:
                    with support.captured_stdout() as lines:
                        with self.assertRaises(TypeError):
                            function(*args, **kwargs)
                    self.assertEqual(lines, [])
                self.assertEqual(host.log, [])

    def test_no_documentation_strings(self):
        for name, _ in self.CALLS:
            self.assertFalse(getattr(tw, name).__doc__)


if __name__ == "__main__":
    unittest.main()
