"""Result normalisation and money rounding, checked against the interpreter's own int()
and round(x, 2)."""

import random
import unittest

import _tidewell_probe as probe


class NormalizeResultTest(unittest.TestCase):
    CASES = [
        # raw result from the table, number
        ("17", 17),
        ("0", 0),
        ("007", 7),
        ("123456789012345678", 123456789012345678),      # 18 digits: read in place
        ("1234567890123456789", 1234567890123456789),    # 19: through int()
        ("1_7", 17),       # int() takes underscores, and other scripts' digits
        ("\u0663\u0666", 36),
        ("+5", 5),
        (" 5 ", 5),
        ("-3", -3),
        (17.9, 17),
        (-0.5, 0),
        (17, 17),
        (40, 40),          # no range check
        ("40", 40),
        ("17.0", -1),      # int() refuses a decimal text
        ("", -1),
        ("abc", -1),
        (None, -1),
        (float("nan"), -1),
        (float("inf"), -1),
        ([17], -1),
        (b"12", 12),       # int() accepts bytes
        (10**30, 2**63 - 1),   # clamped: wins no area either way
        (-10**30, -2**63),
    ]

    def test_cases(self):
        for raw, expected in self.CASES:
            with self.subTest(raw=raw):
                self.assertEqual(probe.normalize_result(raw), expected)

    def test_interrupt_is_not_swallowed(self):
        class Interrupting:
            def __int__(self):
                raise KeyboardInterrupt

        with self.assertRaises(KeyboardInterrupt):
            probe.normalize_result(Interrupting())


class Round2Test(unittest.TestCase):
    def test_matches_round_on_many_values(self):
        rng = random.Random(1234)
        values = [0.125, 2.675, 10.005, 1.005, -2.675, 0.0, -0.0, -0.004, 1e13 + 0.125,
                  1e300, float("inf"), 0.1 + 0.1 + 0.1, 5e-324]
        values += [rng.uniform(-1e6, 1e6) for _ in range(20000)]
        values += [rng.randrange(-10**8, 10**8) / 100 + 0.005 for _ in range(20000)]
        values += [rng.randrange(0, 10**6) * 0.01 * 3 for _ in range(20000)]
        for x in values:
            expected = round(x, 2)
            got = probe.round2(x)
            if got != expected or str(got) != str(expected):
                self.fail(f"round2({x!r}) = {got!r}, round() gives {expected!r}")


if __name__ == "__main__":
    unittest.main()
