"""The exact analysis (module tidewell_analysis) against the same chains solved again in
exact fractions, and its guards: runs that cannot end, and chains beyond the state cap."""

from fractions import Fraction
import unittest

try:
    import tidewell_analysis as ta
except ImportError:  # a build without Eigen has no analysis
    raise unittest.SkipTest("tidewell_analysis is not built")

BASE = dict(target="red", watch=["red"], wait_n=0, dummy_every=0, dummy_type=None,
            increment=0.0, base_unit=1.0, balance=5.0, goal=3.0, max_loss=4.0,
            table="European Roulette", chips=[0.5, 1, 5])


def greedy(chips):
    """Our simulated table's plan: largest chip first, in whole thousandths."""
    def plan(amount):
        left, counts = round(amount * 1000), {}
        for chip in sorted(chips, reverse=True):
            mills = round(chip * 1000)
            if left >= mills:
                counts[chip], left = divmod(left, mills)
        return counts
    return plan


def solve_in_fractions(chain):
    """Expected visits of every state from the start, by Gauss-Jordan elimination over
    the integers scaled by 37 (so every coefficient is exact), then the figures."""
    rows, n = chain["rows"], len(chain["rows"])
    # 37 v_t - sum_s w_st v_s = 37 start_t
    a = [[Fraction(0)] * n for _ in range(n)]
    b = [Fraction(0)] * n
    endings = [Fraction(0)] * len(chain["endings"])
    for t in range(n):
        a[t][t] += 37
    for target, p in chain["start"]:
        if target >= 0:
            b[target] += 37 * Fraction(p)
        else:
            endings[-1 - target] += Fraction(p)
    for s, (transitions, _, _, _) in enumerate(rows):
        for target, weight in transitions:
            if target >= 0:
                a[target][s] -= weight
    for col in range(n):
        pivot = next(r for r in range(col, n) if a[r][col] != 0)
        a[col], a[pivot], b[col], b[pivot] = a[pivot], a[col], b[pivot], b[col]
        inv = 1 / a[col][col]
        a[col] = [x * inv for x in a[col]]
        b[col] *= inv
        for r in range(n):
            if r != col and a[r][col] != 0:
                f = a[r][col]
                a[r] = [x - f * y for x, y in zip(a[r], a[col])]
                b[r] -= f * b[col]
    visits = b
    spins = real = dummy = Fraction(0)
    for s, (transitions, spun, real_s, dummy_s) in enumerate(rows):
        spins += visits[s] * spun
        real += visits[s] * Fraction(real_s)
        dummy += visits[s] * Fraction(dummy_s)
        for target, weight in transitions:
            if target < 0:
                endings[-1 - target] += visits[s] * Fraction(weight, 37)
    goal = sum(p for p, (end, _) in zip(endings, chain["endings"]) if end == "goal")
    final = sum(p * Fraction(bal) for p, (_, bal) in zip(endings, chain["endings"]))
    return dict(p_goal=goal, spins=spins, real_wagered=real, dummy_wagered=dummy,
                loss=Fraction(chain["balance"]) - final)


class AgainstFractions(unittest.TestCase):
    # Small settings of every kind: waiting with dummies, follow-the-winner on a French
    # table with an increment, ultimate, a French zero on a staying dummy.
    CASES = [
        {},
        dict(wait_n=1, dummy_every=1, dummy_type="six_ds"),
        dict(target="ftw_color", table="French Roulette Gold", increment=0.5, balance=3.0,
             goal=2.0, max_loss=2.0),
        dict(target="ultimate", watch=["red", "ftw_parity"], wait_n=1, dummy_every=2,
             dummy_type="black", balance=3.0, goal=1.0, max_loss=2.0),
        dict(target="even", wait_n=2, dummy_every=1, dummy_type="black",
             table="French Roulette La Partage", balance=4.0, goal=2.0, max_loss=3.0,
             chips=[0.5, 1]),
        # A French table at a base unit of 0.1: half stakes of odd cents.
        dict(table="French Roulette La Partage", base_unit=0.1, wait_n=1, dummy_every=1,
             dummy_type="black", balance=0.8, goal=0.3, max_loss=0.6, chips=[0.1, 0.5, 1]),
        # Ultimate with four candidates, areas and a mode.
        dict(target="ultimate", watch=["red", "ftw_color", "high", "odd"], wait_n=1,
             dummy_every=2, dummy_type="six_ds", balance=3.0, goal=1.0, max_loss=2.0),
    ]

    def test_the_solve_agrees_with_exact_fractions(self):
        for changes in self.CASES:
            setting = dict(BASE, **changes)
            with self.subTest(**changes):
                plan = greedy(setting["chips"])
                exact = solve_in_fractions(ta.chain(setting, plan))
                figures = ta.exact(setting, plan)
                for key, value in exact.items():
                    self.assertAlmostEqual(figures[key], float(value), delta=1e-12, msg=key)
                self.assertLess(figures["error_bound"], 1e-12)


class Guards(unittest.TestCase):
    def test_a_run_that_cannot_end(self):
        with self.assertRaises(ta.RunNeverEnds) as caught:
            ta.exact(BASE, lambda amount: {})
        self.assertIn("never ends", str(caught.exception))

    def test_a_chain_beyond_the_cap(self):
        setting = dict(BASE, balance=100.0, goal=10.0, max_loss=50.0, wait_n=2,
                       dummy_every=3, dummy_type="six_ds")
        states = ta.size(setting, greedy(setting["chips"]))
        self.assertTrue(states["counted"])
        with self.assertRaises(ta.TooManyStates) as caught:
            ta.exact(setting, greedy(setting["chips"]), state_cap=50)
        message, size = caught.exception.args
        # Decided from probes: a floor below its count, or an estimate close to it.
        how = "more than" if size["at_least"] else "about"
        self.assertEqual(message, f"too large for an exact answer: {how} "
                                  f"{size['states']:.0f} states, beyond 50")
        self.assertEqual(size["limit"], 50)
        if size["at_least"]:
            self.assertLessEqual(size["states"], states["states"])
        else:
            self.assertGreaterEqual(size["states"], 0.97 * states["states"])
            self.assertLessEqual(size["states"], 1.25 * states["states"])
        self.assertLess(size["scale"], 1)

    def test_a_base_unit_below_the_smallest_chip(self):
        with self.assertRaises(ValueError):
            ta.exact(dict(BASE, base_unit=0.25), greedy(BASE["chips"]))


if __name__ == "__main__":
    unittest.main()
