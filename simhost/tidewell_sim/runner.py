"""Live runs of the real strategy module on simulated tables, one or many."""

from contextlib import redirect_stdout
from dataclasses import dataclass, field
import math
import sys
import time

import Live_Graph
import Spinpilot
from tidewell_sim.clock import SimClock, real_clock
from tidewell_sim.table import DEFAULT_CHIPS, SpinLimitReached, Table, to_mills
from tidewell_sim.wheel import ReplayExhausted, Wheel

STATIC_EC = ("red", "black", "even", "odd", "low", "high")
FTW_MODES = ("ftw_color", "ftw_parity", "ftw_range")
TARGETS = STATIC_EC + FTW_MODES + ("ultimate",)
DUMMY_TYPES = ("black", "six_ds", "none")


@dataclass
class RunSettings:
    """One setting of the strategy and its table; the program fills it from its options."""
    target: str = "red"
    watch: tuple = ("red", "black", "even")
    wait_n: int = 2
    dummy_every: int = 3
    dummy_type: str = "six_ds"
    increment: float = 0.0
    base_unit: float = 1.0
    balance: float = 100.0
    goal: float = 10.0
    max_loss: float = 50.0
    casino: str = "Simulated Casino"
    table: str = "European Roulette"
    currency: str = "USD"
    chips: tuple = DEFAULT_CHIPS
    to_addr: str = "player@example.com"
    version: str = "sim"
    history: int = 13
    light_checks: int = 0
    spin_seconds: float = 30.0
    max_spins: int = 100_000

    def number(self):
        """The parameter list the live run is called with."""
        dummy = None if self.dummy_type == "none" else self.dummy_type
        if self.target == "ultimate":
            return ["ultimate", list(self.watch), self.wait_n, self.dummy_every, dummy,
                    self.increment]
        return [self.target, self.wait_n, self.dummy_every, dummy, self.increment]

    @property
    def goal_line(self):
        return self.balance + self.goal

    @property
    def loss_line(self):
        return self.balance - self.max_loss

    def make_table(self, wheel, clock, store=None):
        # Two thirds of a spin's time are the betting window, the rest the wheel turning.
        return Table(wheel=wheel, clock=clock, casino=self.casino, name=self.table,
                     currency=self.currency, chips=self.chips, balance=self.balance,
                     history=self.history, light_checks=self.light_checks,
                     betting_seconds=self.spin_seconds * 2 / 3,
                     wheel_seconds=self.spin_seconds / 3, max_spins=self.max_spins,
                     store=store)


class RunLog:
    """Stands in for standard output while the strategy runs: passes its log on (or drops
    it) and reads from it what only the strategy knows, namely which stakes were real and
    which were dummies, and the runs of lost real bets."""

    def __init__(self, echo=None):
        self.echo = echo
        self.real_wagered = 0.0
        self.dummy_wagered = 0.0
        self.real_bets = 0
        self.streak = 0
        self.longest_streak = 0
        self.last_balance_line = None

    def write(self, s):
        if self.echo is not None:
            self.echo.write(s)
        # print writes each line and its newline apart; most writes end at this test.
        if s[:5] == "[TW] ":
            head = s[5:18]
            if head.startswith("Placed REAL"):
                self.real_wagered += _value_after(s, " stake=")
                self.real_bets += 1
            elif head == "WAIT: staying":
                self.dummy_wagered += _value_after(s, " stake=")
            elif head == "REAL bet LOSS":
                self.streak += 1
                if self.streak > self.longest_streak:
                    self.longest_streak = self.streak
            elif head == "REAL bet WIN ":
                self.streak = 0
            if "alance" in s:
                self.last_balance_line = s
        return len(s)

    def flush(self):
        if self.echo is not None:
            self.echo.flush()

    def last_balance(self):
        """The balance the strategy last wrote to its log, or None."""
        s = self.last_balance_line
        if s is None:
            return None
        for key in ("balance=", "payout: "):
            i = s.rfind(key)
            if i >= 0:
                return _value_after(s[i:], key)
        return None


def _value_after(line, key):
    i = line.find(key)
    if i < 0:
        return 0.0
    rest = line[i + len(key):]
    end = rest.find(",")
    try:
        return float(rest if end < 0 else rest[:end])
    except ValueError:
        return 0.0


@dataclass
class RunResult:
    seed: object
    outcome: str                 # "Won", "Lost", or "unfinished"
    spins: int                   # numbers the strategy read
    final_balance: float         # the strategy's own account at the end
    ledger_balance: float        # the table's account at the end
    agree: bool
    stop_reason: str = ""
    wheel_spins: int = 0
    wagered: float = 0.0
    real_wagered: float = 0.0
    dummy_wagered: float = 0.0
    taken_back: float = 0.0
    expected_loss: float = 0.0
    longest_streak: int = 0
    max_drawdown: float = 0.0
    lowest_ledger: float = 0.0
    on_layout: float = 0.0       # chips left unsettled when a run was stopped
    duration: str = ""
    record: list = field(default_factory=list)
    session: str = ""
    email_path: str = None
    chart_path: str = None


def live_run(tidewell, settings, table, clock, *, echo=None, live_stats=False):
    """One live run of `Tidewell_Strategy` on `table`, pausing on `clock`.

    The strategy's log goes to `echo` (None drops it). A run the table stops (the spin
    limit, the end of a recorded sequence) comes back as "unfinished"; every other error
    of the run reaches the caller.
    """
    Spinpilot.open_table(table)
    tidewell.time = clock
    log = RunLog(echo)
    stop = ""
    graphs_before = len(Live_Graph.windows)
    try:
        with redirect_stdout(log):
            tidewell.Tidewell_Strategy(
                settings.casino, settings.table, settings.currency, settings.base_unit,
                settings.balance, settings.goal, settings.max_loss, settings.number(),
                settings.to_addr, settings.version, live_stats)
    except (SpinLimitReached, ReplayExhausted) as e:
        stop = str(e)
    finally:
        Spinpilot.close_table()

    record = table.record
    if record is not None and not stop:
        outcome, final = record[7], float(record[6])
        spins = table.saved_lists[0][-1] if table.saved_lists and table.saved_lists[0] else 0
    else:
        outcome = "unfinished"
        final = log.last_balance()
        final = table.initial_balance if final is None else final
        spins = table.spins
    chart = None
    if len(Live_Graph.windows) > graphs_before:
        chart = Live_Graph.windows[-1].chart_path
    return RunResult(
        seed=getattr(table.wheel, "seed", None), outcome=outcome, spins=spins,
        final_balance=final, ledger_balance=table.balance,
        agree=to_mills(final) == table._bank, stop_reason=stop, wheel_spins=table.spins,
        wagered=table.wagered_mills / 1000, real_wagered=log.real_wagered,
        dummy_wagered=log.dummy_wagered, taken_back=table.taken_back_mills / 1000,
        expected_loss=table.expected_loss_mills / 1000, longest_streak=log.longest_streak,
        max_drawdown=table.max_drawdown_mills / 1000, lowest_ledger=table.lowest_mills / 1000,
        on_layout=table.on_layout,
        duration=record[8] if record else "", record=list(record or []),
        session=table.session, email_path=table.email_path, chart_path=chart)


def run_seed(seed, index):
    """The seed of one run of a backtest: reproducible, and different for every run."""
    return f"{seed}/{index}"


class Progress:
    """A progress bar on standard error, redrawn at most ten times a second; silent when
    standard error is no terminal."""

    def __init__(self, total, stream=None, width=30):
        self.total = total
        self.stream = sys.stderr if stream is None else stream
        self.width = width
        self.enabled = hasattr(self.stream, "isatty") and self.stream.isatty()
        self._last = 0.0

    def update(self, done, force=False):
        if not self.enabled:
            return
        now = time.monotonic()
        if not force and now - self._last < 0.1 and done < self.total:
            return
        self._last = now
        filled = int(self.width * done / self.total)
        self.stream.write(f"\r[{'#' * filled}{'.' * (self.width - filled)}] "
                          f"{done}/{self.total} runs")
        if done >= self.total:
            self.stream.write("\n")
        self.stream.flush()


def backtest(tidewell, settings, runs, seed, *, store=None, progress=None, real_time=False):
    """`runs` live runs on fresh wheels seeded from `seed`; the strategy's log is dropped."""
    results = []
    for i in range(runs):
        clock = real_clock() if real_time else SimClock()
        table = settings.make_table(Wheel(run_seed(seed, i)), clock, store)
        results.append(live_run(tidewell, settings, table, clock))
        if progress is not None:
            progress.update(i + 1)
    return results


# -- figures ------------------------------------------------------------------------------

def wilson(successes, n, z=1.959963984540054):
    """95% score interval of a proportion, as (low, high) fractions."""
    if n <= 0:
        return (0.0, 1.0)
    p = successes / n
    denom = 1 + z * z / n
    centre = (p + z * z / (2 * n)) / denom
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / denom
    return (max(0.0, centre - half), min(1.0, centre + half))


def median(values):
    v = sorted(values)
    n = len(v)
    if not n:
        return float("nan")
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2
