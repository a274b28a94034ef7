"""Reference counting: the live run, the form functions and the planning callables, played
many times in one process, leave no interpreter objects or memory behind."""

import gc
import json
import os
import random
import sys
import tempfile
import unittest

import support
from support import ScriptedTable

tw = support.import_tidewell()


def rss_kib():
    """The process's resident memory, where the platform tells it."""
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024
    except (OSError, ValueError, AttributeError):
        return 0


class RefcountTest(unittest.TestCase):
    def setUp(self):
        support.bind_for_test(self, tw, "Spinpilot", "time", "Live_Graph", "datetime", "random")
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.form = os.path.join(self.folder.name, "form_data.txt")

    def one_round(self):
        # A whole live run with the statistics window, staying dummies and real bets.
        log = support.CallLog()
        tw.Spinpilot = ScriptedTable(log, seed=[1, 3], spins=[2, 4, 6, 8, 1], chips=(0.5, 1, 5),
                                     optimize_bet_placement=([0.5, 0], [1, 1]))
        tw.time = support.FakeTime(log)
        tw.Live_Graph = support.RecordingGraphModule(log)
        tw.datetime = support.FakeDatetime()  # new each round: it keeps the formats asked
        with support.captured_stdout():
            tw.Tidewell_Strategy("C", "T", "EUR", 1.0, 100, 2, 40, ["red", 2, 2, "six_ds", 0.5],
                                 "a@b.c", "v", True)
            # A run that fails half-way: its error path must release what it holds.
            tw.Spinpilot = ScriptedTable(log, spins=[2], click_on_red=RuntimeError("gone"))
            with self.assertRaises(RuntimeError):
                tw.Tidewell_Strategy("C", "T", "EUR", 1.0, 100, 2, 40, ["red"], "a@b.c", "v", False)
            # The form functions, with good and bad content.
            with open(self.form, "w") as f:
                json.dump({"option_menu_tidewell": "ultimate", "selected_modes": ["red", 5],
                           "wait_n": "3", "tidewell_prog": "nan"}, f)
            tw.process_tidewell_data(tw.read_data_from_file(self.form))
            with open(self.form, "w") as f:
                f.write("{broken")
            with self.assertRaises(ValueError):
                tw.read_data_from_file(self.form)
            # The planning callables, on the fast path and through a replaced generator.
            tw.random = random
            random.seed(5)
            for _ in range(5):
                tw.Tidewell_Simulator(1, 100, 50, 100)
            tw.Tidewell_Percentage(1, 100, 50, 100, "u", True)
            tw.Spinpilot = support.RecordingHost(log, get_base_units=lambda *a: [0.5, 1, 500])
            tw.Tidewell_Optimal_Base_Unit("C", "T", "EUR", 100, 50, 100, "u")
            scripted = iter([7, 20] * 10000)
            tw.random = type("Scripted", (), {"randint": staticmethod(lambda a, b: next(scripted))})
            tw.Tidewell_Simulator(1, 100, 50, 100)
            with self.assertRaises(ValueError):
                tw.Tidewell_Simulator(0, 100, 50, 100)

    def measure(self):
        gc.collect()
        return len(gc.get_objects()), sys.getallocatedblocks(), rss_kib()

    def test_no_growth_over_many_rounds(self):
        # The interpreter's caches and free lists fill during the first rounds and then
        # settle; a real leak keeps growing. So the growth is judged over the later rounds.
        for _ in range(600):
            self.one_round()
        objects0, blocks0, rss0 = self.measure()
        rounds = 300
        for _ in range(rounds):
            self.one_round()
        objects1, blocks1, rss1 = self.measure()
        # One object or block kept per round would already show as 300.
        self.assertLess(objects1 - objects0, 50, "interpreter objects left behind")
        if blocks0:  # 0 under the plain malloc allocator of a sanitizer run
            self.assertLess(blocks1 - blocks0, 250, "interpreter memory blocks left behind")
            # Not in a sanitizer run either: there freed memory waits in AddressSanitizer's
            # quarantine (up to 256 MB), so resident memory grows until that is full, and
            # LeakSanitizer checks what C++ leaves behind at exit instead.
            self.assertLess(rss1 - rss0, 8 * 1024, "resident memory grew")

if __name__ == "__main__":
    unittest.main()
