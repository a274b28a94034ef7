"""`plan` as a whole within its bound: every part priced before any is built, the parts
worked out in order while they fit, what does not fit said in one line. The clock is
injected, so nothing here depends on how fast the machine is."""

from dataclasses import replace
import unittest

from tidewell_sim import analysis, planning, report_plan, runner


@unittest.skipUnless(analysis.available(), "tidewell_analysis is not built")
class PlanWithinItsBound(unittest.TestCase):
    def plan(self, st, seconds):
        # A clock that never moves: only the prices decide what fits.
        return planning.exact_plan(st, seed=3, seconds=seconds, clock=lambda: 0.0)

    def test_what_fits_is_the_exact_answer_and_what_does_not_is_named(self):
        st = runner.RunSettings()
        whole = self.plan(st, seconds=60.0)
        self.assertEqual(whole.left_out, "")
        self.assertEqual(whole.setting, analysis.exact(st))
        others = [c for c in whole.chips if c.chip != st.base_unit]
        for c in others:
            with self.subTest(chip=c.chip):
                self.assertEqual(c.figures, analysis.exact(replace(st, base_unit=c.chip)))
        # Room for the setting and its flat bet alone: every other chain is left out, and
        # the one line names the chips and the setting without dummies.
        prices = [analysis.price(st).seconds, analysis.price(st, flat=True).seconds]
        room = (planning.PLAN_RESERVE + sum(prices) + 2 * planning.LENGTH_SECONDS_PER_TRANSITION
                * planning.LENGTH_WORK) * (1 + 1e-9)  # the plan's own sums round otherwise
        tight = self.plan(st, seconds=room)
        self.assertEqual(tight.setting, whole.setting)
        self.assertIsNotNone(tight.run.flat)
        self.assertIsNone(tight.without_dummies)
        self.assertEqual(tight.without_dummies_reason,
                         f"left out to keep the plan within {room:g} s")
        chips = ", ".join(f"{c.chip:g}" for c in others)
        self.assertRegex(tight.left_out,
                         rf"^Left out to keep the plan within {room:g} s: your setting "
                         rf"without dummies and chips {chips} \(about [\d,]+ s more of "
                         rf"exact work\)$")
        self.assertIn(tight.left_out, report_plan.exact_plan(tight))
        for c in tight.chips:
            if c.chip != st.base_unit and c.chip <= st.balance:
                self.assertIsNone(c.figures)

    def test_without_dummies_is_the_setting_with_dummy_every_0(self):
        st = runner.RunSettings()
        plan = self.plan(st, seconds=60.0)
        self.assertEqual(plan.without_dummies, analysis.exact(replace(st, dummy_every=0)))
        self.assertLess(plan.without_dummies.dummy_wagered, plan.setting.dummy_wagered)
        # A setting with no staying dummies is its own.
        plain = replace(st, dummy_type="none")
        plan = self.plan(plain, seconds=60.0)
        self.assertIs(plan.without_dummies, plan.setting)

    def test_a_refused_setting_is_sampled_within_what_is_left(self):
        st = runner.RunSettings(balance=100000.0, goal=50000.0, max_loss=100000.0,
                                base_unit=0.1)
        price = analysis.price(st)
        self.assertTrue(price.refused)
        self.assertGreater(price.scale, 0)
        plan = self.plan(st, seconds=planning.PLAN_RESERVE)
        self.assertIsNone(plan.setting)
        self.assertRegex(plan.reason, r"would be answered$")
        self.assertIsNotNone(plan.sampled)


if __name__ == "__main__":
    unittest.main()
