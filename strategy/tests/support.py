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
    spec = importlib.util.find_spec("Tidewell")
    return os.path.dirname(spec.origin)
