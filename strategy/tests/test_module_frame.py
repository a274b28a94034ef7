"""Import of the strategy module: its namespace, the switch `test`, repeated, failed and
fresh imports, and the calling rules of the exported callables."""

import datetime
import importlib
import inspect
import os
import random
import subprocess
import sys
import tempfile
import textwrap
import time
import tkinter
import tkinter.simpledialog
import types
import unittest

import _tidewell_probe as probe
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
        support.bind_for_test(self, self.tw, test=1)
        again = importlib.import_module("Tidewell")
        self.assertIs(again, self.tw)
        self.assertEqual(again.test, 1)


class FreshImportTest(unittest.TestCase):
    """After `del sys.modules['Tidewell']` a new import makes a module of its own: its
    callables look names up in its namespace, and the first module's go on using theirs."""

    def setUp(self):
        self.first = support.import_tidewell()
        self.addCleanup(sys.modules.__setitem__, "Tidewell", self.first)
        del sys.modules["Tidewell"]
        self.second = importlib.import_module("Tidewell")

    def test_a_module_and_callables_of_its_own(self):
        self.assertIsNot(self.second, self.first)
        self.assertEqual(list(vars(self.second)), list(vars(self.first)))
        for name in CALLABLES:
            self.assertIsNot(getattr(self.second, name), getattr(self.first, name))
        support.bind_for_test(self, self.second, test=1)
        self.assertEqual(self.first.test, 0)

    def test_callables_look_names_up_in_their_own_module(self):
        log = support.CallLog()
        table = support.ScriptedTable(log, chips=(1.0, 5.0))
        support.bind_for_test(
            self, self.second, Spinpilot=table, time=support.FakeTime(log),
            datetime=support.FakeDatetime(),
            os=types.SimpleNamespace(path=types.SimpleNamespace(getsize=lambda path: 0)),
            Tidewell_Simulator=lambda *args: "yes")
        # A live run: start-up and close go to the table bound on the second module.
        with support.captured_stdout():
            self.second.Tidewell_Strategy("C", "T", "EUR", 1.0, 100, 0, 50, ["red"], "a@b.c",
                                          "v", False)
        self.assertEqual(log.names()[:2], ["is_light", "get_base_units"])
        self.assertEqual(log.names()[-1], "send_email")
        # The form reader asks the bound os for the size: 0 bytes, so no form.
        self.assertIsNone(self.second.read_data_from_file("nowhere/form_data.txt"))
        # The success rate runs the bound simulator, which always reaches the goal.
        self.assertEqual(self.second.Tidewell_Percentage(1, 100, 10, 50, "u", True), 100.0)
        support.bind_for_test(self, self.second, Tidewell_Percentage=lambda *args: 42.0)
        with support.captured_stdout():
            best = self.second.Tidewell_Optimal_Base_Unit("C", "T", "EUR", 100, 10, 50, "u")
        self.assertEqual(best, (1.0, 42.0))
        # The first module still runs its own simulator.
        random.seed(3)
        self.assertLess(self.first.Tidewell_Percentage(1, 100, 10, 50, "u", True), 100.0)


class FailedImportTest(unittest.TestCase):
    """A missing host module fails the import with the interpreter's own error and leaves
    no module behind, and a later import, once the module is there, runs every step again."""

    SCRIPT = textwrap.dedent("""
        import gc, importlib, os, sys, types
        folder = sys.argv[1]
        try:
            import Tidewell
        except ModuleNotFoundError as e:
            print("first:", type(e).__name__, e.name)
        else:
            print("first: imported")
        print("in sys.modules:", "Tidewell" in sys.modules)
        gc.collect()
        print("modules left:", sum(isinstance(o, types.ModuleType) and o.__name__ == "Tidewell"
                                   for o in gc.get_objects()))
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

    def test_missing_host_module(self):
        for missing in ("Live_Graph", "Spinpilot"):
            with self.subTest(missing=missing):
                self.assertEqual(self.run_without(missing), [
                    f"first: ModuleNotFoundError {missing}",
                    "in sys.modules: False",
                    "modules left: 0",
                    "second: 0 True True",
                ])


# The callables' parameter lists, written as the plain functions they stand for: for any
# call, the interpreter's own error for these is the error the module must raise.
def read_data_from_file(file_path): pass
def process_tidewell_data(data): pass
def Tidewell_Strategy(casino, table, currency, base_unit, initial_balance, goal, max_loss,
                      number, to_addr, version, liveStats): pass
def Tidewell_Simulator(base_unit, initial_balance, goal, max_loss): pass
def Tidewell_Percentage(base_unit, initial_balance, goal, max_loss, username,
                        already_checked): pass
def Tidewell_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss,
                               username): pass


SIGNATURES = [read_data_from_file, process_tidewell_data, Tidewell_Strategy,
              Tidewell_Simulator, Tidewell_Percentage, Tidewell_Optimal_Base_Unit]
# Bound with the module's calling rules.
RULED = [read_data_from_file, process_tidewell_data, Tidewell_Strategy,
         Tidewell_Simulator, Tidewell_Percentage, Tidewell_Optimal_Base_Unit]


class Loud:
    """An argument whose text must never be asked for: an error message that showed it
    would wait on a slow __repr__, or grow with a large value."""

    def __repr__(self):
        raise AssertionError("an argument's text was asked for")

    __str__ = __repr__


def wrong_calls(params):
    """(args, kwargs) of calls that a function of these parameters refuses."""
    n, first, last = len(params), params[0], params[-1]
    cases = [
        ((), {}),                                              # nothing
        ((Loud(),) * (n - 1), {}),                             # the last one missing
        ((Loud(),) * (n + 1), {}),                             # one too many
        ((Loud(),) * (n + 2), {}),
        ((Loud(),) * n, {first: Loud()}),                      # given twice
        ((Loud(),) * n, {last + "s": Loud()}),                 # unexpected
        ((Loud(),) * n, {"Roulette \udcff": Loud()}),          # unexpected, not encodable
        ({}, {p: Loud() for p in params[1:]}),                 # the first missing
        ((Loud(),) * (n + 1), {"other": Loud()}),              # unexpected before surplus
        ((Loud(),) * (n + 1), {first: Loud()}),                # given twice before surplus
        ((Loud(),), {first: Loud(), "other": Loud()}),         # the first wrong keyword
        ((Loud(),), {"other": Loud(), first: Loud()}),
        (([0] * 3_000_000,) * (n + 1), {}),                    # a large value
    ]
    if n >= 3:
        cases.append(((Loud(),), {params[2]: Loud()}))         # several missing, listed
    return [(tuple(args), kwargs) for args, kwargs in cases]


def right_calls(params):
    n = len(params)
    return [
        (tuple(range(n)), {}),
        ((), {p: i for i, p in reversed(list(enumerate(params)))}),
        (tuple(range(n // 2)), {p: i for i, p in enumerate(params) if i >= n // 2}),
    ]


def refusal(function, args, kwargs):
    try:
        function(*args, **kwargs)
    except TypeError as e:
        return str(e)
    raise AssertionError(f"{function.__name__} accepted {len(args)} arguments and {kwargs}")


class CallingRulesTest(unittest.TestCase):
    def setUp(self):
        self.tw = support.import_tidewell()
        self.log = support.CallLog()
        support.bind_for_test(self, self.tw, Spinpilot=support.RecordingHost(self.log),
                              time=support.FakeTime(self.log))

    def test_wrong_calls_raise_the_interpreters_own_error(self):
        for oracle in RULED:
            params = list(inspect.signature(oracle).parameters)
            for args, kwargs in wrong_calls(params):
                with self.subTest(callable=oracle.__name__, given=(len(args), list(kwargs))):
                    expected = refusal(oracle, args, kwargs)
                    with support.captured_stdout() as lines:
                        self.assertEqual(refusal(getattr(self.tw, oracle.__name__), args, kwargs),
                                         expected)
                    # Refused before any work: nothing printed, no host call, no pause.
                    self.assertEqual((lines, self.log), ([], []))

    def test_signatures(self):
        for oracle in RULED:
            with self.subTest(callable=oracle.__name__):
                self.assertEqual(inspect.signature(getattr(self.tw, oracle.__name__)),
                                 inspect.signature(oracle))

    def test_binding_for_pybind11_functions(self):
        # The same rules for a function defined with m.def over (*args, **kwargs).
        for oracle in SIGNATURES:
            params = list(inspect.signature(oracle).parameters)
            bind = probe.binder(oracle.__name__, params)
            for args, kwargs in wrong_calls(params):
                with self.subTest(callable=oracle.__name__, given=(len(args), list(kwargs))):
                    self.assertEqual(refusal(bind, args, kwargs), refusal(oracle, args, kwargs))
            for args, kwargs in right_calls(params):
                with self.subTest(callable=oracle.__name__, right=(len(args), list(kwargs))):
                    expected = inspect.signature(oracle).bind(*args, **kwargs).arguments
                    self.assertEqual(bind(*args, **kwargs), dict(expected))


if __name__ == "__main__":
    unittest.main()
