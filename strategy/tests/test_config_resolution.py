"""process_tidewell_data: key precedence, aliases, the lenient conversions and the watch
list, checked case by case and against a plain interpreter-level statement of the rules."""

import itertools
import math
import random
import unittest

import support

VALID = ["red", "black", "even", "odd", "low", "high",
         "ftw_color", "ftw_parity", "ftw_range", "ultimate"]
ALIASES = {"ftw color": "ftw_color", "ftw parity": "ftw_parity", "ftw range": "ftw_range",
           "follow_color": "ftw_color", "follow_parity": "ftw_parity",
           "follow_range": "ftw_range"}
TARGET_KEYS = ("option_menu_tidewell", "bet", "selection", "ec", "even_chance")
WAIT_KEYS = ("wait_n", "wait", "n")
DUMMY_EVERY_KEYS = ("wait_after", "tw_dummy_every", "x", "X")
DUMMY_TYPE_KEYS = ("wait_action", "tw_dummy_type", "dummy_kind")
INCREMENT_KEYS = ("increment_unit", "tidewell_prog", "tw_add")
WATCH_KEYS = ("selected_modes", "ultimate_modes")
_MISSING = object()


def oracle(data):
    """The resolution rules written plainly, to run on the same inputs as the module."""
    def first(keys, default=None):
        for k in keys:
            v = data.get(k, _MISSING)
            if v is not _MISSING:
                return v
        return default

    def norm(v):
        return str(v).strip().lower()

    t = norm(first(TARGET_KEYS, "red"))
    target = t if t in VALID else ALIASES.get(t, "red")
    wait_n = 0
    for k in WAIT_KEYS:
        if k in data:
            try:
                wait_n = max(0, int(float(data[k])))
                break
            except Exception:
                pass
    raw = first(DUMMY_EVERY_KEYS)
    dummy_every = 0
    if raw is not None:
        try:
            if norm(raw) not in ("", "none", "null"):
                dummy_every = max(0, int(float(raw)) + 1)
        except Exception:
            pass
    kind = norm(first(DUMMY_TYPE_KEYS, "black"))
    dummy_type = "six_ds" if kind in ("six_ds", "sixds") else "black"
    raw = first(INCREMENT_KEYS)
    increment = 0.0
    if raw is not None and str(raw).strip() != "":
        try:
            f = float(raw)
            increment = f if f >= 0.0 and math.isfinite(f) else 0.0
        except Exception:
            pass
    watch = None
    if target == "ultimate":
        raw = first(WATCH_KEYS)
        if isinstance(raw, (list, tuple)):
            pieces = [norm(x) for x in raw]
        else:
            s = norm(raw)
            pieces = [p.strip() for p in s.split(",")] if s else []
        watch = [p for p in pieces if p in VALID[:9]] or ["red", "black", "even"]
    return (target, watch, wait_n, dummy_every, dummy_type, increment)


class ResolutionTest(unittest.TestCase):
    def setUp(self):
        self.process = support.import_tidewell().process_tidewell_data

    def check(self, cases, position):
        for data, expected in cases:
            with self.subTest(data=data):
                got = self.process(data)[position]
                self.assertEqual(got, expected)
                self.assertIs(type(got), type(expected))

    def test_empty_form(self):
        self.assertEqual(self.process({}), ("red", None, 0, 0, "black", 0.0))
        self.assertIs(type(self.process({})), tuple)

    def test_target(self):
        self.check([
            ({"option_menu_tidewell": " FTW Color "}, "ftw_color"),     # through the alias
            ({"option_menu_tidewell": "Follow_Range"}, "ftw_range"),
            ({"option_menu_tidewell": "ULTIMATE"}, "ultimate"),
            ({"option_menu_tidewell": "zero"}, "red"),
            ({"option_menu_tidewell": None}, "red"),                    # "none"
            ({"option_menu_tidewell": "", "bet": "black"}, "red"),       # empty shadows bet
            ({"bet": "black", "selection": "odd"}, "black"),
            ({"even_chance": "\u00a0High\u2003"}, "high"),               # Unicode blanks
            ({"ec": "ftw  color"}, "red"),
            ({"selection": ["red"]}, "red"),
            ({"option_menu_tidewell": "ftw_parity\n"}, "ftw_parity"),
        ], 0)

    def test_wait_n(self):
        self.check([
            ({"wait_n": "abc", "wait": "4.9"}, 4),        # unusable passes to the next key
            ({"wait_n": "abc", "wait": "4"}, 4),
            ({"wait_n": "-3"}, 0),
            ({"n": True}, 1),
            ({"wait_n": "1e2"}, 100),
            ({"wait_n": " 7 "}, 7),
            ({"wait_n": "1_0"}, 10),
            ({"wait_n": -2.5}, 0),
            ({"wait_n": None, "wait": [], "n": 2}, 2),
            ({"wait_n": float("inf"), "n": 3}, 3),
            ({"wait_n": float("nan")}, 0),
            ({"wait_n": "", "wait": "none"}, 0),
            ({"wait_n": "1e30"}, int(1e30)),     # exact, not clamped to 64 bits
        ], 2)

    def test_dummy_every(self):
        self.check([
            ({"wait_after": "0"}, 1),          # one more than the given number
            ({"wait_after": "3"}, 4),
            ({"wait_after": "2.9"}, 3),
            ({"wait_after": "-0.5"}, 1),
            ({"wait_after": "-1"}, 0),
            ({"wait_after": "-7"}, 0),
            ({"wait_after": " NULL "}, 0),
            ({"wait_after": "none"}, 0),
            ({"wait_after": ""}, 0),
            ({"wait_after": "abc"}, 0),
            ({"wait_after": None, "x": 5}, 0),  # the present null shadows x
            ({"x": 5}, 6),
            ({"X": False}, 1),
            ({"tw_dummy_every": "abc", "x": 5}, 0),
        ], 3)

    def test_dummy_type(self):
        self.check([
            ({"wait_action": "SixDS"}, "six_ds"),
            ({"wait_action": " six_ds "}, "six_ds"),
            ({"wait_action": "six ds"}, "black"),
            ({"wait_action": None, "tw_dummy_type": "sixds"}, "black"),
            ({"dummy_kind": "sixds"}, "six_ds"),
        ], 4)

    def test_increment(self):
        self.check([
            ({"tidewell_prog": "0.5"}, 0.5),
            ({"tidewell_prog": "-2"}, 0.0),
            ({"tidewell_prog": ""}, 0.0),
            ({"tidewell_prog": "  "}, 0.0),
            ({"tidewell_prog": "abc"}, 0.0),
            ({"tidewell_prog": 3}, 3.0),
            ({"tidewell_prog": " 1e1 "}, 10.0),
            ({"tidewell_prog": True}, 1.0),
            ({"tidewell_prog": "null"}, 0.0),
            ({"increment_unit": None, "tidewell_prog": 2}, 0.0),
            # No increment the run could use: a non-finite one counts as unusable.
            ({"tidewell_prog": "inf"}, 0.0),
            ({"tidewell_prog": float("nan")}, 0.0),
            ({"tw_add": "-inf"}, 0.0),
            ({"tidewell_prog": 10**400}, 0.0),    # float() overflows
        ], 5)

    def test_watch_list(self):
        ult = {"option_menu_tidewell": "ultimate"}
        self.check([
            (dict(ult, selected_modes=["Red", "red", "zero", "ftw_range", "ftw range"]),
             ["red", "red", "ftw_range"]),
            (dict(ult, selected_modes="black, ftw_parity,,ODD"), ["black", "ftw_parity", "odd"]),
            (dict(ult, selected_modes=("low", "ultimate")), ["low"]),
            (dict(ult, selected_modes=[]), ["red", "black", "even"]),
            (dict(ult, selected_modes=""), ["red", "black", "even"]),
            (dict(ult), ["red", "black", "even"]),
            (dict(ult, selected_modes=None, ultimate_modes="odd"), ["red", "black", "even"]),
            (dict(ult, selected_modes=[], ultimate_modes=["odd"]), ["red", "black", "even"]),
            (dict(ult, ultimate_modes="odd,odd"), ["odd", "odd"]),
            (dict(ult, selected_modes=[["red"], 1]), ["red", "black", "even"]),
            ({"bet": "red", "selected_modes": ["odd"]}, None),
        ], 1)

    def test_default_watch_list_is_new_each_call(self):
        first = self.process({"bet": "ultimate"})[1]
        first.append("odd")
        self.assertEqual(self.process({"bet": "ultimate"})[1], ["red", "black", "even"])

    def test_data_without_get_fails_at_the_first_lookup(self):
        for data in (None, [], ["bet"], "bet", 5):
            with self.subTest(data=data):
                with self.assertRaises(AttributeError) as caught:
                    self.process(data)
                self.assertIn("get", str(caught.exception))

    def test_any_mapping_with_get_in_and_lookup(self):
        class Form:
            def __init__(self, **fields):
                self.fields = fields

            def get(self, key, default=None):
                return self.fields.get(key, default)

            def __contains__(self, key):
                return key in self.fields

            def __getitem__(self, key):
                return self.fields[key]

        got = self.process(Form(bet="odd", wait="5", x="1", tw_add="2.5"))
        self.assertEqual(got, ("odd", None, 5, 2, "black", 2.5))

    def test_interrupts_pass_through_the_lenient_conversions(self):
        class Interrupting:
            def __float__(self):
                raise KeyboardInterrupt

            def __str__(self):
                return "3"

        for key in ("wait_n", "wait_after", "tidewell_prog"):
            with self.subTest(key=key), self.assertRaises(KeyboardInterrupt):
                self.process({key: Interrupting()})

    def test_calling_rules_and_docstring(self):
        self.assertEqual(self.process(data={}), ("red", None, 0, 0, "black", 0.0))
        for args in ((), ({}, {})):
            with self.subTest(args=args), self.assertRaises(TypeError):
                self.process(*args)
        doc = self.process.__doc__
        self.assertIn("(target, ultimate_watch_list, wait_n, dummy_every, dummy_type, "
                      "increment_unit)", doc)
        for name in VALID:
            self.assertIn(f'"{name}"', doc)
        self.assertIn("None otherwise", doc)

    VALUES = [None, True, False, 0, 1, -1, 3, 2.9, -0.5, 1e300, float("inf"), float("nan"),
              "", " ", "0", "3", "2.9", "-1", "-0.5", "abc", " NULL ", "none", "1e2", "1_0",
              " 7 ", "inf", "nan", "SixDS", "six ds", " FTW Color ", "Follow_Range", "ULTIMATE",
              "ultimate", "odd", "black, ftw_parity,,ODD", "\u00a0red\u2003", "İ", "ODD, ZERO",
              ["Red", "zero"], [], ("ftw_color", 7), {"k": 1}]

    def test_matches_the_plain_statement_on_many_forms(self):
        rng = random.Random(4)
        keys = list(itertools.chain(TARGET_KEYS, WAIT_KEYS, DUMMY_EVERY_KEYS, DUMMY_TYPE_KEYS,
                                    INCREMENT_KEYS, WATCH_KEYS, ["other"]))
        for _ in range(4000):
            data = {k: rng.choice(self.VALUES) for k in rng.sample(keys, rng.randrange(0, 8))}
            if rng.random() < 0.3:
                data[rng.choice(TARGET_KEYS)] = "ultimate"
            expected = oracle(data)
            got = self.process(data)
            if repr(got) != repr(expected):
                self.fail(f"{data!r}: {got!r}, expected {expected!r}")


if __name__ == "__main__":
    unittest.main()
