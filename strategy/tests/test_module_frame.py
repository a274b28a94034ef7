"""Import of the strategy module: its namespace, the switch `test`, repeated and failed
imports, and the calling rules of the exported callables."""

import datetime
import importlib
import os
import subprocess
import sys
import tempfile
import textwrap
import time
import tkinter
import tkinter.simpledialog
import unittest

import support

FRAME_NAMES = ["Spinpilot", "time", "random", "os", "tk", "json", "datetime",
               "simpledialog", "Live_Graph", "test"]
CALLABLES = ["read_data_from_file", "process_tidewell_data", "Tidewell_Strategy",
             "Tidewell_Simulator", "Tidewell_Percentage", "Tidewell_Optimal_Base_Unit"]


class NamespaceTest(unittest.TestCase):
    def setUp(self):
        self.tw = support.import_tidewell()

    def test_names_are_bound_in_order(self):
        names = [n for n in vars(self.tw) if not n.startswith("__")]
        self.assertEqual(names[:len(FRAME_NAMES)], FRAME_NAMES)
        exported = names[len(FRAME_NAMES):]
        # The callables that are built so far, in the order of the interface, and nothing else.
        self.assertEqual(exported, [c for c in CALLABLES if c in exported])

    def test_bound_objects(self):
        import random, json, Spinpilot, Live_Graph
        tw = self.tw
        self.assertIs(tw.Spinpilot, Spinpilot)
        self.assertIs(tw.time, time)
        self.assertIs(tw.random, random)
        self.assertIs(tw.os, os)
        self.assertIs(tw.tk, tkinter)
        self.assertIs(tw.json, json)
        self.assertIs(tw.datetime, datetime.datetime)
        self.assertIs(tw.simpledialog, tkinter.simpledialog)
        self.assertIs(tw.Live_Graph, Live_Graph)
        self.assertEqual(tw.test, 0)
        self.assertIs(type(tw.test), int)

    def test_second_import_is_the_same_module_and_keeps_test(self):
        self.tw.test = 1
        try:
            again = importlib.import_module("Tidewell")
            self.assertIs(again, self.tw)
            self.assertEqual(again.test, 1)
        finally:
            self.tw.test = 0


class FailedImportTest(unittest.TestCase):
    """A missing host module fails the import with the interpreter's own error, and a
    later import, once the module is there, runs every step again."""

    SCRIPT = textwrap.dedent("""
        import importlib, os, sys
        folder = sys.argv[1]
        try:
            import Tidewell
        except ModuleNotFoundError as e:
            print("first:", type(e).__name__, e.name)
        else:
            print("first: imported")
        print("in sys.modules:", "Tidewell" in sys.modules)
        with open(os.path.join(folder, sys.argv[2] + ".py"), "w") as f:
            f.write("class LiveGraph: pass\\n")
        importlib.invalidate_caches()
        import Tidewell
        print("second:", Tidewell.test, "Live_Graph" in vars(Tidewell), "Spinpilot" in vars(Tidewell))
    """)

    def run_without(self, missing):
        with tempfile.TemporaryDirectory() as folder:
            present = {"Spinpilot", "Live_Graph"} - {missing}
            for name in present:
                with open(os.path.join(folder, name + ".py"), "w") as f:
                    f.write("class LiveGraph: pass\n")
            env = dict(os.environ, PYTHONPATH=os.pathsep.join([support.module_dir(), folder]))
            out = subprocess.run([sys.executable, "-c", self.SCRIPT, folder, missing],
                                 env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(out.returncode, 0, out.stderr)
            return out.stdout.splitlines()

    def test_missing_live_graph(self):
        self.assertEqual(self.run_without("Live_Graph"), [
            "first: ModuleNotFoundError Live_Graph",
            "in sys.modules: False",
            "second: 0 True True",
        ])

    def test_missing_spinpilot(self):
        self.assertEqual(self.run_without("Spinpilot"), [
            "first: ModuleNotFoundError Spinpilot",
            "in sys.modules: False",
            "second: 0 True True",
        ])


if __name__ == "__main__":
    unittest.main()
