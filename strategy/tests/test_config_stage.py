"""The run parameter stage: the parameter list, the saved form under APPDATA with its
consume-once rule and its wait, and the Params line."""

import json
import os
import tempfile
import textwrap
import types
import unittest
from unittest import mock

import _tidewell_probe as probe
import support

DEFAULT_WATCH = ["red", "black", "even"]


def params_line(target, wait_n, dummy_every, dummy_type, increment, watch):
    return (f"[TW] Params -> target={target}, wait_n={wait_n}, dummy_every={dummy_every}, "
            f"dummy_type={dummy_type}, increment_unit_raw={increment}, "
            f"ultimate_watch_list={watch}")


class Interrupting:
    def __str__(self):
        raise KeyboardInterrupt


class Unprintable:
    def __str__(self):
        raise ValueError("no text form")


class ParameterListTest(unittest.TestCase):
    # number, (target, watch list, wait_n, dummy_every, dummy_type, increment_unit_raw)
    CASES = [
        (["Red"], ("red", None, 0, 0, None, 0.0)),
        (["magenta", "x"], ("red", None, 0, 0, None, 0.0)),
        (["red", -3, "none", "BLACK", -2], ("red", None, 0, 0, "black", 0.0)),
        (["red", 2.9, "3", "black", "1.5"], ("red", None, 2, 3, "black", 1.5)),
        (["ultimate", " Red, ftw_color ,zero,red", 3, 2, "SixDS", 1.5],
         ("ultimate", ["red", "ftw_color", "red"], 3, 2, "six_ds", 1.5)),
        (["ultimate", ["ODD", 7, "ftw_range"]],
         ("ultimate", ["odd", "ftw_range"], 0, 0, None, 0.0)),
        (["ultimate"], ("ultimate", DEFAULT_WATCH, 0, 0, None, 0.0)),
        (["ultimate", ("Low", "ultimate")], ("ultimate", ["low"], 0, 0, None, 0.0)),
        (["ultimate", [], 1], ("ultimate", DEFAULT_WATCH, 1, 0, None, 0.0)),
        (["odd", "4", "null", "six-ds", "abc"], ("odd", None, 4, 0, None, 0.0)),
        ((" FTW_Range ", " 7 ", "1_0", "sixds", "1e2"),
         ("ftw_range", None, 7, 10, "six_ds", 100.0)),
        (["ftw color", 1], ("red", None, 1, 0, None, 0.0)),           # the form's aliases only
        (["red", "2.5", 2.9, "", " "], ("red", None, 0, 2, None, 0.0)),
        (["red", True, False, None, None], ("red", None, 1, 0, None, 0.0)),
        (["red", None, None, "none", None], ("red", None, 0, 0, None, 0.0)),
        (["red", "", " NULL ", "null", "-0"], ("red", None, 0, 0, None, -0.0)),
        (["red", 1, 1, "black", float("inf")], ("red", None, 1, 1, "black", 0.0)),
        (["red", 1, 1, "black", "nan"], ("red", None, 1, 1, "black", 0.0)),
        (["red", float("inf"), float("nan")], ("red", None, 0, 0, None, 0.0)),
        (["red", 10**30, -10**30], ("red", None, 2**63 - 1, 0, None, 0.0)),  # held in 64 bits
        ([], ("red", None, 0, 0, None, 0.0)),
        ("black", ("red", None, 0, 0, None, 0.0)),     # a text: "b", "l", ... name nothing
        (None, ("red", None, 0, 0, None, 0.0)),
        ([Unprintable(), Unprintable(), Unprintable(), Unprintable()],
         ("red", None, 0, 0, None, 0.0)),
        (["ultimate", ["odd", Unprintable()], 2], ("ultimate", DEFAULT_WATCH, 2, 0, None, 0.0)),
    ]

    def test_cases(self):
        for number, expected in self.CASES:
            with self.subTest(number=number):
                with support.captured_stdout() as lines:
                    got = probe.obtain_run_parameters({}, number)
                self.assertEqual(repr(got), repr(expected))
                self.assertEqual(len(lines), 1)
                self.assertTrue(lines[0].startswith("[TW] Params -> target="))

    def test_params_lines(self):
        cases = [
            (["Red"], params_line("red", 0, 0, None, 0.0, None)),
            (["ultimate", " Red, ftw_color ,zero,red", 3, 2, "SixDS", 1.5],
             params_line("ultimate", 3, 2, "six_ds", 1.5, "['red', 'ftw_color', 'red']")),
            # The line shows the integer as given; the run holds it in 64 bits.
            (["red", 10**30], params_line("red", 10**30, 0, None, 0.0, None)),
        ]
        for number, line in cases:
            with self.subTest(number=number):
                with support.captured_stdout() as lines:
                    probe.obtain_run_parameters({}, number)
                self.assertEqual(lines, [line])

    def test_line_goes_through_the_namespace_print(self):
        printed = []
        probe.obtain_run_parameters({"print": printed.append}, ["black"])
        self.assertEqual(printed, [params_line("black", 0, 0, None, 0.0, None)])

    def test_interrupts_are_not_swallowed(self):
        for number in ([Interrupting()], ["red", Interrupting()], ["red", 1, Interrupting()],
                       ["ultimate", [Interrupting()]], ["red", 1, 1, Interrupting()]):
            with self.subTest(number=number), self.assertRaises(KeyboardInterrupt):
                probe.obtain_run_parameters({}, number)


class FormFolder:
    """A temporary APPDATA for one test, and its form file."""

    def __init__(self, test):
        self.root = tempfile.TemporaryDirectory()
        test.addCleanup(self.root.cleanup)
        patcher = mock.patch.dict(os.environ, {"APPDATA": self.root.name})
        patcher.start()
        test.addCleanup(patcher.stop)
        self.folder = os.path.join(self.root.name, "Brightodds_Roulette")
        self.path = os.path.join(self.folder, "form_data.txt")

    def write(self, content):
        os.makedirs(self.folder, exist_ok=True)
        with open(self.path, "w") as f:
            f.write(content if isinstance(content, str) else json.dumps(content))

    def content(self):
        with open(self.path) as f:
            return f.read()


class WritingTime(support.FakeTime):
    """Pauses move a virtual clock; the pause numbered `after` writes the form."""

    def __init__(self, form=None, after=3, action=None):
        super().__init__()
        self.form, self.after, self.action = form, after, action

    def sleep(self, seconds):
        super().sleep(seconds)
        if len(self.sleeps()) == self.after:
            self.action()


class SavedFormTest(unittest.TestCase):
    def setUp(self):
        self.tw = support.import_tidewell()
        self.form = FormFolder(self)
        self.time = support.FakeTime()

    def namespace(self, **names):
        ns = {"os": os, "json": json, "time": self.time,
              "read_data_from_file": self.tw.read_data_from_file,
              "process_tidewell_data": self.tw.process_tidewell_data}
        ns.update(names)
        return ns

    def run_stage(self, ns=None, number=0):
        with support.captured_stdout() as lines:
            got = probe.obtain_run_parameters(ns or self.namespace(), number)
        return got, lines

    def test_pending_form_is_used_and_consumed(self):
        self.form.write({"option_menu_tidewell": "ultimate", "selected_modes": ["odd", "Low"],
                         "wait_n": "3", "wait_after": "1", "wait_action": "SixDS",
                         "tidewell_prog": "0.5"})
        got, lines = self.run_stage()
        self.assertEqual(got, ("ultimate", ["odd", "low"], 3, 2, "six_ds", 0.5))
        self.assertEqual(lines, [params_line("ultimate", 3, 2, "six_ds", 0.5, "['odd', 'low']")])
        self.assertEqual(self.form.content(), "")
        self.assertEqual(self.time.sleeps(), [])

    def test_zero_in_any_form_takes_the_saved_form(self):
        for number in (0, 0.0, False, -0.0):
            with self.subTest(number=number):
                self.form.write({"bet": "odd"})
                got, _ = self.run_stage(number=number)
                self.assertEqual(got, ("odd", None, 0, 0, "black", 0.0))
                self.assertEqual(self.form.content(), "")

    def test_missing_folder_is_made_and_missing_file_fails_at_the_first_read(self):
        self.assertFalse(os.path.exists(self.form.folder))
        with self.assertRaises(FileNotFoundError) as caught:
            self.run_stage()
        self.assertEqual(caught.exception.filename, self.form.path)
        self.assertTrue(os.path.isdir(self.form.folder))
        self.assertFalse(os.path.exists(self.form.path))
        self.assertEqual(self.time.sleeps(), [])

    def test_empty_form_is_waited_on_and_the_late_form_stays_pending(self):
        self.form.write("")
        # 1-3: the file is still empty; the third pause ends with the host writing a form.
        self.time = WritingTime(after=3, action=lambda: self.form.write({"bet": "high", "n": 2}))
        got, lines = self.run_stage()
        self.assertEqual(got, ("high", None, 2, 0, "black", 0.0))
        self.assertEqual(self.time.sleeps(), [0.05, 0.05, 0.05])
        # Not emptied: the next run started from the form finds it at once, and takes it.
        self.assertEqual(json.loads(self.form.content()), {"bet": "high", "n": 2})
        self.time = support.FakeTime()
        got, _ = self.run_stage()
        self.assertEqual(got[0], "high")
        self.assertEqual(self.time.sleeps(), [])
        self.assertEqual(self.form.content(), "")

    def test_a_consumed_form_drives_one_run_only(self):
        self.form.write({"bet": "even"})
        self.assertEqual(self.run_stage()[0][0], "even")
        self.time = WritingTime(after=2, action=lambda: self.form.write({"bet": "odd"}))
        self.assertEqual(self.run_stage()[0][0], "odd")
        self.assertEqual(self.time.sleeps(), [0.05, 0.05])

    def test_json_null_is_waited_on_like_an_empty_file(self):
        self.form.write("null")
        self.time = WritingTime(after=2, action=lambda: self.form.write({"bet": "low"}))
        self.assertEqual(self.run_stage()[0][0], "low")
        self.assertEqual(self.time.sleeps(), [0.05, 0.05])

    def test_interrupt_ends_the_wait_and_leaves_the_file(self):
        self.form.write("")

        def interrupt():
            raise KeyboardInterrupt

        self.time = WritingTime(after=4, action=interrupt)
        with self.assertRaises(KeyboardInterrupt):
            self.run_stage()
        self.assertEqual(len(self.time.sleeps()), 4)
        self.assertEqual(self.form.content(), "")

    def test_unreadable_form_fails_unchanged(self):
        for content, error in (("\n", json.JSONDecodeError), ("{", json.JSONDecodeError)):
            with self.subTest(content=content):
                self.form.write(content)
                with self.assertRaises(error):
                    self.run_stage()
                self.assertEqual(self.form.content(), content)   # not consumed

    def test_host_replacements_are_looked_up_at_each_use(self):
        reads = []

        def read(path):
            reads.append(path)
            return None if len(reads) < 3 else {"bet": "black"}

        resolved = []

        def process(data):
            resolved.append(data)
            return ("black", None, 1, 2, "six_ds", 0.5)

        self.form.write('{"bet": "odd"}')     # never read: the replacement is used
        got, lines = self.run_stage(self.namespace(read_data_from_file=read,
                                                   process_tidewell_data=process))
        self.assertEqual(got, ("black", None, 1, 2, "six_ds", 0.5))
        self.assertEqual(reads, [self.form.path] * 3)
        self.assertEqual(resolved, [{"bet": "black"}])
        self.assertEqual(self.time.sleeps(), [0.05, 0.05])
        # The first read found nothing, so nothing was emptied.
        self.assertEqual(self.form.content(), '{"bet": "odd"}')

    # what the host's process_tidewell_data gives, what the run holds, the Params line
    REPLACED = [
        (("zero", None, 2, 1, "black", 0.5), ("red", None, 2, 1, "black", 0.5),
         params_line("red", 2, 1, "black", 0.5, None)),
        ((5, ["odd"], 0, 0, None, None), ("red", None, 0, 0, None, None),
         params_line("red", 0, 0, None, None, "['odd']")),
        (["ultimate", [], 1, 0, "black", 0.0], ("ultimate", DEFAULT_WATCH, 1, 0, "black", 0.0),
         params_line("ultimate", 1, 0, "black", 0.0, "['red', 'black', 'even']")),
        (("ultimate", None, 1, 0, "BLACK", 3), ("ultimate", DEFAULT_WATCH, 1, 0, "BLACK", 3.0),
         params_line("ultimate", 1, 0, "BLACK", 3, "['red', 'black', 'even']")),
        (("ultimate", ("odd", "odd"), True, -4, None, -1.5),
         ("ultimate", ["odd", "odd"], 1, -4, None, -1.5),
         params_line("ultimate", True, -4, None, -1.5, "('odd', 'odd')")),
        (iter(["red", None, 10**30, 0, None, 0.0]), ("red", None, 2**63 - 1, 0, None, 0.0),
         params_line("red", 10**30, 0, None, 0.0, None)),
        # Texts no encoder takes (a lone surrogate) are held and shown as they are.
        (("red", None, 0, 0, "black \udcff", 0.0), ("red", None, 0, 0, "black \udcff", 0.0),
         params_line("red", 0, 0, "black \udcff", 0.0, None)),
        (("ultimate", ["odd\udcff", "red"], 1, 0, None, 0.0),
         ("ultimate", ["odd\udcff", "red"], 1, 0, None, 0.0),
         params_line("ultimate", 1, 0, None, 0.0, "['odd\\udcff', 'red']")),
        (("red \udcff", None, 0, 0, None, 0.0), ("red", None, 0, 0, None, 0.0),
         params_line("red", 0, 0, None, 0.0, None)),
        # A whole number given as a float is that number, and shown as given.
        (("red", None, 3.0, 1.0, "six_ds", 0.0), ("red", None, 3, 1, "six_ds", 0.0),
         params_line("red", 3.0, 1.0, "six_ds", 0.0, None)),
    ]

    def test_values_of_a_replaced_resolver_are_used_as_they_come(self):
        for given, held, line in self.REPLACED:
            with self.subTest(given=given):
                ns = self.namespace(read_data_from_file=lambda path: {},
                                    process_tidewell_data=lambda data, g=given: g)
                got, lines = self.run_stage(ns)
                self.assertEqual(repr(got), repr(held))
                self.assertEqual(lines, [line])

    def test_unusable_values_of_a_replaced_resolver(self):
        cases = [
            (("red", None, 1, 2, "black"), ValueError,
             "not enough values to unpack (expected 6, got 5)"),
            (("red", None, 1, 2, "black", 0.0, 7), ValueError,
             "too many values to unpack (expected 6)"),
            (None, TypeError, "cannot unpack non-iterable NoneType object"),
            (("red", None, "3", 0, None, 0.0), TypeError,
             "wait_n must be a whole number, not str"),
            (("red", None, 0, 1.5, None, 0.0), TypeError,
             "dummy_every must be a whole number, not float"),
            (("red", None, float("inf"), 0, None, 0.0), TypeError,
             "wait_n must be a whole number, not float"),
            (("red", None, 0, 0, 6, 0.0), TypeError, "dummy_type must be None or a text, not int"),
            (("red", None, 0, 0, None, "1.5"), TypeError,
             "increment_unit_raw must be None or a number, not str"),
            (("ultimate", "odd", 0, 0, None, 0.0), TypeError,
             "ultimate_watch_list must be a list of texts, not str"),
            (("ultimate", ["odd", 1], 0, 0, None, 0.0), TypeError, "entry must be a text, not int"),
        ]
        for given, error, message in cases:
            with self.subTest(given=given):
                ns = self.namespace(read_data_from_file=lambda path: {},
                                    process_tidewell_data=lambda data, g=given: g)
                with self.assertRaises(error) as caught:
                    self.run_stage(ns)
                self.assertIn(message, str(caught.exception))

    def test_folder_without_appdata(self):
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        xdg = os.path.join(home.name, "xdg")
        env = {k: v for k, v in os.environ.items() if k not in ("APPDATA", "XDG_CONFIG_HOME")}
        # folder the per-user configuration lives in on this platform, expected form file
        cases = [
            ({"XDG_CONFIG_HOME": xdg}, os.path.join(xdg, "Brightodds_Roulette", "form_data.txt")),
            ({"XDG_CONFIG_HOME": ""},
             os.path.join(home.name, ".config", "Brightodds_Roulette", "form_data.txt")),
            ({}, os.path.join(home.name, ".config", "Brightodds_Roulette", "form_data.txt")),
        ]
        for extra, expected in cases:
            with self.subTest(extra=extra), \
                    mock.patch.dict(os.environ, dict(env, HOME=home.name, **extra), clear=True):
                reads = []
                ns = self.namespace(os=types.SimpleNamespace(
                    environ=os.environ, name="posix", path=os.path, makedirs=os.makedirs),
                    read_data_from_file=lambda p: reads.append(p) or {})
                self.run_stage(ns)
                self.assertEqual(reads, [expected])
                self.assertTrue(os.path.isdir(os.path.dirname(expected)))
        # On Windows APPDATA is always there; without it the run fails with KeyError.
        with mock.patch.dict(os.environ, env, clear=True):
            ns = self.namespace(os=types.SimpleNamespace(
                environ=os.environ, name="nt", path=os.path, makedirs=os.makedirs))
            with self.assertRaises(KeyError):
                self.run_stage(ns)


class LiveRunFromFormTest(unittest.TestCase):
    """Tidewell_Strategy with `number` 0 on a table whose goal is met at once."""

    def setUp(self):
        self.tw = support.import_tidewell()
        support.bind_for_test(self, self.tw, "Spinpilot", "time")
        self.form = FormFolder(self)

    def play(self, clock):
        self.tw.time = clock
        self.tw.Spinpilot = support.ScriptedTable(support.CallLog())
        with support.captured_stdout() as lines:
            self.tw.Tidewell_Strategy("Casino X", "Roulette A", "EUR", 1.0, 100, 0, 50, 0,
                                      "me@example.com", "v7", False)
        return [line for line in lines if line.startswith("[TW] Params")]

    def test_a_pending_form_drives_one_run_and_a_late_one_stays(self):
        self.form.write({"option_menu_tidewell": "Black", "tidewell_prog": "2"})
        # 1: the pending form is taken and the file emptied.
        self.assertEqual(self.play(support.FakeTime()),
                         [params_line("black", 0, 0, "black", 2.0, None)])
        self.assertEqual(self.form.content(), "")
        # 2: the next run waits on the empty file until the host writes a new form,
        # after the second pause; that form stays in the file.
        clock = WritingTime(after=2, action=lambda: self.form.write({"bet": "odd"}))
        self.assertEqual(self.play(clock), [params_line("odd", 0, 0, "black", 0.0, None)])
        self.assertEqual(clock.sleeps()[:2], [0.05, 0.05])
        self.assertEqual(json.loads(self.form.content()), {"bet": "odd"})


WAIT_SCRIPT = textwrap.dedent("""
    import json, os, time
    import Tidewell, _tidewell_probe, support
    ns = {"os": os, "json": json, "time": time,
          "read_data_from_file": Tidewell.read_data_from_file,
          "process_tidewell_data": Tidewell.process_tidewell_data}
    print("waiting", flush=True)
    support.report_interrupt(lambda: _tidewell_probe.obtain_run_parameters(ns, 0))
""")


@unittest.skipUnless(os.name == "posix", "sends SIGINT to a child process")
class RealClockWaitTest(unittest.TestCase):
    def test_wait_is_cheap_and_ends_with_ctrl_c(self):
        form = FormFolder(self)
        form.write("")
        report = support.interrupt_child(self, WAIT_SCRIPT, after=1.5)
        self.assertLess(report["at"] - report["sent"], 0.5)
        # A wait that re-read the file without pause would use a whole core.
        self.assertLess(report["cpu"] / report["wall"], 0.2, report)
        self.assertEqual(form.content(), "")

if __name__ == "__main__":
    unittest.main()
