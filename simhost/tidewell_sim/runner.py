"""Live runs of the real strategy module on simulated tables, one or many."""

from contextlib import redirect_stdout
from dataclasses import dataclass, field
import sys
import time

import Live_Graph
import Spinpilot
from tidewell_sim.clock import SimClock, real_clock
from tidewell_sim.ledger import startup_spins
from tidewell_sim.table import DEFAULT_CHIPS, SpinLimitReached, Table, table_name, to_mills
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

    def __post_init__(self):
        # The strategy is handed this name, and the table answers only to its own.
        self.table = table_name(self.table)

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

    @property
    def startup_spins(self):
        """Spins that pass while the strategy starts, before it plays its first."""
        return startup_spins(self)

    def record_fields(self):
        """The setting as the run record keeps it (beside the strategy's own record)."""
        return {
            "target": self.target,
            "watch_list": ",".join(self.watch) if self.target == "ultimate" else None,
            "wait_n": self.wait_n, "dummy_type": self.dummy_type,
            "dummy_every": self.dummy_every, "increment": self.increment,
            "max_loss": self.max_loss,
        }

    def make_table(self, wheel, clock, store=None, batch=None):
        # Two thirds of a spin's time are the betting window, the rest the wheel turning.
        return Table(wheel=wheel, clock=clock, casino=self.casino, name=self.table,
                     currency=self.currency, chips=self.chips, balance=self.balance,
                     history=self.history, light_checks=self.light_checks,
                     betting_seconds=self.spin_seconds * 2 / 3,
                     wheel_seconds=self.spin_seconds / 3, max_spins=self.max_spins,
                     store=store, setting=self, batch=batch)


class _Discard:
    """Standard output for a run whose log nobody reads."""

    def write(self, s):
        return len(s)

    def flush(self):
        pass


@dataclass
class RunResult:
    seed: object
    outcome: str                 # "Won", "Lost", or "unfinished"
    spins: int                   # numbers the strategy played after its start-up
    final_balance: float         # the strategy's account at its close; the ledger if unfinished
    ledger_balance: float        # the table's account at the end
    agree: object                # True or False; None for an unfinished run (nothing to compare)
    stop_reason: str = ""
    wheel_spins: int = 0         # spins of the wheel since the player sat down
    wagered: float = 0.0         # settled stakes, real and dummy
    real_wagered: float = 0.0
    dummy_wagered: float = 0.0
    real_bets: int = 0
    taken_back: float = 0.0
    expected_loss: float = 0.0
    longest_streak: int = 0      # longest run of lost real bets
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
    stop = ""
    graphs_before = len(Live_Graph.windows)
    try:
        with redirect_stdout(_Discard() if echo is None else echo):
            tidewell.Tidewell_Strategy(
                settings.casino, settings.table, settings.currency, settings.base_unit,
                settings.balance, settings.goal, settings.max_loss, settings.number(),
                settings.to_addr, settings.version, live_stats)
    except (SpinLimitReached, ReplayExhausted) as e:
        stop = str(e)
    finally:
        Spinpilot.close_table()

    figures = table.run_figures()
    record = table.record
    if record is not None and not stop:
        outcome, final = record[7], float(record[6])
        agree = to_mills(final) == table.ledger_mills
    else:
        # The strategy reports its balance only when it closes a run.
        outcome, final, agree = "unfinished", table.balance, None
        record = None
    chart = None
    if len(Live_Graph.windows) > graphs_before:
        chart = Live_Graph.windows[-1].chart_path
    return RunResult(
        seed=table.seed, outcome=outcome, spins=figures.spins, final_balance=final,
        ledger_balance=table.balance, agree=agree, stop_reason=stop,
        wheel_spins=table.spins, wagered=table.wagered_mills / 1000,
        real_wagered=figures.real_wagered, dummy_wagered=figures.dummy_wagered,
        real_bets=figures.real_bets, taken_back=table.taken_back_mills / 1000,
        expected_loss=table.expected_loss_mills / 1000,
        longest_streak=figures.longest_streak, max_drawdown=table.max_drawdown_mills / 1000,
        lowest_ledger=table.lowest_mills / 1000, on_layout=table.on_layout,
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

    def update(self, done):
        if not self.enabled:
            return
        now = time.monotonic()
        if now - self._last < 0.1 and done < self.total:
            return
        self._last = now
        filled = int(self.width * done / self.total)
        self.stream.write(f"\r[{'#' * filled}{'.' * (self.width - filled)}] "
                          f"{done}/{self.total} runs")
        if done >= self.total:
            self.stream.write("\n")
        self.stream.flush()


def backtest(tidewell, settings, runs, seed, *, store=None, batch=None, progress=None,
             real_time=False):
    """`runs` live runs on fresh wheels seeded from `seed`; the strategy's log is dropped.
    `batch` is the record id under which the store keeps them."""
    results = []
    for i in range(runs):
        clock = real_clock() if real_time else SimClock()
        table = settings.make_table(Wheel(run_seed(seed, i)), clock, store, batch)
        results.append(live_run(tidewell, settings, table, clock))
        if progress is not None:
            progress.update(i + 1)
    return results
