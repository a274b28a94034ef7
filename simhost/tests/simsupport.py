"""Shared fixtures of the simulated host's tests: scratch folders, the program run in the
test's own interpreter, a table with a known board, and the live run's host calls made by
hand."""

import contextlib
import importlib.util
import io
import os
import shutil
import tempfile
import unittest

SIMHOST = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(SIMHOST)

BOARD = [5, 17, 0, 32, 9, 22, 14, 3, 36, 11, 27, 8, 30]  # oldest first


class ScratchCase(unittest.TestCase):
    """A test with its own scratch folder, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tidewell-sim-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, text, newline=None):
        p = self.path(name)
        with open(p, "w", encoding="utf-8", newline=newline) as f:
            f.write(text)
        return p


def run_program(*argv):
    """The program's main in this interpreter: (exit status, stdout text, stderr text)."""
    from tidewell_sim.cli import main
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stderr(err):
        status = main(list(argv), out=out)
    return status, out.getvalue(), err.getvalue()


def summary(out):
    """The summary lines of a live run as a mapping of their labels."""
    part = out.split("== Summary ==", 1)[1]
    pairs = (line.split(":", 1) for line in part.strip().splitlines() if ":" in line)
    return {k.strip(): v.strip() for k, v in pairs}


def tidewell_module():
    """The built strategy module, or None when the path does not hold it."""
    if importlib.util.find_spec("Tidewell") is None:
        return None
    import Tidewell
    return Tidewell


def module_build_dir():
    found = importlib.util.find_spec("Tidewell")
    return os.path.dirname(os.path.dirname(found.origin))


def program_env():
    """The environment of the program started as a process of its own: our host and the
    built modules on its path."""
    return dict(os.environ, PYTHONPATH=os.pathsep.join(
        [SIMHOST, os.path.join(module_build_dir(), "modules"), os.environ.get("PYTHONPATH", "")]))


def has(name):
    t = tidewell_module()
    return t is not None and hasattr(t, name)


needs_live_run = unittest.skipUnless(has("Tidewell_Strategy"),
                                     "the live run is not in this build")


def live_module():
    """The strategy module with our simulated host bound, as the program binds it."""
    from tidewell_sim.runner import load_tidewell
    return load_tidewell(["Tidewell_Strategy"])


def table_with(numbers, name="European Roulette", chips=(0.1, 0.5, 1, 5, 25), **kw):
    """A table whose board is BOARD and whose wheel then gives `numbers`."""
    from tidewell_sim.clock import SimClock
    from tidewell_sim.table import Table
    from tidewell_sim.wheel import ReplayWheel
    return Table(wheel=ReplayWheel(BOARD + list(numbers)), clock=kw.pop("clock", SimClock(0)),
                 name=name, chips=chips, **kw)


def op(table, name, *args):
    """The host operation `name` on `table`, called as the strategy calls it: with the
    table's own casino and name first."""
    return getattr(table, name)(table.casino, table.name, *args)


def select(table, chip, currency="USD"):
    op(table, "click_at_base_unit", currency, chip, 0, 0, "v")


def click(table, area):
    """One chip of the selected value on an area (a six-line by its index)."""
    from tidewell_sim.table import CLICKS
    if isinstance(area, int):
        op(table, "click_on_six", area)
    else:
        op(table, CLICKS[area])


def chips_on(area, chip, count=1):
    """A placement for play_pass: `count` chips of `chip` on an area (a six-line by its
    index)."""
    def place(t):
        select(t, chip)
        for _ in range(count):
            click(t, area)
    return place


def seed_like_live_run(table):
    """The start-up reads of a live run that seeds its history: the 13 board numbers,
    then the number of one more spin. Returns the numbers read, oldest first."""
    op(table, "bet_time_closed")
    op(table, "can_I_bet")
    seen = [int(op(table, "result_check", i)) for i in range(13, 0, -1)]
    op(table, "bet_time_closed")
    op(table, "can_I_bet")
    seen.append(int(op(table, "result_check", 1)))
    return seen


def play_pass(table, place=None):
    """One pass of the live run's loop: bets while open, then the number of the spin."""
    assert op(table, "can_I_bet")
    if place is not None:
        place(table)
    assert op(table, "bet_time_closed")
    assert op(table, "can_I_bet")
    return int(op(table, "result_check", 1))


def planner_server(add_cleanup):
    """A planner server in this process on a free port, serving from a thread until the
    cleanups `add_cleanup` takes run."""
    import threading
    from tidewell_sim.server import PlannerServer
    server = PlannerServer(0)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                              daemon=True)
    thread.start()
    add_cleanup(thread.join, 10)
    add_cleanup(server.stop)
    add_cleanup(server.shutdown)
    return server
