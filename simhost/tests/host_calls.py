"""What the host sees of seeded live runs: every call into Spinpilot, every pause and clock
reading through the bound `time`, with their arguments, in order; and the log the run
prints. Recorded from outside the strategy (the simulated Spinpilot's operations wrapped
where they are bound), so that two builds of the module, or one build running with its
log printed and with it dropped, can be held to the same sequence.

    python3.12 simhost/tests/host_calls.py > simhost/tests/fixtures/host_calls.json

writes the fixture the tests compare with; bench/backtest_bench.py records a baseline
build against it.
"""

import contextlib
import hashlib
import io
import json
import os
import sys

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures",
                       "host_calls.json")

# name, setting: the strategy's kinds of play, each dummy, a French table, a watch list
# with a name twice.
SETTINGS = [
    ("static", dict(target="red", wait_n=0, dummy_type="none")),
    ("defaults", dict()),
    ("ftw, black dummy", dict(target="ftw_color", wait_n=1, dummy_every=2,
                              dummy_type="black", increment=0.5)),
    ("ultimate, six-line dummy", dict(target="ultimate", watch=("red", "ftw_parity", "high"),
                                      wait_n=2, dummy_every=1, dummy_type="six_ds",
                                      max_loss=30)),
    ("ultimate, keep-alive", dict(target="ultimate", watch=("even", "ftw_range", "even"),
                                  wait_n=3, dummy_every=2, dummy_type="none")),
    ("French, black dummy", dict(target="even", wait_n=3, dummy_every=1, dummy_type="black",
                                 table="French Roulette La Partage", base_unit=0.5,
                                 chips=(0.5, 1, 5, 25))),
    ("French, six-line dummy", dict(target="ftw_range", wait_n=2, dummy_every=2,
                                    dummy_type="six_ds", table="French Roulette Gold",
                                    base_unit=0.1, increment=0.2, goal=5, max_loss=20)),
]
RUNS = 12
SEED = "calls"


class FixedDate:
    """The bound `datetime`: the run record's date, the same on any day."""

    @staticmethod
    def now():
        return FixedDate()

    def strftime(self, fmt):
        return "01/01/2030" if fmt == "%d/%m/%Y" else fmt


class RecordingClock:
    """The run's clock with every pause and reading written down."""

    def __init__(self, clock, out):
        self._clock, self._out = clock, out

    def sleep(self, seconds):
        self._out.append(f"sleep({seconds!r})")
        return self._clock.sleep(seconds)

    def time(self):
        self._out.append("time()")
        return self._clock.time()


def _recording(name, operation, out):
    def call(*args, **kwargs):
        out.append(f"{name}{args!r}{kwargs!r}" if kwargs else f"{name}{args!r}")
        return operation(*args, **kwargs)
    return call


def play(tidewell, settings, seed, run, stdout):
    """One seeded run of the program's table, its host calls recorded: (calls, its log
    text, or None when `stdout` is None)."""
    import Spinpilot
    from tidewell_sim import runner
    from tidewell_sim.clock import SimClock
    from tidewell_sim.table import HOST_OPERATIONS
    from tidewell_sim.wheel import Wheel

    clock = SimClock()
    table = settings.make_table(Wheel(runner.run_seed(seed, run)), clock)
    calls = []
    Spinpilot.open_table(table)
    bound = vars(Spinpilot)
    for name in (*HOST_OPERATIONS, "format_time"):
        bound[name] = _recording(name, bound[name], calls)
    tidewell.time = RecordingClock(clock, calls)
    tidewell.datetime = FixedDate
    log = io.StringIO()
    saved = sys.stdout
    sys.stdout = log if stdout == "text" else None
    try:
        tidewell.Tidewell_Strategy(
            settings.casino, settings.table, settings.currency, settings.base_unit,
            settings.balance, settings.goal, settings.max_loss, settings.number(),
            settings.to_addr, settings.version, False)
    finally:
        sys.stdout = saved
        Spinpilot.close_table()
    return calls, (log.getvalue() if stdout == "text" else None)


def digest(lines):
    h = hashlib.sha256()
    for line in lines:
        h.update(line.encode("utf-8", "surrogatepass"))
        h.update(b"\n")
    return h.hexdigest()[:16]


def record(tidewell, stdout="text", settings=SETTINGS, runs=RUNS):
    """Per setting: the digest of each run's calls and of its log, and their counts."""
    from tidewell_sim import runner
    keep = {name: getattr(tidewell, name) for name in ("time", "datetime")}
    out = {}
    try:
        for name, values in settings:
            st = runner.RunSettings(**values)
            entry = out[name] = {"calls": [], "logs": [], "call_count": 0, "log_lines": 0}
            for run in range(1, runs + 1):
                calls, log = play(tidewell, st, SEED, run, stdout)
                entry["calls"].append(digest(calls))
                entry["call_count"] += len(calls)
                if log is not None:
                    entry["logs"].append(hashlib.sha256(log.encode("utf-8", "surrogatepass"))
                                         .hexdigest()[:16])
                    entry["log_lines"] += log.count("\n")
    finally:
        for name, value in keep.items():
            setattr(tidewell, name, value)
    return out


def main():
    from tidewell_sim.runner import load_tidewell
    tidewell = load_tidewell(["Tidewell_Strategy"])
    json.dump(record(tidewell), sys.stdout, indent=1, sort_keys=True)
    print()


if __name__ == "__main__":
    main()
