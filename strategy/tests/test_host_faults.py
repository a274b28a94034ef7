"""A host that fails: every operation a live run uses is made to raise at one of its calls
in turn. The original exception must reach the caller unchanged, the run must make no
report past the failure, and the module must play the next run exactly as before."""

import unittest

import support
from support import ScriptedTable

tw = support.import_tidewell()

ARGS = ("Casino X", "Roulette A", "EUR", 1.0, 100, 2, 40)
NUMBER = ["red", 2, 2, "six_ds", 0.5]
# Operations whose failure the run absorbs by design: the chip query falls back to the
# base unit, the keep-alive dummy survives a failing chip plan and a failing undo.
ABSORBED = {"get_base_units", "find_best_combination", "click_at_undo"}
CLOSE = ["format_time", "save_balance", "save_data", "send_email", "graph.run"]


class HostFault(Exception):
    """The one exception a test injects."""


class Injector:
    """Counts the calls of one operation and raises at the k-th."""

    def __init__(self, name, k):
        self.name, self.k, self.calls = name, k, 0
        self.error = HostFault(f"{name} failed at call {k}")

    def hit(self, name):
        if name == self.name:
            self.calls += 1
            if self.calls == self.k:
                raise self.error


class FaultyHost:
    def __init__(self, inner, injector):
        self._inner, self._injector = inner, injector

    def __getattr__(self, name):
        operation = getattr(self._inner, name)

        def call(*args, **kwargs):
            if name == "get_base_units":
                # The scripted table starts spinning once start-up asked for the chips.
                answer = operation(*args, **kwargs)
                self._injector.hit(name)
                return answer
            self._injector.hit(name)
            return operation(*args, **kwargs)
        return call


class FaultyTime(support.FakeTime):
    def __init__(self, log, injector):
        super().__init__(log)
        self.injector = injector

    def sleep(self, seconds):
        self.injector.hit("sleep")
        super().sleep(seconds)

    def time(self):
        self.injector.hit("time.time")
        return super().time()


class FaultyGraphs(support.RecordingGraphModule):
    def __init__(self, log, injector):
        super().__init__(log)
        inner, module = self.LiveGraph, self

        class LiveGraph(inner):
            def __init__(self, *args):
                injector.hit("LiveGraph")
                super().__init__(*args)

            def __getattr__(self, name):
                method = super().__getattr__(name)

                def call(*args):
                    injector.hit(f"graph.{name}")
                    return method(*args)
                return call

        self.LiveGraph = LiveGraph


class HostFaultTest(unittest.TestCase):
    def setUp(self):
        support.bind_for_test(self, tw, "Spinpilot", "time", "Live_Graph",
                              datetime=support.FakeDatetime())

    def run_once(self, injector):
        log = support.CallLog()
        table = ScriptedTable(log, seed=[1, 3], spins=[2, 4, 6, 8, 1],
                              chips=(0.5, 1, 5), is_light=[True, False],
                              optimize_bet_placement=([0.5, 0], [0, 0]))
        tw.Spinpilot = FaultyHost(table, injector)
        tw.time = FaultyTime(log, injector)
        tw.Live_Graph = FaultyGraphs(log, injector)
        with support.captured_stdout() as lines:
            try:
                tw.Tidewell_Strategy(*ARGS, NUMBER, "me@example.com", "v7", True)
                error = None
            except HostFault as e:
                error = e
        return log, lines, error

    def test_every_operation_failing_in_turn(self):
        baseline_log, baseline_lines, error = self.run_once(Injector(None, 0))
        self.assertIsNone(error)
        self.assertEqual(baseline_lines[-1], "[TW] Exit loop: goal reached.")
        names = baseline_log.names()
        operations = sorted(set(names) | {"time.time"})
        for name in operations:
            count = names.count(name) if name != "time.time" else 2
            for k in sorted({1, (count + 1) // 2, count}):
                with self.subTest(operation=name, call=k):
                    injector = Injector(name, k)
                    log, lines, error = self.run_once(injector)
                    if error is None:
                        self.assertIn(name, ABSORBED, "a failure went unreported")
                        self.assertEqual(lines[-1], "[TW] Exit loop: goal reached.")
                    else:
                        self.assertIs(error, injector.error)
                        made = log.names()
                        if name not in CLOSE:
                            self.assertNotIn("save_data", made)
                            self.assertNotIn("send_email", made)
                        else:
                            # The close stops at the failing step: nothing after it.
                            later = CLOSE[CLOSE.index(name) + 1:]
                            self.assertFalse(set(later) & set(made[made.index("format_time"):]
                                                               if "format_time" in made else []))
                    # The next run in the same process plays exactly as the first.
                    again_log, again_lines, again_error = self.run_once(Injector(None, 0))
                    self.assertIsNone(again_error)
                    self.assertEqual(again_lines, baseline_lines)
                    self.assertEqual(again_log, baseline_log)


if __name__ == "__main__":
    unittest.main()
