"""The host sees the same calls, with the same arguments, in the same order, as the
recording made before the host boundary was made leaner (fixtures/host_calls.json), and
the log is the same byte for byte wherever it is printed; with the log dropped
(sys.stdout None) the calls are still the same."""

import json
import unittest

import host_calls
from simsupport import needs_live_run, live_module


@needs_live_run
class SameCallsAsRecorded(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(host_calls.FIXTURE, encoding="utf-8") as f:
            cls.recorded = json.load(f)
        cls.tidewell = live_module()

    def check(self, got, field):
        for name, _ in host_calls.SETTINGS:
            with self.subTest(setting=name):
                for run, (a, b) in enumerate(zip(got[name][field],
                                                 self.recorded[name][field]), 1):
                    self.assertEqual(a, b, f"{field} of run {run} differ")

    def test_log_printed(self):
        got = host_calls.record(self.tidewell, "text")
        self.check(got, "calls")
        self.check(got, "logs")

    def test_log_dropped(self):
        self.check(host_calls.record(self.tidewell, None), "calls")


if __name__ == "__main__":
    unittest.main()


@needs_live_run
class RebindingNoticedAtNextUse(unittest.TestCase):
    """Names the module looks up at use, rebound in the middle of a run by a host
    callback: the very next use finds the new binding."""

    def test_mid_run(self):
        import builtins
        import io
        import sys
        import types
        import Spinpilot
        from tidewell_sim import runner
        from tidewell_sim.clock import SimClock
        from tidewell_sim.wheel import Wheel

        tw = live_module()
        st = runner.RunSettings(target="red", wait_n=0, dummy_type="none", goal=30)
        clock = SimClock()
        table = st.make_table(Wheel("rebind"), clock)
        seen = {"copy": 0, "red": 0, "sleeps": 0, "printed": [], "builtin": []}
        out = io.StringIO()

        class OtherClock:
            def sleep(self, seconds):
                seen["sleeps"] += 1
                clock.sleep(seconds)

            def time(self):
                return clock.time()

        def rebind(after):
            # After the 5th spin: a new click_on_red in the host module's dict; after the
            # 10th: another host module, another clock, and the log switched on.
            if after == 5:
                own = vars(Spinpilot)["click_on_red"]

                def counted(*args):
                    seen["red"] += 1
                    return own(*args)
                Spinpilot.click_on_red = counted
            elif after == 10:
                copy = types.ModuleType("Spinpilot")
                for name, value in vars(Spinpilot).items():
                    if callable(value) and not name.startswith("_"):
                        copy.__dict__[name] = counting(name, value)
                tw.Spinpilot = copy
                tw.time = OtherClock()
                sys.stdout = out
            elif after == 12:
                tw.print = seen["printed"].append
            elif after == 14:
                del tw.print  # the builtin print again, to sys.stdout
            elif after == 16:
                builtins.print = seen["builtin"].append  # the builtins alone change

        def counting(name, value):
            def call(*args, **kwargs):
                seen["copy"] += 1
                return value(*args, **kwargs)
            return call

        spins = [0]
        own_closed = table.bet_time_closed

        def closed(*args):
            answer = own_closed(*args)
            spins[0] += 1
            rebind(spins[0])
            return answer
        table.bet_time_closed = closed
        self.addCleanup(setattr, tw, "Spinpilot", Spinpilot)
        self.addCleanup(vars(tw).pop, "print", None)
        self.addCleanup(setattr, builtins, "print", builtins.print)
        saved = sys.stdout
        try:
            runner.live_run(tw, st, table, clock)
        finally:
            sys.stdout = saved
        self.assertGreater(seen["red"], 0)
        self.assertGreater(seen["copy"], 0)
        self.assertGreater(seen["sleeps"], 0)
        # The lines of spin 11 went to sys.stdout, those from spin 13 on to the new print.
        self.assertIn("[TW] Result spin 11:", out.getvalue())
        self.assertNotIn("[TW] Result spin 13:", out.getvalue())
        self.assertTrue(any(line.startswith("[TW] Result spin 13:") for line in seen["printed"]))
        self.assertIn("[TW] Result spin 15:", out.getvalue())
        self.assertNotIn("[TW] Result spin 17:", out.getvalue())
        self.assertTrue(any(line.startswith("[TW] Result spin 17:") for line in seen["builtin"]))
        self.assertNotIn("[TW] Result spin 9:", out.getvalue())
