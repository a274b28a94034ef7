"""Shared helpers of the simulated host's tests: scratch folders, the program run in the
test's own interpreter, and the live run's order of host calls played by hand."""

import contextlib
import importlib.util
import io
import os
import shutil
import tempfile
import unittest

SIMHOST = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(SIMHOST)


class ScratchCase(unittest.TestCase):
    """A test with its own scratch folder, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tidewell-sim-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, text):
        p = self.path(name)
        with open(p, "w", encoding="utf-8") as f:
            f.write(text)
        return p


def run_program(*argv):
    """The program's main in this interpreter: (exit status, stdout text, stderr text)."""
    from tidewell_sim.cli import main
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stderr(err):
        status = main(list(argv), out=out)
    return status, out.getvalue(), err.getvalue()


def tidewell_module():
    """The built strategy module, or None when the path does not hold it."""
    if importlib.util.find_spec("Tidewell") is None:
        return None
    import Tidewell
    return Tidewell


def module_build_dir():
    found = importlib.util.find_spec("Tidewell")
    return os.path.dirname(os.path.dirname(found.origin))


def has(name):
    t = tidewell_module()
    return t is not None and hasattr(t, name)


def seed_like_live_run(table):
    """The start-up reads of a live run that seeds its history: the 13 board numbers,
    then the number of one more spin. Returns the numbers read, oldest first."""
    table.bet_time_closed()
    table.can_I_bet()
    seen = [int(table.result_check(i)) for i in range(13, 0, -1)]
    table.bet_time_closed()
    table.can_I_bet()
    seen.append(int(table.result_check(1)))
    return seen


def play_pass(table, place=None):
    """One pass of the live run's loop: bets while open, then the number of the spin."""
    assert table.can_I_bet()
    if place is not None:
        place(table)
    assert table.bet_time_closed()
    assert table.can_I_bet()
    return int(table.result_check(1))
