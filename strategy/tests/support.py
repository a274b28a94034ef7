"""Recording fakes of the host for the interpreter-level tests.

One shared call log records, in order, every host call, every pause and every call on the
statistics window, so a test can compare the exact sequence the strategy produced:

    log = CallLog()
    host = RecordingHost(log, can_I_bet=[True, False], result_check=17)
    Tidewell.Spinpilot = host
    Tidewell.time = FakeTime(log)
"""

import contextlib
import importlib
import io
import os
import sys


class Script:
    """Answers one call after another from a list; the last answer repeats."""

    def __init__(self, answers):
        self.answers = list(answers)
        self.index = 0

    def __call__(self, *args, **kwargs):
        answer = self.answers[min(self.index, len(self.answers) - 1)]
        self.index += 1
        if isinstance(answer, BaseException):
            raise answer
        return answer


class CallLog(list):
    """(name, args, kwargs) tuples, in call order."""

    def names(self):
        return [name for name, _, _ in self]

    def of(self, name):
        return [(args, kwargs) for n, args, kwargs in self if n == name]


DEFAULT_ANSWERS = {
    "is_light": False,
    "bet_time_closed": False,
    "can_I_bet": False,
    "get_base_units": [1.0],
    "format_time": "0:00:00",
}


class RecordingHost:
    """The automation module Spinpilot: every attribute is a recording operation.

    An answer may be a plain value (returned each time), a list (answered one after
    another, the last repeating), an exception instance (raised), or a callable (called
    with the arguments).
    """

    def __init__(self, log=None, **answers):
        self.log = CallLog() if log is None else log
        self._answers = dict(DEFAULT_ANSWERS)
        self.answer(**answers)

    def answer(self, **answers):
        for name, answer in answers.items():
            if isinstance(answer, list):
                answer = Script(answer)
            self._answers[name] = answer

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)

        def operation(*args, **kwargs):
            self.log.append((name, args, kwargs))
            answer = self._answers.get(name)
            if isinstance(answer, BaseException):
                raise answer
            if callable(answer) and not isinstance(answer, type):
                return answer(*args, **kwargs)
            return answer

        operation.__name__ = name
        return operation


class FakeTime:
    """The bound `time`: pauses are logged and move a virtual clock; nothing sleeps."""

    def __init__(self, log=None, start=1_700_000_000.0):
        self.log = CallLog() if log is None else log
        self.now = start

    def sleep(self, seconds):
        self.log.append(("sleep", (seconds,), {}))
        self.now += seconds

    def time(self):
        return self.now

    def sleeps(self):
        return [args[0] for name, args, _ in self.log if name == "sleep"]


class FakeDatetime:
    """The bound `datetime` class: now() is a fixed date; the formats asked of it are kept."""

    def __init__(self, date="05/03/2025"):
        self.date = date
        self.formats = []

    def now(self):
        return self

    def strftime(self, fmt):
        self.formats.append(fmt)
        return self.date


_ABSENT = object()


def bind_for_test(case, module, /, *keep, **bind):
    """Binds each name of `bind` on the module now and keeps the names of `keep` as they
    are; when the test case ends, all of them get their present value back (a name the
    module did not have is removed again)."""
    for name in (*keep, *bind):
        case.addCleanup(_restore, module, name, vars(module).get(name, _ABSENT))
    for name, value in bind.items():
        setattr(module, name, value)


def _restore(module, name, value):
    if value is _ABSENT:
        vars(module).pop(name, None)
    else:
        setattr(module, name, value)


class RecordingGraphModule:
    """The module Live_Graph: its LiveGraph windows log into the shared call log."""

    def __init__(self, log):
        self.log = log
        self.windows = []
        module = self

        class LiveGraph:
            def __init__(self, *args):
                module.log.append(("LiveGraph", args, {}))
                module.windows.append(self)

            def __getattr__(self, name):
                def method(*args, **kwargs):
                    # Copies, so a later growth of the run's lists shows as a new call.
                    snapshot = tuple(list(a) if isinstance(a, list) else a for a in args)
                    module.log.append((f"graph.{name}", snapshot, kwargs))
                return method

        self.LiveGraph = LiveGraph


@contextlib.contextmanager
def captured_stdout():
    """The lines written through print while the block runs."""
    buffer = io.StringIO()
    lines = []
    with contextlib.redirect_stdout(buffer):
        try:
            yield lines
        finally:
            lines.extend(buffer.getvalue().splitlines())


def import_tidewell():
    return importlib.import_module("Tidewell")


FAKES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakes")


def module_dir():
    """The folder of the built modules (first entry of the path that holds Tidewell)."""
    found = importlib.util.find_spec("Tidewell")
    return os.path.dirname(found.origin)


class TableClosed(Exception):
    """The scripted table has no spin left: the run played past its script."""


class ScriptedTable(RecordingHost):
    """A table that plays one scripted number per pass of the betting loop.

    `seed` holds the numbers the table shows when the run starts (oldest first), `spins`
    the numbers of the coming spins. Until the run asks for the chips (the end of its
    start-up), betting counts as closed and the table just shows its history; then each
    pass opens betting, closes it with the next scripted number, and shows it. The spins
    listed in `missed` (1 = the first spin of the loop) open too late for the run to bet.
    A run that plays past the script raises TableClosed instead of looping.
    """

    def __init__(self, log=None, seed=(), spins=(), chips=(1.0,), missed=(), **answers):
        self.history = list(seed)
        self.spins = list(spins)
        self.chips = list(chips)
        self.missed = set(missed)
        self.started = False
        self.shown = False
        self.window = 0
        table = dict(can_I_bet=self._can_bet, bet_time_closed=self._closed,
                     result_check=self._result, get_base_units=self._get_chips,
                     find_best_combination=greedy_plan(self.chips),
                     optimize_bet_placement="Old way")
        table.update(answers)
        super().__init__(log, **table)

    def _get_chips(self, *args):
        self.started = True
        return list(self.chips)

    def _closed(self, *args):
        if self.started and not self.shown:
            if not self.spins:
                raise TableClosed("the run played past the scripted spins")
            self.history.append(self.spins.pop(0))
            self.shown = True
        return True

    def _can_bet(self, *args):
        if not self.started or self.shown:
            self.shown = False
            return True
        # The opening call of a spin's betting window.
        self.window += 1
        return self.window not in self.missed

    def _result(self, casino, table, k):
        return self.history[-k] if k <= len(self.history) else ""


def greedy_plan(chips):
    """find_best_combination as a simple host would answer it: largest chip first."""

    def plan(casino, table, currency, amount, version):
        counts = {}
        left = round(amount, 2)
        for chip in sorted(chips, reverse=True):
            n = int(round(left / chip, 6))
            if n:
                counts[chip] = n
                left = round(left - n * chip, 2)
        return counts

    return plan


def report_interrupt(call):
    """In a child interpreter: runs call() until Ctrl-C ends it, then prints one JSON line:
    the monotonic time the interrupt ended it, and the processor time used meanwhile."""
    import json
    import signal
    import time

    signal.signal(signal.SIGINT, signal.default_int_handler)
    start, cpu = time.monotonic(), os.times()
    try:
        call()
        print(json.dumps({"ended": "returned"}), flush=True)
    except KeyboardInterrupt:
        end, cpu_end = time.monotonic(), os.times()
        used = (cpu_end.user - cpu.user) + (cpu_end.system - cpu.system)
        print(json.dumps({"ended": "interrupt", "at": end, "cpu": used, "wall": end - start}),
              flush=True)


def interrupt_child(test, code, after, args=()):
    """Starts `code` in a child interpreter, waits for its line "waiting", sends it SIGINT
    `after` seconds later and returns the report of report_interrupt with the time the
    signal was sent as "sent". Every wait is bounded."""
    import json
    import signal
    import subprocess
    import threading
    import time

    child = subprocess.Popen([sys.executable, "-c", code, *args], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    test.addCleanup(child.kill)
    watchdog = threading.Timer(30, child.kill)
    watchdog.start()
    test.addCleanup(watchdog.cancel)
    for line in child.stdout:  # lines the module prints first are passed over
        if line.strip() == "waiting":
            break
    else:
        test.fail("the child never started waiting: " + child.stderr.read())
    time.sleep(after)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=30)
    report = json.loads(out.strip().splitlines()[-1])
    test.assertEqual(report["ended"], "interrupt", err)
    report["sent"] = sent
    return report
